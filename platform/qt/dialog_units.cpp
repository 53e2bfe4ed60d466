#include "platform/qt/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>

namespace tavo {

namespace {

// Rounded a * b / c, as the window system scales dialog units.
int MulDiv(int a, int b, int c) { return (a * b + (a * b >= 0 ? c / 2 : -c / 2)) / c; }

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int letters = metrics.horizontalAdvance(kLetters);
  baseWidth_ = (letters / 26 + 1) / 2;
  baseHeight_ = metrics.height();
  if (baseWidth_ < 1) baseWidth_ = 1;
  if (baseHeight_ < 1) baseHeight_ = 1;
}

QFont DialogUnits::DialogFont(const char* family, int points) {
  QFont font(QString::fromLatin1(family));
  font.setPointSize(points);
  // Where the family is not installed, the font configuration substitutes;
  // the hint steers it to a humanist sans like the original face.
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void DialogUnits::FitText(QWidget* control, const QString& text, int margin) {
  for (int stretch : {QFont::SemiCondensed, QFont::Condensed, QFont::ExtraCondensed}) {
    if (QFontMetrics(control->font()).horizontalAdvance(text) <= control->width() - 2 * margin)
      return;
    QFont narrower = control->font();
    narrower.setStretch(stretch);
    control->setFont(narrower);
  }
}

int DialogUnits::X(int du) const { return MulDiv(du, baseWidth_, 4); }
int DialogUnits::Y(int du) const { return MulDiv(du, baseHeight_, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
  // Edges are converted, not extents, so neighbouring controls meet exactly.
  int left = X(x);
  int top = Y(y);
  return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

}  // namespace tavo
