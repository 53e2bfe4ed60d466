// The main dialog driven as the operator drives it: its controls, its ends,
// the minimised main dialog while a tool dialog is open, the release notes.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Src/dlg_io_vme.h"
#include "Tavo/dlg_msg_l2.h"
#include "cmdfile/file_run.h"
#include "runcontrol/self_messages.h"
#include "platform/qt/dialog_units.h"
#include "Tavo/gui.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_file_ui.h"
#include "platform/qt/qt_resources.h"
#include "testing/qt_modal.h"
#include "testing/scoped_env.h"
#include "output/show.h"
#include "platform/drive.h"

using tavo::MainDialog;
using tavo::test::WhenModal;

class MainDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    static int argc = 1;
    static char name[] = "gui_main_dialog_test";
    static char* argv[] = {name, nullptr};
    QVERIFY(tavo::CreateGuiApplication(argc, argv));
    QVERIFY(drive_.isValid());
    platform::SetDriveRoot(drive_.path().toStdString());
  }

  void captionFontAndSize() {
    MainDialog dialog({});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tavo Software"));
    QCOMPARE(dialog.font().family(), QStringLiteral("Verdana"));
    QCOMPARE(dialog.font().pointSize(), 9);
    tavo::DialogUnits du(dialog.font());
    QCOMPARE(dialog.size(), QSize(du.X(210), du.Y(280)));
    QVERIFY(!dialog.windowIcon().isNull());
  }

  // The station's status line follows the caption and is asked again.
  void statusLineInTheTitle() {
    int asked = 0;
    tavo::MainDialogActions actions;
    actions.statusLine = [&asked] { return "RC " + std::to_string(++asked) + " peers"; };
    MainDialog dialog(actions);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tavo Software \u2014 RC 1 peers"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog.windowTitle(), QStringLiteral("Tavo Software \u2014 RC 2 peers"),
                              tavo::kStatusRefreshMs * 3);
  }

  void controls_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QRect>("units");
    QTest::newRow("VME IO") << 1008 << "VME IO" << true << QRect(10, 70, 85, 21);
    QTest::newRow("1005") << 1005 << "" << true << QRect(10, 100, 85, 21);
    QTest::newRow("1006") << 1006 << "" << true << QRect(110, 70, 85, 21);
    QTest::newRow("1007") << 1007 << "" << true << QRect(110, 100, 85, 21);
    QTest::newRow("resynch") << 1014 << "Ask L1TCC Help ReSynch" << true << QRect(10, 145, 85, 21);
    QTest::newRow("system") << 1015 << "System Control/Status" << false << QRect(110, 145, 85, 21);
    QTest::newRow("master") << 1023 << "Master Command Files" << false << QRect(10, 190, 85, 21);
    QTest::newRow("self") << 1132 << "Send Self Message" << true << QRect(110, 190, 85, 21);
    QTest::newRow("notes") << 1010 << "Release Notes" << true << QRect(35, 240, 65, 25);
    QTest::newRow("exit") << 1 << "Exit" << true << QRect(110, 240, 65, 25);
    QTest::newRow("experiment") << 1084 << "Quarn" << true << QRect(0, 265, 40, 15);
    QTest::newRow("version") << 1083 << "V1_0_F" << true << QRect(180, 265, 30, 15);
  }

  void controls() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(QRect, units);
    MainDialog dialog({});
    QWidget* control = dialog.Control(id);
    QVERIFY(control != nullptr);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      QCOMPARE(button->text(), text);
      QCOMPARE(button->isDefault(), id == 1008);
    } else {
      auto* box = qobject_cast<QLineEdit*>(control);
      QVERIFY(box != nullptr);
      QCOMPARE(box->text(), text);
      QVERIFY(box->isReadOnly());
    }
    QCOMPARE(control->isEnabled(), enabled);
    tavo::DialogUnits du(dialog.font());
    QCOMPARE(control->geometry(), du.Rect(units.x(), units.y(), units.width(), units.height()));
  }

  void readOnlyBoxesKeepTheirText() {
    MainDialog dialog({});
    dialog.show();
    for (int id : {1084, 1083}) {
      auto* box = qobject_cast<QLineEdit*>(dialog.Control(id));
      QString before = box->text();
      box->setFocus();
      QTest::keyClicks(box, "xyz");
      QTest::keyClick(box, Qt::Key_Backspace);
      QCOMPARE(box->text(), before);
    }
  }

  // Exit is OK; Escape and the close box are Cancel.
  void ends_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("Exit") << 0 << tavo::kDialogOk;
    QTest::newRow("Escape") << 1 << tavo::kDialogCancel;
    QTest::newRow("close box") << 2 << tavo::kDialogCancel;
  }

  void ends() {
    QFETCH(int, how);
    QFETCH(int, expected);
    auto ran = WhenModal<MainDialog>([how](MainDialog* dialog) {
      if (how == 0) QTest::mouseClick(dialog->Control(MainDialog::kIdOk), Qt::LeftButton);
      if (how == 1) QTest::keyClick(dialog, Qt::Key_Escape);
      if (how == 2) dialog->close();
    });
    QCOMPARE(tavo::RunMainDialog({}), expected);
    QVERIFY(*ran);
  }

  // The spare and the disabled buttons do nothing: no action, no end.
  void inactiveButtonsDoNothing() {
    int calls = 0;
    tavo::MainDialogActions actions;
    actions.vmeIo = [&] { ++calls; };
    actions.selfMessage = [&] { ++calls; };
    actions.askLevel1ReSynch = [&](const std::function<void()>&) { ++calls; };
    MainDialog dialog(actions);
    dialog.show();
    for (int id : {1005, 1006, 1007, 1015, 1023}) {
      QTest::mouseClick(dialog.Control(id), Qt::LeftButton);
    }
    QCOMPARE(calls, 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
  }

  // The real "VME IO" dialog: the main dialog is minimised while it is open
  // and restored when it closes; the self-message action likewise.
  void minimisedWhileToolDialogOpen() {
    output::ScopedCapture capture;
    bool minimised_during_vme = false;
    bool restored_after_vme = false;
    bool minimised_during_self = false;
    bool restored_after_self = false;
    int resynchs = 0;
    tavo::MainDialogActions actions;
    MainDialog* main = nullptr;
    actions.vmeIo = [] { RunVmeIoDialog(); };
    actions.selfMessage = [&] { minimised_during_self = main->isMinimized(); };
    actions.askLevel1ReSynch = [&](const std::function<void()>& repaint) {
      ++resynchs;
      repaint();
    };
    auto ran = WhenModal<MainDialog>([&](MainDialog* dialog) {
      main = dialog;
      WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* vme) {
        minimised_during_vme = dialog->isMinimized();
        vme->reject();
      });
      QTest::mouseClick(dialog->Control(MainDialog::kIdVmeIo), Qt::LeftButton);
      restored_after_vme = !dialog->isMinimized();
      QTest::mouseClick(dialog->Control(MainDialog::kIdSelfMessage), Qt::LeftButton);
      restored_after_self = !dialog->isMinimized();
      QTest::mouseClick(dialog->Control(MainDialog::kIdReSynch), Qt::LeftButton);
      QTest::mouseClick(dialog->Control(MainDialog::kIdOk), Qt::LeftButton);
    });
    QCOMPARE(tavo::RunMainDialog(actions), tavo::kDialogOk);
    QVERIFY(*ran);
    QVERIFY(minimised_during_vme);
    QVERIFY(restored_after_vme);
    QVERIFY(minimised_during_self);
    QVERIFY(restored_after_self);
    QCOMPARE(resynchs, 1);
    // The VME IO dialog really opened: its opening lines were written.
    QVERIFY(capture.Texts().size() >= 3);
    QCOMPARE(QString::fromStdString(capture.Texts()[1]),
             QStringLiteral("I$ ******************** Direct VME Access Dialog ********************"));
  }

  // A stop request (SIGINT, SIGTERM) from another thread ends the main dialog
  // as Exit does, closing the tool dialog open above it; one made before the
  // dialog runs ends it as soon as it runs.
  void endedFromAnotherThread() {
    output::ScopedCapture capture;
    tavo::test::ModalGuard guard(5000);  // a window that does not end is closed, not waited for
    bool vme_open = false;
    WhenModal<MainDialog>([&](MainDialog* dialog) {
      WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME*) {
        vme_open = true;
        std::thread([] { tavo::EndMainDialog(); }).join();
      });
      QTest::mouseClick(dialog->Control(MainDialog::kIdVmeIo), Qt::LeftButton);
    });
    tavo::MainDialogActions actions;
    actions.vmeIo = [] { RunVmeIoDialog(); };
    QCOMPARE(tavo::RunMainDialog(actions), tavo::kDialogOk);
    QVERIFY(vme_open);
    QVERIFY(!guard.fired());

    std::thread([] { tavo::EndMainDialog(); }).join();
    QCOMPARE(tavo::RunMainDialog({}), tavo::kDialogOk);
    QVERIFY(!guard.fired());
  }

  // "Exit" while the resynch sleeps in its pre file (-1: some seven weeks)
  // ends the sleep and the dialog at once; a press of another button
  // meanwhile is dropped, not acted on after the resynch.
  void exitDuringAResynchEndsItsSleep() {
    output::ScopedCapture capture;
    QDir(drive_.path()).mkpath(QStringLiteral("Orvex/Q7_Config"));
    std::ofstream(drive_.filePath(QStringLiteral("Orvex/Q7_Config/Auxi_Pre_ReSynch_L2TS.vio"))
                      .toStdString())
        << "MilliSecond_Sleep: -1\nRead_VME: 0x10\n";
    test_support::ScopedEnv config("CONFIG", "\\Orvex\\Q7_Config");
    tavo::test::ModalGuard guard(8000);  // a window that does not end is closed, not waited for
    bool self_opened = false;
    WhenModal<Dlg_Msg_L2>([&](Dlg_Msg_L2* self) {
      self_opened = true;
      self->reject();
    });
    WhenModal<MainDialog>([&](MainDialog* dialog) {
      QTimer::singleShot(400, dialog, [dialog] {  // inside the resynch's sleep
        QTest::mouseClick(dialog->Control(MainDialog::kIdSelfMessage), Qt::LeftButton);
        QTest::mouseClick(dialog->Control(MainDialog::kIdOk), Qt::LeftButton);
      });
      QTest::mouseClick(dialog->Control(MainDialog::kIdReSynch), Qt::LeftButton);
    });
    FileRunControl control;
    SelfMessages self_messages(1);
    QCOMPARE(tavo::RunStationMainDialog(self_messages, level1::Address{"localhost", 1}, control),
             tavo::kDialogOk);
    QVERIFY(!guard.fired());
    QVERIFY(!self_opened);
    QVERIFY(control.shutting_down());
    bool aborted = false;
    for (const std::string& line : capture.Texts())
      aborted = aborted || line == "E$_ Command File Aborted at Line #2";
    QVERIFY(aborted);
  }

  // SIGTERM while the VME IO window runs a file that sleeps -1: the stop
  // (as MainApp::RequestStop makes it, from the signal thread) ends the
  // sleep, the file with its abort summary, the window and the main dialog.
  void stopDuringAVmeIoFileEndsItsSleep() {
    output::ScopedCapture capture;
    QString file = drive_.filePath(QStringLiteral("weeks.vio"));
    std::ofstream(file.toStdString()) << "MilliSecond_Sleep: -1\nRead_VME: 0x10\n";
    tavo::test::ModalGuard guard(8000);  // a window that does not end is closed, not waited for
    FileRunControl control;
    TheDirectVmeAccess().SetRunControl(&control);
    WhenModal<MainDialog>([&](MainDialog* dialog) {
      WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* vme) {
        qobject_cast<QComboBox*>(vme->Control(Dlg_IO_VME::kIdCommandFile))->setEditText(file);
        QTimer::singleShot(400, vme, [&control] {  // inside the sleep
          std::thread([&control] {
            control.Shutdown();
            tavo::EndMainDialog();
          }).join();
        });
        QTest::mouseClick(vme->Control(Dlg_IO_VME::kIdExecute), Qt::LeftButton);
      });
      QTest::mouseClick(dialog->Control(MainDialog::kIdVmeIo), Qt::LeftButton);
    });
    SelfMessages self_messages(1);
    QCOMPARE(tavo::RunStationMainDialog(self_messages, level1::Address{"localhost", 1}, control),
             tavo::kDialogOk);
    TheDirectVmeAccess().SetRunControl(nullptr);
    QVERIFY(!guard.fired());
    QStringList ends;
    for (const std::string& line : capture.Texts()) {
      if (line == "E$_ Command File Aborted at Line #2" ||
          line == "E$%%Abort after Executing   0 IO Commands")
        ends << QString::fromStdString(line);
    }
    QCOMPARE(ends.size(), 2);
  }

  // "Release Notes" shows "%DOC%000_Tavo_Release_Notes.Txt" in the text window.
  void releaseNotesInTextWindow() {
    output::ScopedCapture capture;
    QDir(drive_.path()).mkpath(QStringLiteral("Orvex/Doc"));
    std::ofstream(drive_.filePath(QStringLiteral("Orvex/Doc/000_Tavo_Release_Notes.Txt")).toStdString())
        << "V1_0_F: first release\n";
    qputenv("DOC", "\\Orvex\\Doc");
    MainDialog dialog({});
    dialog.show();
    QString shown;
    auto ran = WhenModal<tavo::TextWindow>([&](tavo::TextWindow* window) {
      shown = window->editor()->toPlainText();
      window->reject();
    });
    QTest::mouseClick(dialog.Control(MainDialog::kIdReleaseNotes), Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(shown, QStringLiteral("V1_0_F: first release\n"));
  }

  void minimisedPaintShowsTheIcon() {
    MainDialog dialog({});
    dialog.show();
    dialog.MinimizeSelf();
    QVERIFY(dialog.isMinimized());
    QImage image(dialog.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    dialog.render(&image);
    // The icon sits in the middle; the corners are the dialog's background.
    QColor background = dialog.palette().window().color();
    QCOMPARE(image.pixelColor(0, 0), background);
    QImage icon = tavo::resources::Icon128().pixmap(32).toImage();
    int x = dialog.width() / 2, y = dialog.height() / 2;
    QCOMPARE(image.pixelColor(x, y),
             icon.pixelColor(x - (dialog.width() - 31) / 2, y - (dialog.height() - 31) / 2));
    dialog.RestoreSelf();
    QVERIFY(!dialog.isMinimized());
  }

  // Whether dialogs can be shown, from the platform asked for and the display.
  void guiAvailable_data() {
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<bool>("available");
    QTest::newRow("offscreen") << QByteArray("offscreen") << QByteArray() << QByteArray() << true;
    QTest::newRow("vnc with options") << QByteArray("vnc:size=800x600") << QByteArray() << QByteArray() << true;
    QTest::newRow("no display") << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("xcb, no display") << QByteArray("xcb") << QByteArray() << QByteArray() << false;
    QTest::newRow("display not answering") << QByteArray() << QByteArray(":4711") << QByteArray() << false;
    QTest::newRow("wayland, no compositor") << QByteArray("wayland") << QByteArray() << QByteArray() << false;
    QTest::newRow("wayland") << QByteArray("wayland") << QByteArray() << QByteArray("wayland-0") << true;
  }

  void guiAvailable() {
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, available);
    // An empty value: the variable unset.
    auto value = [](const QByteArray& text) { return text.isEmpty() ? nullptr : text.constData(); };
    bool result = false;
    {
      test_support::ScopedEnv qpa("QT_QPA_PLATFORM", value(platform));
      test_support::ScopedEnv x("DISPLAY", value(display));
      test_support::ScopedEnv wayland_display("WAYLAND_DISPLAY", value(wayland));
      result = tavo::GuiAvailable();
    }
    QCOMPARE(result, available);
  }

 private:
  QTemporaryDir drive_;
};

QTEST_MAIN(MainDialogTest)
#include "gui_main_dialog_test.moc"
