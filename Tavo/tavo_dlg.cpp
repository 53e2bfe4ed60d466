#include "Tavo/tavo_dlg.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include "Tavo/dialog_units.h"
#include "Tavo/qt_resources.h"
#include "cmdfile/file_utils.h"

namespace tavo {

namespace {

const char kCaption[] = "Tavo Software";
const char kExperiment[] = "Quarn";
const char kVersion[] = "V1_0_F";
const char kReleaseNotes[] = "000_Tavo_Release_Notes.Txt";
const char kSeparator[] = "_______________________________________________";

// The icon controls show the picture at the system icon size.
constexpr int kIconPixels = 32;
// Room a push button leaves on each side of its label.
constexpr int kButtonMargin = 4;

struct ButtonSpec {
  int id;
  const char* text;
  int x, y, width, height;
  bool enabled;
};

// Dialog 102's push buttons, in tab order.
const ButtonSpec kButtons[] = {
    {MainDialog::kIdVmeIo, "VME IO", 10, 70, 85, 21, true},
    {MainDialog::kIdSpare1, "", 10, 100, 85, 21, true},
    {MainDialog::kIdSpare2, "", 110, 70, 85, 21, true},
    {MainDialog::kIdSpare3, "", 110, 100, 85, 21, true},
    {MainDialog::kIdReSynch, "Ask L1TCC Help ReSynch", 10, 145, 85, 21, true},
    {MainDialog::kIdSystemControl, "System Control/Status", 110, 145, 85, 21, false},
    {MainDialog::kIdMasterFiles, "Master Command Files", 10, 190, 85, 21, false},
    {MainDialog::kIdSelfMessage, "Send Self Message", 110, 190, 85, 21, true},
    {MainDialog::kIdReleaseNotes, "Release Notes", 35, 240, 65, 25, true},
    {MainDialog::kIdOk, "Exit", 110, 240, 65, 25, true},
};

QLineEdit* ReadOnlyBox(QWidget* parent, int id, const QRect& rect) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::number(id));
  box->setReadOnly(true);
  // Read-only boxes wear the dialog's face, as the operators know them.
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  box->setPalette(palette);
  box->setGeometry(rect);
  return box;
}

QLabel* Picture(QWidget* parent, const QPixmap& pixmap, const QRect& rect) {
  auto* label = new QLabel(parent);
  label->setPixmap(pixmap.scaled(rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  label->setAlignment(Qt::AlignCenter);
  label->setGeometry(rect);
  return label;
}

}  // namespace

MainDialog::MainDialog(MainDialogActions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogUnits::DialogFont("Verdana", 9));
  DialogUnits du(font());
  setFixedSize(du.Size(210, 280));

  // Pictures and frames first, so the controls lie above them.
  auto* outer = new QFrame(this);
  outer->setFrameShape(QFrame::Box);
  outer->setGeometry(du.Rect(49, 5, 111, 43));
  auto* inner = new QFrame(this);
  inner->setFrameShape(QFrame::Box);
  inner->setGeometry(du.Rect(63, 11, 85, 31));
  QPalette black = outer->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  outer->setPalette(black);
  inner->setPalette(black);

  Picture(this, resources::Bitmap142(), du.Rect(10, 15, 32, 22));
  Picture(this, resources::Bitmap144(), du.Rect(170, 15, 31, 23));
  QRect icon132 = du.Rect(7, 240, 20, 20);
  Picture(this, resources::Icon132().pixmap(kIconPixels),
          QRect(icon132.topLeft(), QSize(kIconPixels, kIconPixels)));
  QRect icon136 = du.Rect(185, 240, 20, 20);
  Picture(this, resources::Icon136().pixmap(kIconPixels),
          QRect(icon136.topLeft(), QSize(kIconPixels, kIconPixels)));

  auto* title = new QLabel(QString::fromLatin1(kCaption), this);
  title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title->setGeometry(du.Rect(70, 18, 69, 8));
  auto* underline = new QLabel(QStringLiteral("______________"), this);
  underline->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  underline->setGeometry(du.Rect(77, 23, 55, 10));
  for (int y : {53, 127, 172, 217}) {
    auto* line = new QLabel(QString::fromLatin1(kSeparator), this);
    line->setGeometry(du.Rect(y == 53 ? 11 : 10, y, 189, 8));
  }

  for (const ButtonSpec& spec : kButtons) {
    auto* button = new QPushButton(QString::fromLatin1(spec.text), this);
    button->setObjectName(QString::number(spec.id));
    button->setGeometry(du.Rect(spec.x, spec.y, spec.width, spec.height));
    button->setEnabled(spec.enabled);
    DialogUnits::FitText(button, button->text(), kButtonMargin);
    if (spec.id == kIdVmeIo) button->setDefault(true);
    switch (spec.id) {
      case kIdVmeIo: connect(button, &QPushButton::clicked, this, &MainDialog::OnVmeIo); break;
      case kIdSelfMessage:
        connect(button, &QPushButton::clicked, this, &MainDialog::OnSelfMessage);
        break;
      case kIdReSynch: connect(button, &QPushButton::clicked, this, &MainDialog::OnReSynch); break;
      case kIdReleaseNotes:
        connect(button, &QPushButton::clicked, this, &MainDialog::OnReleaseNotes);
        break;
      case kIdOk: connect(button, &QPushButton::clicked, this, &QDialog::accept); break;
      default: break;  // the unlabelled and the disabled buttons do nothing
    }
  }

  // The experiment and version boxes, filled when the dialog opens.
  experiment_ = QString::fromLatin1(kExperiment);
  version_ = QString::fromLatin1(kVersion);
  ReadOnlyBox(this, kIdExperiment, du.Rect(0, 265, 40, 15))->setText(experiment_);
  ReadOnlyBox(this, kIdVersion, du.Rect(180, 265, 30, 15))->setText(version_);

  icon_ = resources::Icon128();
  setWindowIcon(icon_);
  Control(kIdVmeIo)->setFocus();
}

void MainDialog::MinimizeSelf() { setWindowState(windowState() | Qt::WindowMinimized); }

void MainDialog::RestoreSelf() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  activateWindow();
}

QWidget* MainDialog::Control(int id) const {
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void MainDialog::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  // Minimised: the icon on its background, centred in the client area.
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  int left = (width() - kIconPixels + 1) / 2;
  int top = (height() - kIconPixels + 1) / 2;
  painter.drawPixmap(left, top, icon_.pixmap(kIconPixels));
}

void MainDialog::RunMinimized(const std::function<void()>& tool) {
  MinimizeSelf();
  tool();
  RestoreSelf();
}

void MainDialog::OnVmeIo() {
  if (actions_.vmeIo) RunMinimized(actions_.vmeIo);
}

void MainDialog::OnSelfMessage() {
  if (actions_.selfMessage) RunMinimized(actions_.selfMessage);
}

void MainDialog::OnReSynch() {
  if (actions_.askLevel1ReSynch) actions_.askLevel1ReSynch([this] { repaint(); });
}

void MainDialog::OnReleaseNotes() { OpenInNotepad(kReleaseNotes, "%DOC%"); }

}  // namespace tavo
