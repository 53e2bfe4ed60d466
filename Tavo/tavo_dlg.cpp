/*
 * Builds the main dialog in dialog units from fixed tables and connects each working button to an
 * action the caller supplied, so the dialog holds no station logic of its own. The constructor
 * sets the title first, then adds frames and pictures, then labels, buttons and the two read-only
 * boxes, and gives focus to VME IO last. Tool actions run modally between MinimizeSelf and
 * RestoreSelf; while the dialog is minimised, paintEvent draws the icon instead of the controls.
 * When a status line is given, a timer rewrites the title every kStatusRefreshMs.
 */
#include "Tavo/tavo_dlg.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "platform/qt/run_gate.h"
#include "platform/qt/dialog_builder.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_resources.h"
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

struct ButtonTemplate {
  int id;
  const char* text;
  int x, y, width, height;
  bool enabled;
};

// Dialog 102's push buttons, in tab order.
const ButtonTemplate kButtons[] = {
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

}  // namespace

MainDialog::MainDialog(MainDialogActions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions)) {
  // Called before the timer starts, so the title carries the status from construction rather than
  // from the first tick.
  ShowStatus();
  if (actions_.statusLine) {
    // The timer is a child of the dialog and is destroyed with it. Without statusLine no timer
    // runs and the title stays the bare caption.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MainDialog::ShowStatus);
    timer->start(kStatusRefreshMs);
  }
  // CustomizeWindowHint keeps only the hints listed, so the frame has a title, a system menu and a
  // close box but no minimise or maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogUnits::DialogFont("Verdana", 9));
  DialogBuilder build(this);
  // All sizes are in dialog units of the font set just above, so the font must be set first.
  setFixedSize(build.units().Size(210, 280));

  // Pictures and frames first, so the controls lie above them.
  QPalette black = palette();
  black.setColor(QPalette::WindowText, Qt::black);
  // Two nested boxes around the caption, converted from dialog units like every other control.
  for (QRect frame : {QRect(49, 5, 111, 43), QRect(63, 11, 85, 31)}) {
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::Box);
    box->setPalette(black);
    box->setGeometry(build.units().Rect(frame.x(), frame.y(), frame.width(), frame.height()));
  }
  build.Picture(resources::Bitmap142(), 10, 15, 32, 22);
  build.Picture(resources::Bitmap144(), 170, 15, 31, 23);
  build.Icon(resources::Icon132().pixmap(kIconPixels), 7, 240);
  build.Icon(resources::Icon136().pixmap(kIconPixels), 185, 240);

  QLabel* title = build.Label(kCaption, 70, 18, 69);
  title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QLabel* underline = build.Label("______________", 77, 23, 55);
  underline->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Label has already placed the control; this line then sets its height explicitly to 10 units.
  underline->setGeometry(build.units().Rect(77, 23, 55, 10));
  // The first separator starts one unit further right than the other three.
  for (int y : {53, 127, 172, 217}) build.Label(kSeparator, y == 53 ? 11 : 10, y, 189);

  for (const ButtonTemplate& item : kButtons) {
    QPushButton* button =
        build.Button(item.id, item.text, item.x, item.y, item.width, item.height);
    button->setEnabled(item.enabled);
    // VME IO is the default button, so Enter presses it.
    if (item.id == kIdVmeIo) button->setDefault(true);
    switch (item.id) {
      case kIdVmeIo: connect(button, &QPushButton::clicked, this, &MainDialog::OnVmeIo); break;
      case kIdSelfMessage:
        connect(button, &QPushButton::clicked, this, &MainDialog::OnSelfMessage);
        break;
      case kIdReSynch: connect(button, &QPushButton::clicked, this, &MainDialog::OnReSynch); break;
      case kIdReleaseNotes:
        connect(button, &QPushButton::clicked, this, &MainDialog::OnReleaseNotes);
        break;
      case kIdOk:
        // The one button that answers while a resynch runs its files.
        tavo::RunGate::MarkLive(button);
        connect(button, &QPushButton::clicked, this, [this] {
          // leaving runs before accept, so a running resynch is told to end while the dialog is
          // still open.
          if (actions_.leaving) actions_.leaving();
          accept();
        });
        break;
      default: break;  // the unlabelled and the disabled buttons do nothing
    }
  }

  // The experiment and version boxes, filled when the dialog opens.
  experiment_ = QString::fromLatin1(kExperiment);
  version_ = QString::fromLatin1(kVersion);
  build.Box(kIdExperiment, 0, 265, 40, true, 15)->setText(experiment_);
  build.Box(kIdVersion, 180, 265, 30, true, 15)->setText(version_);

  icon_ = resources::Icon128();
  setWindowIcon(icon_);
  Control(kIdVmeIo)->setFocus();
}

void MainDialog::MinimizeSelf() { setWindowState(windowState() | Qt::WindowMinimized); }

void MainDialog::RestoreSelf() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  activateWindow();
}

QWidget* MainDialog::Control(int id) const { return FindControl(this, id); }

void MainDialog::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  // Minimised: the icon on its background, centred in the client area.
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  // Centring rounds: a width of 315 gives (315 - 31) / 2 = 142 as the icon's left edge.
  int left = (width() - kIconPixels + 1) / 2;
  int top = (height() - kIconPixels + 1) / 2;
  painter.drawPixmap(left, top, icon_.pixmap(kIconPixels));
}

void MainDialog::RunMinimized(const std::function<void()>& tool) {
  MinimizeSelf();
  // tool blocks until its modal dialog closes; the main dialog stays minimised throughout, then is
  // restored and activated.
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
  // The procedure blocks this thread until it ends; the repaint callback lets it have the dialog
  // drawn while it waits.
  if (actions_.askLevel1ReSynch) actions_.askLevel1ReSynch([this] { repaint(); });
}

void MainDialog::OnReleaseNotes() { OpenInNotepad(kReleaseNotes, "%DOC%"); }

void MainDialog::ShowStatus() {
  QString title = QString::fromLatin1(kCaption);
  // An em dash separates caption and status, e.g. "Tavo Software — RC 1 peer | Console no viewer |
  // …".
  if (actions_.statusLine) title += QStringLiteral(" \u2014 ") + QString::fromStdString(actions_.statusLine());
  setWindowTitle(title);
}

}  // namespace tavo
