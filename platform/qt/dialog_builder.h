// DialogBuilder: places the controls of a dialog resource on a Qt dialog,
// each at its dialog-unit position and carrying its control id as object name.
// The dialog owns what is built. User-interface thread only.
#pragma once

#include <QString>

#include "platform/qt/dialog_units.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPixmap;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tavo {

class DialogBuilder {
 public:
  // Builds on dialog, in dialog units of the dialog's font (set it first).
  explicit DialogBuilder(QWidget* dialog);

  const DialogUnits& units() const { return units_; }

  // A static text, 8 units high.
  QLabel* Label(const char* text, int x, int y, int width);
  // A group frame with its title. Build frames before the controls they hold.
  QGroupBox* Group(const char* title, int x, int y, int width, int height);
  // An etched horizontal line.
  void Separator(int x, int y, int width);
  // A picture scaled into the rectangle, keeping its proportions.
  QLabel* Picture(const QPixmap& pixmap, int x, int y, int width, int height);
  // A picture at its own size with its top-left corner at x, y (an icon).
  QLabel* Icon(const QPixmap& pixmap, int x, int y);
  // An edit box, 12 units high; read-only boxes wear the dialog's face.
  QLineEdit* Box(int id, int x, int y, int width, bool read_only, int height = 12);
  // A push button; a label wider than the button is narrowed to fit.
  QPushButton* Button(int id, const char* text, int x, int y, int width, int height);
  // A check box, 10 units high.
  QCheckBox* Check(int id, const char* text, int x, int y, int width);
  // A radio button, 10 units high, added to group with value.
  QRadioButton* Radio(QButtonGroup* group, int value, int id, const char* text, int x, int y,
                      int width);
  // A drop-down combo box with an edit field that inserts nothing by itself.
  QComboBox* Combo(int id, int x, int y, int width);

 private:
  QWidget* dialog_;
  DialogUnits units_;
};

// The control of dialog with id (its object name), nullptr when none.
QWidget* FindControl(const QWidget* dialog, int id);

}  // namespace tavo
