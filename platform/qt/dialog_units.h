// Dialog-unit geometry of the station's dialogs.
//
// The dialogs are laid out in dialog units of their font, as the Windows
// station's resources were: horizontally a quarter of the font's average
// character width, vertically an eighth of its height. Built on the
// user-interface thread; the object itself is a plain value.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace tavo {

class DialogUnits {
 public:
  // Measures font: average width of the 52 Latin letters and the line height.
  explicit DialogUnits(const QFont& font);

  // The dialog font: family at points, or the closest installed font.
  static QFont DialogFont(const char* family, int points);

  // Pixels for a position or extent in dialog units (rounded to nearest).
  int X(int du) const;
  int Y(int du) const;
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;

  // Where a label is wider than its control (the dialog font is a substitute
  // wider than the original face), narrows that control's font until the
  // label fits inside margin pixels on each side.
  static void FitText(QWidget* control, const QString& text, int margin);

  int baseWidth() const { return baseWidth_; }
  int baseHeight() const { return baseHeight_; }

 private:
  int baseWidth_;
  int baseHeight_;
};

}  // namespace tavo
