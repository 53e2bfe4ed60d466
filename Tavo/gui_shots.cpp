// tavo-gui-shots: shows the station's dialogs one after the other, as the
// operator opens them from the main dialog, and saves a PNG of each:
// main_dialog.png, vme_io_dialog.png, vme_io_progress.png and
// vme_io_aborted.png (a long command file halfway, then stopped by Abort),
// self_message_dialog.png and release_notes.png in the directory given.
//
// Runs the real dialogs over the station's own objects (the Direct VME Access
// and self-message values, the crate simulator, the text window on the
// shipped release notes);
// scripts/screenshots starts it on a virtual display.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <string>

#include "Src/dlg_io_vme.h"
#include "Tavo/dlg_msg_l2.h"
#include "Tavo/gui.h"
#include "cmdfile/file_run.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_file_ui.h"
#include "net/ports.h"
#include "output/show.h"
#include "platform/console_sink.h"
#include "platform/drive.h"

namespace {

QString g_directory;
int g_failures = 0;

// The window as the display shows it; what the widget paints where the
// platform cannot read the screen back.
void Save(QWidget* window, const char* name) {
  QPixmap picture;
  if (QScreen* screen = window->screen(); screen != nullptr && window->windowHandle() != nullptr)
    picture = screen->grabWindow(window->winId());
  if (picture.isNull() || picture.size() != window->size()) picture = window->grab();
  QString path = QDir(g_directory).filePath(QString::fromLatin1(name));
  if (picture.save(path)) {
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "tavo-gui-shots: could not write %s\n", qPrintable(path));
    ++g_failures;
  }
}

// Calls act with the top modal window of type W once it has been shown for a
// few ticks (painted). After ten seconds without it, gives up and closes the
// top modal window, so the program ends instead of waiting forever.
template <class W>
void WhenShown(std::function<void(W*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(50);
  auto shown_ticks = std::make_shared<int>(0);
  auto all_ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [=] {
    auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
    bool shown = window != nullptr && window->isVisible();
    if (shown && ++*shown_ticks > 4) {
      timer->stop();
      timer->deleteLater();
      act(window);
    } else if (++*all_ticks > 200) {
      timer->stop();
      timer->deleteLater();
      std::fprintf(stderr, "tavo-gui-shots: a dialog did not show\n");
      ++g_failures;
      if (QWidget* top = QApplication::activeModalWidget()) top->close();
    }
  });
  timer->start();
}

// The long command file of the progress pictures: forty writes, each
// followed by a pause, so that the run is caught halfway.
constexpr char kLongFile[] = "%CONFIG%\\Long_Download.vio";
constexpr int kLongFileWrites = 40;

void WriteLongFile(const QString& drive) {
  QDir(drive).mkpath(QStringLiteral("Orvex/Q7_Config"));
  QFile file(QDir(drive).filePath(QStringLiteral("Orvex/Q7_Config/Long_Download.vio")));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    std::fprintf(stderr, "tavo-gui-shots: could not write the long command file\n");
    ++g_failures;
    return;
  }
  file.write("! Forty writes to the crate, one every 60 ms\n");
  for (int i = 0; i < kLongFileWrites; ++i) {
    file.write(QStringLiteral("VME_Address: 0x00c0%1 Write_Value: 0x%2 MilliSecond_Sleep: 60\n")
                   .arg(i * 4, 4, 16, QLatin1Char('0'))
                   .arg(0x1200 + i, 4, 16, QLatin1Char('0'))
                   .toLatin1());
  }
}

// The long file run from the VME IO window: a picture halfway, with the
// count in the status box and Execute reading Abort; then Abort, and a
// picture of the window after the file has stopped; then the window closes.
void ShowALongFileAborted(Dlg_IO_VME* vme) {
  auto* combo = qobject_cast<QComboBox*>(vme->Control(Dlg_IO_VME::kIdCommandFile));
  combo->setEditText(QString::fromLatin1(kLongFile));
  auto* execute = static_cast<QPushButton*>(vme->Control(Dlg_IO_VME::kIdExecute));
  // Runs inside the file's run, between two of its commands.
  QTimer::singleShot(900, vme, [vme, execute] {
    Save(vme, "vme_io_progress.png");
    execute->click();  // "Abort"
  });
  execute->click();  // returns when the file has stopped
  QTimer::singleShot(300, vme, [vme] {
    Save(vme, "vme_io_aborted.png");
    vme->accept();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavo-gui-shots DIRECTORY\n");
    return 2;
  }
  g_directory = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_directory);
  if (!tavo::GuiAvailable()) {
    std::fprintf(stderr, "tavo-gui-shots: no display\n");
    return 1;
  }
  int qt_argc = 1;
  tavo::CreateGuiApplication(qt_argc, argv);

  // The lines of the dialogs go to standard error, not to a console window
  // that would open on the display.
  output::SetConsoleFactory([] { return platform::MakePlainSink(2); });
  // A scratch drive, seeded from the shipped tree, with the directory
  // variables of the station.
  QTemporaryDir drive;
  if (!drive.isValid()) {
    std::fprintf(stderr, "tavo-gui-shots: no scratch directory\n");
    return 1;
  }
  platform::SetDriveRoot(drive.path().toStdString());
  platform::SeedDriveRoot(platform::TemplateDir());
  qputenv("DOC", "\\Orvex\\Doc");
  qputenv("CONFIG", "\\Orvex\\Q7_Config");
  WriteLongFile(drive.path());

  // Files run from the dialogs under the station's control, as in the station.
  FileRunControl control;
  TheDirectVmeAccess().SetRunControl(&control);

  // Some values in the VME IO dialog, as after a first read.
  DirectVmeValues& values = TheDirectVmeAccess().values();
  values.addressText = "0x00c00000";
  values.dataOutText = "0x1234";
  TheDirectVmeAccess().SetFormat(DirectVmeValues::kHex);

  // The Delta crate chosen in the self-message dialog.
  SelfMessages self_messages(net::kZeltPort);
  self_messages.ChooseCrate(0);

  WhenShown<tavo::MainDialog>([](tavo::MainDialog* main) {
    Save(main, "main_dialog.png");
    WhenShown<Dlg_IO_VME>([](Dlg_IO_VME* vme) {
      static_cast<QPushButton*>(vme->Control(Dlg_IO_VME::kIdRead))->click();
      WhenShown<Dlg_IO_VME>([](Dlg_IO_VME* shown) {
        Save(shown, "vme_io_dialog.png");
        ShowALongFileAborted(shown);
      });
    });
    static_cast<QPushButton*>(main->Control(tavo::MainDialog::kIdVmeIo))->click();
    WhenShown<Dlg_Msg_L2>([](Dlg_Msg_L2* self) {
      Save(self, "self_message_dialog.png");
      self->accept();
    });
    static_cast<QPushButton*>(main->Control(tavo::MainDialog::kIdSelfMessage))->click();
    WhenShown<tavo::TextWindow>([](tavo::TextWindow* notes) {
      Save(notes, "release_notes.png");
      notes->accept();
    });
    static_cast<QPushButton*>(main->Control(tavo::MainDialog::kIdReleaseNotes))->click();
    static_cast<QPushButton*>(main->Control(tavo::MainDialog::kIdOk))->click();
  });
  int result = tavo::RunStationMainDialog(self_messages, level1::Address{}, control);
  return result == tavo::kDialogOk && g_failures == 0 ? 0 : 1;
}
