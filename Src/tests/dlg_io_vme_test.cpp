// The "VME IO" window driven as the operator drives it, over the station's
// one Direct VME Access object and the crate simulator.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "Src/dlg_io_vme.h"
#include "cmdfile/file_run.h"
#include "platform/qt/run_gate.h"
#include "testing/qt_modal.h"
#include "output/log_file.h"
#include "output/show.h"
#include "platform/drive.h"
#include "platform/file_ui.h"

using tavo::test::WhenModal;

namespace {

// The access lines among the captured console lines.
QStringList AccessLines(const output::ScopedCapture& capture) {
  // Keeps only lines with the Read or Write markers, so the number of lines returned is the number
  // of single accesses logged.
  QStringList lines;
  for (const std::string& line : capture.Texts()) {
    QString text = QString::fromStdString(line);
    if (text.contains(QStringLiteral(" Read  : ")) || text.contains(QStringLiteral(" Write : ")))
      lines << text;
  }
  return lines;
}

// A file chooser that chooses the file it was given.
class FixedChooser : public platform::FileChooser {
 public:
  explicit FixedChooser(std::string file) : file_(std::move(file)) {}
  // Ignores its arguments and always succeeds, so Find takes the given file without showing any
  // chooser.
  bool Choose(const std::string&, const std::string&, std::string& chosen) override {
    chosen = file_;
    return true;
  }

 private:
  std::string file_;
};

// Records the text a box shows each time it is painted.
class PaintWatch : public QObject {
 public:
  QLineEdit* box = nullptr;
  QStringList painted;
  // Returns false so the paint still happens; the text is recorded at the moment each paint
  // arrives.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box && event->type() == QEvent::Paint) painted << box->text();
    return false;
  }
};

}  // namespace

