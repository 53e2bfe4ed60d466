// The file chooser and the text window of the station on Qt: what FindFile
// and OpenInNotepad show when the station has a display.
// User-interface thread only; both run modally and return when closed.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "platform/file_ui.h"

class QCheckBox;
class QPlainTextEdit;

namespace tavo {

// The open-file dialog: "*." + extension + " Files" and "All Files", the
// extension (without wildcards) as default suffix, a ticked read-only box.
class QtFileChooser : public platform::FileChooser {
 public:
  // Returns true with the chosen absolute path; false when cancelled.
  bool Choose(const std::string& extension, const std::string& initial_dir,
              std::string& chosen) override;
};

// The text window on one file: view, edit, save. The file keeps its line
// ends (CRLF or LF) and its encoding (UTF-8, else Latin-1) when saved.
class TextWindow : public QDialog {
  Q_OBJECT

 public:
  // Loads host_path; an empty path gives an untitled, empty text.
  explicit TextWindow(const QString& host_path, QWidget* parent = nullptr);

  // False when the file exists but could not be read (error() says why).
  bool loaded() const { return loaded_; }
  QString error() const { return error_; }
  QString path() const { return path_; }
  QPlainTextEdit* editor() const { return editor_; }

  // Writes the text to the file (asks for a name when untitled). True when
  // written; on failure the operator is told and the text stays modified.
  bool Save();

  // Closing: asks whether to save changed text; Cancel keeps the window open.
  void done(int result) override;

 private:
  void UpdateTitle();

  QPlainTextEdit* editor_;
  QString path_;
  QString error_;
  bool loaded_ = true;
  bool crlf_ = false;
  bool latin1_ = false;
};

// Shows a file in a TextWindow and returns when the operator closes it.
class QtTextViewer : public platform::TextViewer {
 public:
  void Show(const std::string& host_path) override;
};

}  // namespace tavo
