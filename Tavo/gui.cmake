# Qt dialogs: filled in by the GUI work.