// Every test runs against the one shared DirectVmeAccess from TheDirectVmeAccess(), so init()
// resets its values first. A temporary directory serves as the drive root for command files and
// the log.
class VmeDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(drive_.isValid());
    // Every path made by Host(), and the log folder, lies inside this temporary drive.
    platform::SetDriveRoot(drive_.path().toStdString());
  }

  // Each test starts from the values the station starts with.
  void init() { TheDirectVmeAccess().values() = DirectVmeValues(); }

  void openingLinesStatusAndControls() {
    output::ScopedCapture capture;
    // A status left by an earlier run is set first, to show that opening replaces it with "_".
    TheDirectVmeAccess().values().status = "Done Executing VME IO Command File";
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    QString status;
    QWidget* focus = nullptr;
    // WhenModal runs the lambda once the modal window is up, inside exec(); the accept() there
    // ends the loop with Accepted.
    WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* window) {
      status = Line(window, Dlg_IO_VME::kIdStatus)->text();
      focus = window->focusWidget();
      window->accept();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("VME IO"));
    QStringList expected{"I$ ", "I$ ******************** Direct VME Access Dialog ********************",
                         "I$ "};
    // The first three captured lines are the opening banner the object writes when the window
    // opens.
    QCOMPARE(Texts(capture).mid(0, 3), expected);
    QCOMPARE(status, QStringLiteral("_"));
    QCOMPARE(focus, dialog.Control(Dlg_IO_VME::kIdAddress));
    // Initial choices: A32, D16, Supervisory, Data, Bit3 API, Dec, adaptor 0.
    for (int id : {Dlg_IO_VME::kIdA32, Dlg_IO_VME::kIdD16, Dlg_IO_VME::kIdSupervisory,
                   Dlg_IO_VME::kIdData, Dlg_IO_VME::kIdBit3Api, Dlg_IO_VME::kIdDec})
      QVERIFY2(qobject_cast<QRadioButton*>(dialog.Control(id))->isChecked(), QByteArray::number(id));
    // Block Transfer is never enabled, whatever the values hold.
    QVERIFY(!dialog.Control(Dlg_IO_VME::kIdBlockTransfer)->isEnabled());
    for (int id : {Dlg_IO_VME::kIdDataIn, Dlg_IO_VME::kIdStatus, Dlg_IO_VME::kIdVersion})
      QVERIFY(Line(&dialog, id)->isReadOnly());
    // The version box shows the version from the values, pushed at opening.
    QCOMPARE(Line(&dialog, Dlg_IO_VME::kIdVersion)->text(), QStringLiteral("V1_0_F"));
    // Asking by the up-down id returns the spin box, whose range is checked as 0 to 7.
    auto* adaptor = qobject_cast<QSpinBox*>(dialog.Control(Dlg_IO_VME::kIdAdaptorUpDown));
    QCOMPARE(adaptor->minimum(), 0);
    QCOMPARE(adaptor->maximum(), 7);
    QVERIFY(qobject_cast<QCheckBox*>(dialog.Control(Dlg_IO_VME::kIdShowProgress))->isChecked());
    QVERIFY(qobject_cast<QPushButton*>(dialog.Control(Dlg_IO_VME::kIdDone))->isDefault());
  }

  // What the operator leaves in the window is there at the next opening
  // ("Done" keeps what was typed); the history of the command-file box is not.
  void valuesKeptBetweenOpenings() {
    output::ScopedCapture capture;
    // Find takes its file from this chooser and adds it to the command-file box's history.
    platform::InstallFileChooser(std::make_unique<FixedChooser>(Host("Orvex/kept.vio")));
    WhenModal<Dlg_IO_VME>([](Dlg_IO_VME* window) {
      Line(window, Dlg_IO_VME::kIdAddress)->setText(QStringLiteral("0x00c00000"));
      Line(window, Dlg_IO_VME::kIdDataOut)->setText(QStringLiteral("0x1234"));
      Line(window, Dlg_IO_VME::kIdRepeat)->setText(QStringLiteral("2"));
      Click(window, Dlg_IO_VME::kIdA24);
      Click(window, Dlg_IO_VME::kIdD32);
      Click(window, Dlg_IO_VME::kIdInvert);
      Click(window, Dlg_IO_VME::kIdHex);
      qobject_cast<QSpinBox*>(window->Control(Dlg_IO_VME::kIdAdaptor))->setValue(1);
      Click(window, Dlg_IO_VME::kIdFind);
      // Within this opening, the history holds just the file Find chose.
      QCOMPARE(qobject_cast<QComboBox*>(window->Control(Dlg_IO_VME::kIdCommandFile))->count(), 1);
      Click(window, Dlg_IO_VME::kIdReadAfterWrite);  // kept by "Done" alone
      Click(window, Dlg_IO_VME::kIdDone);
    });
    // RunVmeIoDialog builds a new window each time, so only the shared object carries values from
    // one opening to the next.
    RunVmeIoDialog();

    QString address, data_out, repeat, file;
    int history = -1, adaptor = -1;
    bool a24 = false, d32 = false, invert = false, hex = false, read_after_write = false;
    WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* window) {
      address = Line(window, Dlg_IO_VME::kIdAddress)->text();
      data_out = Line(window, Dlg_IO_VME::kIdDataOut)->text();
      repeat = Line(window, Dlg_IO_VME::kIdRepeat)->text();
      a24 = Checked(window, Dlg_IO_VME::kIdA24);
      d32 = Checked(window, Dlg_IO_VME::kIdD32);
      invert = Checked(window, Dlg_IO_VME::kIdInvert);
      hex = Checked(window, Dlg_IO_VME::kIdHex);
      read_after_write = Checked(window, Dlg_IO_VME::kIdReadAfterWrite);
      adaptor = qobject_cast<QSpinBox*>(window->Control(Dlg_IO_VME::kIdAdaptor))->value();
      auto* combo = qobject_cast<QComboBox*>(window->Control(Dlg_IO_VME::kIdCommandFile));
      file = combo->currentText();
      history = combo->count();
      // reject() here, so nothing from this second opening is kept.
      window->reject();
    });
    RunVmeIoDialog();
    platform::InstallFileChooser(nullptr);
    // The texts come back in the form the object gives them, not as typed: "0x00c00000" returns as
    // "0x 00c0 0000", and the repeat count "2" comes back right-aligned in eight places.
    QCOMPARE(address, QStringLiteral("0x 00c0 0000"));
    QCOMPARE(data_out, QStringLiteral("0x 1234"));
    QCOMPARE(repeat, QStringLiteral("       2"));
    QVERIFY(a24 && d32 && invert && hex && read_after_write);
    QCOMPARE(adaptor, 1);
    QCOMPARE(file, QString::fromStdString(Host("Orvex/kept.vio")));
    // The file name stays in the edit field, but the history list is empty at a new opening.
    QCOMPARE(history, 0);
  }

  // D16, invert, 0x1234, repeat 3: the first write sends the complement and
  // says so, the box keeps 0x1234, the later writes send 0x1234 (read back).
  void invertedWriteWithRepeats() {
    output::ScopedCapture capture;
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    Open(dialog);
    Line(&dialog, Dlg_IO_VME::kIdAddress)->setText(QStringLiteral("0x00c00010"));
    Line(&dialog, Dlg_IO_VME::kIdDataOut)->setText(QStringLiteral("0x1234"));
    Line(&dialog, Dlg_IO_VME::kIdRepeat)->setText(QStringLiteral("3"));
    // Invert and Read after Write are ticked only for the write and unticked after it, so the last
    // Read is a plain read of what the repeats left behind.
    Click(&dialog, Dlg_IO_VME::kIdInvert);
    Click(&dialog, Dlg_IO_VME::kIdReadAfterWrite);
    Click(&dialog, Dlg_IO_VME::kIdWrite);
    // Switching to Hex shows that the box still holds 0x1234, not the complement that was sent.
    Click(&dialog, Dlg_IO_VME::kIdHex);
    QCOMPARE(Line(&dialog, Dlg_IO_VME::kIdDataOut)->text(), QStringLiteral("0x 1234"));
    Click(&dialog, Dlg_IO_VME::kIdInvert);
    Click(&dialog, Dlg_IO_VME::kIdReadAfterWrite);
    Click(&dialog, Dlg_IO_VME::kIdRead);
    dialog.reject();
    // 0x1234 is 4660; its 16-bit complement is 0xffff - 0x1234 = 0xedcb = 60875, which is written
    // and read back. The closing read finds 4660 again.
    QStringList expected{
        "I$API/A32/D16 Write :      60875 (=0x0000edcb) @ VME Address 0x00c00010",
        "I$API/A32/D16 Read  :      60875 (=0x0000edcb) @ VME Address 0x00c00010",
        "I$API/A32/D16 Read  :       4660 (=0x00001234) @ VME Address 0x00c00010"};
    QCOMPARE(AccessLines(capture), expected);
  }

  // Each row switches from the default Dec to one format and gives the expected text for 123 =
  // 0x7b. With the default D16, Bin shows 16 bits (0000 0000 0111 1011), and clicking Dec
  // reformats the typed 123 right-aligned in six places.
  void hexAndBinAfterDec_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Hex") << int(Dlg_IO_VME::kIdHex) << "0x 007b";
    QTest::newRow("Bin") << int(Dlg_IO_VME::kIdBin) << "0b 0000 0000 0111 1011";
    QTest::newRow("Dec") << int(Dlg_IO_VME::kIdDec) << "   123";
  }

  void hexAndBinAfterDec() {
    QFETCH(int, format);
    QFETCH(QString, shown);
    output::ScopedCapture capture;
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    Open(dialog);
    Line(&dialog, Dlg_IO_VME::kIdDataOut)->setText(QStringLiteral("123"));
    Click(&dialog, format);
    QCOMPARE(Line(&dialog, Dlg_IO_VME::kIdDataOut)->text(), shown);
    dialog.reject();
  }

  // A 32-bit value in Bin is 42 characters; both data boxes show all of it.
  void binShowsAFull32BitValueUncut() {
    output::ScopedCapture capture;
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    Open(dialog);
    Line(&dialog, Dlg_IO_VME::kIdDataOut)->setText(QStringLiteral("0xffffffff"));
    Line(&dialog, Dlg_IO_VME::kIdDataIn)->setText(QStringLiteral("0x80000001"));
    Click(&dialog, Dlg_IO_VME::kIdBin);
    // 42 characters: "0b" plus eight groups of a space and four digits, 2 + 8 × 5.
    const QString ones = QStringLiteral("0b 1111 1111 1111 1111 1111 1111 1111 1111");
    QCOMPARE(Line(&dialog, Dlg_IO_VME::kIdDataOut)->text(), ones);
    QCOMPARE(Line(&dialog, Dlg_IO_VME::kIdDataIn)->text(),
             QStringLiteral("0b 1000 0000 0000 0000 0000 0000 0000 0001"));
    for (int id : {int(Dlg_IO_VME::kIdDataOut), int(Dlg_IO_VME::kIdDataIn)}) {
      QLineEdit* box = Line(&dialog, id);
      // The box's frame and inner margins take a few pixels on each side.
      QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) <= box->width() - 8,
               qPrintable(QStringLiteral("%1 px of text in a box %2 px wide")
                              .arg(box->fontMetrics().horizontalAdvance(box->text()))
                              .arg(box->width())));
    }
    dialog.reject();
  }

  // While a file runs, Execute reads Abort and stops the file; the status
  // box counts the commands; a click on another button is dropped, not
  // replayed after the run.
  void abortStopsARunningFile() {
    output::ScopedCapture capture;
    std::string path = Host("Orvex/long.vio");
    {
      std::ofstream file(path);
      // Forty commands, so the run is still going when the 300 ms timer fires and commands are
      // left to skip.
      for (int i = 0; i < 40; ++i) file << "Read_VME: 0x10 MilliSecond_Sleep: 25\n";
    }
    FileRunControl control;
    // The gate stays up while the control reports a run; the control's poll pumps the gate, which
    // lets the timer fire and the clicks be handled mid-run.
    tavo::RunGate gate([&control] { return control.running(); });
    control.SetPoll([&gate] { gate.Pump(); });
    // OnExecute finds this control through run_control(), which is how the second click on Execute
    // aborts.
    TheDirectVmeAccess().SetRunControl(&control);
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    Open(dialog);
    qobject_cast<QComboBox*>(dialog.Control(Dlg_IO_VME::kIdCommandFile))
        ->setEditText(QString::fromStdString(path));
    auto* execute = qobject_cast<QPushButton*>(dialog.Control(Dlg_IO_VME::kIdExecute));
    QString button_during, status_during;
    // Inside the run: records the button and status, then clicks Read (which should be dropped)
    // and Execute (which aborts).
    QTimer::singleShot(300, &dialog, [&] {
      button_during = execute->text();
      status_during = Line(&dialog, Dlg_IO_VME::kIdStatus)->text();
      Click(&dialog, Dlg_IO_VME::kIdRead);
      Click(&dialog, Dlg_IO_VME::kIdExecute);
    });
    Click(&dialog, Dlg_IO_VME::kIdExecute);  // returns when the file has stopped
    // Processes pending events, so a Read click held back until after the run would run here and
    // be caught by the access-line check.
    QCoreApplication::processEvents();
    // Detached before the local control goes out of scope, so the shared object keeps no pointer
    // to it.
    TheDirectVmeAccess().SetRunControl(nullptr);

    QCOMPARE(button_during, QStringLiteral("Abort"));
    QVERIFY2(status_during.startsWith(QStringLiteral("Executing Command File: ")) &&
                 status_during.endsWith(QStringLiteral(" of 40 commands")),
             qPrintable(status_during));
    QCOMPARE(execute->text(), QStringLiteral("Execute"));
    QCOMPARE(Line(&dialog, Dlg_IO_VME::kIdStatus)->text(),
             QStringLiteral("Error during VME IO Command File"));
    const QStringList texts = Texts(capture);
    int summaries = 0;
    // Exactly one abort summary is wanted, with a count from 1 to 39: the abort came after at
    // least one command and before the last.
    static const QRegularExpression summary(
        QStringLiteral("^E\\$%%Abort after Executing   (\\d+) IO Commands$"));
    for (const QString& text : texts) {
      const QRegularExpressionMatch match = summary.match(text);
      if (!match.hasMatch()) continue;
      ++summaries;
      const int done = match.captured(1).toInt();
      QVERIFY2(done >= 1 && done < 40, qPrintable(text));
    }
    QCOMPARE(summaries, 1);
    QVERIFY(AccessLines(capture).isEmpty());  // the Read click was not replayed
    dialog.reject();
  }

  // Enter acts by the focused control.
  void enterKey_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<int>("focusAfter");
    QTest::addColumn<int>("writes");
    QTest::addColumn<bool>("closed");
    // A focusAfter of -1 marks the row where the window closes, so no focus is checked for it.
    QTest::newRow("VME Address") << int(Dlg_IO_VME::kIdAddress) << int(Dlg_IO_VME::kIdDataOut) << 0 << false;
    QTest::newRow("Data Out") << int(Dlg_IO_VME::kIdDataOut) << int(Dlg_IO_VME::kIdDataOut) << 1 << false;
    QTest::newRow("Repeat Count") << int(Dlg_IO_VME::kIdRepeat) << int(Dlg_IO_VME::kIdDataOut) << 1 << false;
    QTest::newRow("Adaptor Number") << int(Dlg_IO_VME::kIdAdaptor) << int(Dlg_IO_VME::kIdAddress) << 0 << false;
    QTest::newRow("Done") << int(Dlg_IO_VME::kIdDone) << -1 << 0 << true;
    QTest::newRow("Invert Data Out") << int(Dlg_IO_VME::kIdInvert) << int(Dlg_IO_VME::kIdInvert) << 0 << false;
    QTest::newRow("Data In") << int(Dlg_IO_VME::kIdDataIn) << int(Dlg_IO_VME::kIdDataIn) << 0 << false;
  }

  void enterKey() {
    QFETCH(int, focus);
    QFETCH(int, focusAfter);
    QFETCH(int, writes);
    QFETCH(bool, closed);
    output::ScopedCapture capture;
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    Open(dialog);
    // Data Out gets a value, so an Enter that writes leaves exactly one Write line.
    Line(&dialog, Dlg_IO_VME::kIdDataOut)->setText(QStringLiteral("7"));
    QWidget* control = dialog.Control(focus);
    control->setFocus();
    QTest::keyClick(control, Qt::Key_Return);
    QCOMPARE(dialog.isVisible(), !closed);
    QCOMPARE(int(AccessLines(capture).size()), writes);
    if (closed) {
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      return;
    }
    QCOMPARE(dialog.focusWidget(), dialog.Control(focusAfter));
    if (auto* box = qobject_cast<QLineEdit*>(dialog.Control(focusAfter))) {
      // Selected text is checked only when Enter moved the focus to another box.
      if (focusAfter != focus) QCOMPARE(box->selectedText(), box->text());
    }
    dialog.reject();
  }

  // Enter in the command-file box executes; the next Enter there closes,
  // unless the focus left the box in between.
  void enterInCommandFileBox() {
    output::ScopedCapture capture;
    // A two-line file, so each execution ends with the done status.
    std::ofstream(Host("Orvex/enter.vio")) << "Bit3_Adaptor: 0 Address_Space: 24 Data_Size: 16\n"
                                           << "VME_Address: 0x400000 Write_Value: 0x55\n";
    QString file = QString::fromStdString(Host("Orvex/enter.vio"));
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    QStringList after;  // status after each Enter; "closed" once the window is gone
    WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* window) {
      auto* combo = qobject_cast<QComboBox*>(window->Control(Dlg_IO_VME::kIdCommandFile));
      QLineEdit* status = Line(window, Dlg_IO_VME::kIdStatus);
      combo->setEditText(file);
      auto enter = [&] {
        // The status is reset to "_" before each Enter, so a done status afterwards proves that
        // this Enter ran the file.
        status->setText(QStringLiteral("_"));
        QTest::keyClick(combo, Qt::Key_Return);
        after << (window->isVisible() ? status->text() : QStringLiteral("closed"));
      };
      combo->setFocus();
      enter();  // executes
      // Moving the focus away and back clears the flag, so the second Enter executes again instead
      // of closing.
      window->Control(Dlg_IO_VME::kIdDataOut)->setFocus();
      combo->setFocus();
      enter();  // the focus left the box: executes again
      enter();  // closes
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QStringList expected{"Done Executing VME IO Command File",
                         "Done Executing VME IO Command File", "closed"};
    QCOMPARE(after, expected);
  }

  // While a command file runs, the window is painted at once (the event loop
  // does not run): the status box is seen saying so, and the progress shown.
  void executeRepaintsAtOnce() {
    output::ScopedCapture capture;
    std::ofstream(Host("Orvex/paint.vio")) << "Read_VME: 0x200\n";
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    // Records every paint of the status box; the modal callback holds the event loop for the whole
    // of Execute.
    PaintWatch watch;
    WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* window) {
      auto* combo = qobject_cast<QComboBox*>(window->Control(Dlg_IO_VME::kIdCommandFile));
      combo->setEditText(QString::fromStdString(Host("Orvex/paint.vio")));
      watch.box = Line(window, Dlg_IO_VME::kIdStatus);
      watch.box->installEventFilter(&watch);
      Line(window, Dlg_IO_VME::kIdAddress)->setText(QStringLiteral("0"));
      Click(window, Dlg_IO_VME::kIdExecute);  // no event processed until it returns
      watch.box->removeEventFilter(&watch);
      window->accept();
    });
    dialog.exec();
    // No event is processed until Execute returns, so this status can only have been painted by
    // the immediate repaint during the run.
    QVERIFY(watch.painted.contains(QStringLiteral("Executing Command File")));
  }

  // Closing the window puts its lines into the log file on disk.
  void closingFlushesTheLog() {
    output::ScopedCapture capture;
    // The log folder is created first, and OpenLogFile is expected to return 0.
    QDir(drive_.path()).mkpath(QStringLiteral("Orvex/Q7_LOG"));
    QCOMPARE(OpenLogFile(), 0);
    QString log = QString::fromStdString(output::LogFilePath());
    WhenModal<Dlg_IO_VME>([](Dlg_IO_VME* window) { window->reject(); });
    RunVmeIoDialog();
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The opening banner is found in the file on disk after the window has closed.
    QVERIFY(file.readAll().contains("Direct VME Access Dialog"));
    CloseLogFile();
  }

  // The window opens again where the operator left it, not centred anew.
  void reopensWhereItWasLeft() {
    output::ScopedCapture capture;
    QPoint first_place;
    WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* window) {
      first_place = window->pos();
      // An arbitrary offset, so a re-centred window would not land on it by chance.
      window->move(first_place + QPoint(57, 31));
      window->reject();
    });
    RunVmeIoDialog();
    QPoint second_place;
    WhenModal<Dlg_IO_VME>([&](Dlg_IO_VME* window) {
      second_place = window->pos();
      window->reject();
    });
    RunVmeIoDialog();
    QCOMPARE(second_place, first_place + QPoint(57, 31));
  }

  // An adaptor number the up-down cannot hold is refused by the range check,
  // and nothing is accessed.
  void adaptorRangeCheck() {
    output::ScopedCapture capture;
    Dlg_IO_VME dialog(TheDirectVmeAccess());
    Open(dialog);
    auto* adaptor = qobject_cast<QSpinBox*>(dialog.Control(Dlg_IO_VME::kIdAdaptor));
    adaptor->setFocus();
    adaptor->selectAll();
    // 9 is outside 0..7, so the spin box refuses the key and the value stays 0.
    QTest::keyClick(adaptor, Qt::Key_9);
    QCOMPARE(adaptor->value(), 0);  // 9 cannot be typed
    // Erasing the 0 leaves text the spin box does not accept, which PullControls then refuses.
    QTest::keyClick(adaptor, Qt::Key_Backspace);
    QString told;
    // The warning box is modal; WhenModal answers it and reports whether the callback ran.
    auto ran = WhenModal<QMessageBox>([&](QMessageBox* box) {
      told = box->text();
      box->accept();
    });
    // Read pulls the controls first, so the refused adaptor number stops it before any access.
    Click(&dialog, Dlg_IO_VME::kIdRead);
    QVERIFY(*ran);
    QCOMPARE(told, QStringLiteral("Please enter an integer between 0 and 7."));
    QVERIFY(AccessLines(capture).isEmpty());
    dialog.reject();
  }

 private:
  static QLineEdit* Line(Dlg_IO_VME* window, int id) {
    return qobject_cast<QLineEdit*>(window->Control(id));
  }
  static void Click(Dlg_IO_VME* window, int id) {
    // Clicks through a mouse event on the control, as the operator would.
    QTest::mouseClick(window->Control(id), Qt::LeftButton);
  }
  static bool Checked(Dlg_IO_VME* window, int id) {
    return qobject_cast<QAbstractButton*>(window->Control(id))->isChecked();
  }
  static QStringList Texts(const output::ScopedCapture& capture) {
    QStringList texts;
    for (const std::string& line : capture.Texts()) texts << QString::fromStdString(line);
    return texts;
  }
  // Opens the window as exec() does, then leaves it shown and active
  // without the modal loop, so the test can drive it step by step.
  static void Open(Dlg_IO_VME& dialog) {
    // Hiding the window ends exec() after its opening steps without going through done(), so the
    // object stays open; show() then brings the window back without a modal loop.
    WhenModal<Dlg_IO_VME>([](Dlg_IO_VME* window) { window->hide(); });
    dialog.exec();
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
  }
  // Creates the Orvex folder on the temporary drive and returns a path inside it.
  std::string Host(const char* relative) {
    QDir(drive_.path()).mkpath(QStringLiteral("Orvex"));
    return drive_.filePath(QString::fromLatin1(relative)).toStdString();
  }

  QTemporaryDir drive_;
};

QTEST_MAIN(VmeDialogTest)
#include "dlg_io_vme_test.moc"
