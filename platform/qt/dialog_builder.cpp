/*
 * Creates Qt controls as direct children of one dialog and places each by converting its
 * dialog-unit rectangle to pixels with the DialogUnits measured from the dialog's font when the
 * builder is made. Controls that carry an id get that id in decimal as their object name.
 * FindControl looks that name up among the dialog's direct children. Group frames are built on the
 * dialog too, not as parents, so every control stays a direct child and can be found.
 */
#include "platform/qt/dialog_builder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

namespace tavo {

namespace {

// Room a push button leaves on each side of its label.
constexpr int kButtonMargin = 4;

// Decimal text of the id, so 1001 becomes "1001"; both the builder and FindControl use it, which
// keeps the names matching.
QString Name(int id) { return QString::number(id); }

}  // namespace

// The font is measured once here, so a font set on the dialog later does not change the layout;
// dialog must not be null.
DialogBuilder::DialogBuilder(QWidget* dialog) : dialog_(dialog), units_(dialog->font()) {}

QLabel* DialogBuilder::Label(const char* text, int x, int y, int width) {
  auto* label = new QLabel(QString::fromLatin1(text), dialog_);
  label->setGeometry(units_.Rect(x, y, width, 8));
  return label;
}

QGroupBox* DialogBuilder::Group(const char* title, int x, int y, int width, int height) {
  auto* group = new QGroupBox(QString::fromLatin1(title), dialog_);
  group->setGeometry(units_.Rect(x, y, width, height));
  return group;
}

void DialogBuilder::Separator(int x, int y, int width) {
  auto* line = new QFrame(dialog_);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(units_.Rect(x, y, width, 2));
}

QLabel* DialogBuilder::Picture(const QPixmap& pixmap, int x, int y, int width, int height) {
  auto* label = new QLabel(dialog_);
  QRect rect = units_.Rect(x, y, width, height);
  // Scaled to the rectangle's pixel size with proportions kept, then centred: a 100x50 pixmap in a
  // 40x40 box shows as 40x20.
  label->setPixmap(pixmap.scaled(rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  label->setAlignment(Qt::AlignCenter);
  label->setGeometry(rect);
  return label;
}

QLabel* DialogBuilder::Icon(const QPixmap& pixmap, int x, int y) {
  auto* label = new QLabel(dialog_);
  label->setPixmap(pixmap);
  // Only the corner is converted from dialog units; the size is the pixmap's own size in pixels.
  label->setGeometry(QRect(QPoint(units_.X(x), units_.Y(y)), pixmap.size()));
  return label;
}

QLineEdit* DialogBuilder::Box(int id, int x, int y, int width, bool read_only, int height) {
  auto* box = new QLineEdit(dialog_);
  box->setObjectName(Name(id));
  box->setGeometry(units_.Rect(x, y, width, height));
  if (read_only) {
    box->setReadOnly(true);
    QPalette palette = box->palette();
    // The edit background takes the window colour, so a read-only box looks like the dialog behind
    // it.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    box->setPalette(palette);
  }
  return box;
}

QPushButton* DialogBuilder::Button(int id, const char* text, int x, int y, int width, int height) {
  auto* button = new QPushButton(QString::fromLatin1(text), dialog_);
  button->setObjectName(Name(id));
  button->setGeometry(units_.Rect(x, y, width, height));
  // Narrows the font step by step until the label fits within the width less 4 pixels on each
  // side.
  DialogUnits::FitText(button, button->text(), kButtonMargin);
  return button;
}

QCheckBox* DialogBuilder::Check(int id, const char* text, int x, int y, int width) {
  auto* check = new QCheckBox(QString::fromLatin1(text), dialog_);
  check->setObjectName(Name(id));
  check->setGeometry(units_.Rect(x, y, width, 10));
  return check;
}

QRadioButton* DialogBuilder::Radio(QButtonGroup* group, int value, int id, const char* text, int x,
                                   int y, int width) {
  auto* radio = new QRadioButton(QString::fromLatin1(text), dialog_);
  radio->setObjectName(Name(id));
  radio->setGeometry(units_.Rect(x, y, width, 10));
  // The group is not the parent, only the set that makes the radios exclusive, and value is what
  // it reports for this button; group must not be null.
  group->addButton(radio, value);
  return radio;
}

QComboBox* DialogBuilder::Combo(int id, int x, int y, int width) {
  auto* combo = new QComboBox(dialog_);
  combo->setObjectName(Name(id));
  combo->setEditable(true);
  // The history is the object's: Enter must not add to it behind its back.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // The edit field is the combo's child, so a search of the dialog's direct children finds the
  // combo and not the field.
  combo->lineEdit()->setObjectName(Name(id));
  combo->setGeometry(units_.Rect(x, y, width, 13));
  return combo;
}

QWidget* FindControl(const QWidget* dialog, int id) {
  return dialog->findChild<QWidget*>(Name(id), Qt::FindDirectChildrenOnly);
}

}  // namespace tavo
