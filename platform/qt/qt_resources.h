// The station's own icons and bitmaps, from the Qt resource "tavo.qrc".
// User-interface thread only (a QApplication must exist).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tavo::resources {

// Icon 128: the application (window icon and the minimised main dialog).
QIcon Icon128();
// Icons 132 and 136 of the main dialog: a trigger crate, the detector.
QIcon Icon132();
QIcon Icon136();
// Bitmaps 142 and 144 of the main dialog's title: the crates, the experiment.
QPixmap Bitmap142();
QPixmap Bitmap144();
// The picture beside the Direct VME Access title.
QPixmap VmeAccessPicture();

}  // namespace tavo::resources
