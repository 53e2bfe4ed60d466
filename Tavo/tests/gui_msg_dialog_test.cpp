// The "Send Jorn Message to Self" window driven as the operator drives it,
// with the station's own ZELT server answering on a port of the test's own.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "Tavo/dlg_msg_l2.h"
#include "cmdfile/file_run.h"
#include "platform/qt/run_gate.h"
#include "testing/qt_modal.h"
#include "net/teq_client.h"
#include "output/show.h"
#include "platform/drive.h"
#include "net/teq_server.h"
#include "runcontrol/zelt_server.h"

using tavo::test::WhenModal;

class MsgDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(drive_.isValid());
    platform::SetDriveRoot(drive_.path().toStdString());
    QDir(drive_.path()).mkpath(QStringLiteral("Orvex/Q7_Config"));
    // The server and the self client live for the whole program, as in the station.
    server_ = new TeqServer(0, TeqServer::TextCallback(OnZeltCommand));
    QCOMPARE(server_->Start(), 0);
  }

  // A fresh self-message object for each test, as at the station's start.
  void init() { messages_ = std::make_unique<SelfMessages>(static_cast<std::uint16_t>(server_->bound_port())); }
  void cleanup() { messages_.reset(); }

  // A crate button sets the message; "Send" shows the answer without its prefix.
  void sendShowsTheAnswer_data() {
    QTest::addColumn<int>("crate");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("answer");
    QTest::newRow("Delta Crate") << 0 << "L2Script Delta" << "Ok   ";
    QTest::newRow("unlabelled crate")
        << 1 << "Not Implemented " << "Bad  <ZELT Command does not start with known Keyword>";
  }

  void sendShowsTheAnswer() {
    QFETCH(int, crate);
    QFETCH(QString, message);
    QFETCH(QString, answer);
    output::ScopedCapture capture;
    QString shown_message, shown_answer;
    WhenModal<Dlg_Msg_L2>([&](Dlg_Msg_L2* window) {
      Click(window, SelfMessages::kCrateButtons[crate].control);
      shown_message = Combo(window, Dlg_Msg_L2::kIdMessage)->currentText();
      Click(window, Dlg_Msg_L2::kIdSend);
      shown_answer = Line(window, Dlg_Msg_L2::kIdAnswer)->text();
      window->accept();
    });
    RunSelfMessageDialog(*messages_);
    QCOMPARE(shown_message, message);
    QCOMPARE(shown_answer, answer);
  }

  void controls() {
    Dlg_Msg_L2 dialog(*messages_);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Send Jorn Message to Self"));
    for (const CrateButton& crate : SelfMessages::kCrateButtons) {
      auto* radio = qobject_cast<QRadioButton*>(dialog.Control(crate.control));
      QVERIFY2(radio != nullptr, crate.caption);
      QCOMPARE(radio->text(), QString::fromLatin1(crate.caption));
      QCOMPARE(radio->isEnabled(), crate.enabled);
    }
    QVERIFY(!dialog.Control(Dlg_Msg_L2::kIdShowDetails)->isEnabled());
    for (int id : {Dlg_Msg_L2::kIdAnswer, Dlg_Msg_L2::kIdStatus, Dlg_Msg_L2::kIdVersion})
      QVERIFY(Line(&dialog, id)->isReadOnly());
  }

  // The texts and the crate choice stay from one opening to the next ("Done"
  // keeps what was typed); the histories start empty, status and answer "_".
  void valuesKeptBetweenOpenings() {
    output::ScopedCapture capture;
    bool progress = false;
    WhenModal<Dlg_Msg_L2>([&](Dlg_Msg_L2* window) {
      progress = qobject_cast<QCheckBox*>(window->Control(Dlg_Msg_L2::kIdShowProgress))->isChecked();
      Click(window, SelfMessages::kCrateButtons[6].control);
      Click(window, Dlg_Msg_L2::kIdSend);
      Combo(window, Dlg_Msg_L2::kIdCommandFile)->setEditText(QStringLiteral("\\Orvex\\x.Msg"));
      Click(window, Dlg_Msg_L2::kIdDone);
    });
    RunSelfMessageDialog(*messages_);
    QString message, file, answer, status;
    int history = -1;
    bool apex = false;
    WhenModal<Dlg_Msg_L2>([&](Dlg_Msg_L2* window) {
      message = Combo(window, Dlg_Msg_L2::kIdMessage)->currentText();
      history = Combo(window, Dlg_Msg_L2::kIdMessage)->count();
      file = Combo(window, Dlg_Msg_L2::kIdCommandFile)->currentText();
      answer = Line(window, Dlg_Msg_L2::kIdAnswer)->text();
      status = Line(window, Dlg_Msg_L2::kIdStatus)->text();
      apex = qobject_cast<QRadioButton*>(window->Control(1152))->isChecked();
      window->reject();
    });
    RunSelfMessageDialog(*messages_);
    QCOMPARE(message, QStringLiteral("L2Script Apex_Crate"));
    QCOMPARE(file, QStringLiteral("\\Orvex\\x.Msg"));
    QCOMPARE(history, 0);
    QCOMPARE(answer, QStringLiteral("_"));
    QCOMPARE(status, QStringLiteral("_"));
    QVERIFY(apex);
    QVERIFY(progress);
  }

  // Enter acts by the focused control.
  void enterKey_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<bool>("sends");
    QTest::addColumn<bool>("closes");
    QTest::newRow("message box") << int(Dlg_Msg_L2::kIdMessage) << true << false;
    QTest::newRow("crate button") << 1128 << true << false;
    QTest::newRow("Show Progress") << int(Dlg_Msg_L2::kIdShowProgress) << false << false;
    QTest::newRow("answer box") << int(Dlg_Msg_L2::kIdAnswer) << false << false;
    QTest::newRow("Done") << int(Dlg_Msg_L2::kIdDone) << false << true;
  }

  void enterKey() {
    QFETCH(int, focus);
    QFETCH(bool, sends);
    QFETCH(bool, closes);
    output::ScopedCapture capture;
    messages_->values().message_text = "L2Script Delta";
    QString answer;
    bool visible = false;
    QWidget* focus_after = nullptr;
    QWidget* message_box = nullptr;
    QString selected, first_entry;
    WhenModal<Dlg_Msg_L2>([&](Dlg_Msg_L2* window) {
      QWidget* control = window->Control(focus);
      control->setFocus();
      QTest::keyClick(control, Qt::Key_Return);
      visible = window->isVisible();
      answer = Line(window, Dlg_Msg_L2::kIdAnswer)->text();
      focus_after = window->focusWidget();
      QComboBox* message = Combo(window, Dlg_Msg_L2::kIdMessage);
      message_box = message;
      selected = message->lineEdit()->selectedText();
      first_entry = message->count() > 0 ? message->itemText(0) : QString();
      if (visible) window->reject();
    });
    int result = Dlg_Msg_L2(*messages_).exec();
    QCOMPARE(visible, !closes);
    if (closes) {
      QCOMPARE(result, int(QDialog::Accepted));
      return;
    }
    QCOMPARE(answer, sends ? QStringLiteral("Ok   ") : QStringLiteral("_"));
    if (sends) {
      QVERIFY(focus_after == message_box || focus_after->parentWidget() == message_box);
      QCOMPARE(first_entry, QStringLiteral("L2Script Delta"));
      QCOMPARE(selected, QStringLiteral("L2Script Delta"));
    }
  }

  // While a file runs, Execute reads Abort and stops the file after the
  // message being sent; the status box counts the messages; the Send button
  // pressed meanwhile is not acted on.
  void abortStopsARunningFile() {
    output::ScopedCapture capture;
    QString file = QDir(drive_.path()).filePath(QStringLiteral("Orvex/Q7_Config/long.Msg"));
    {
      std::ofstream out(file.toStdString());
      for (int i = 0; i < 30; ++i) out << "Send_Msg_To_Self: TrgMgr_Ignore_Brisk MilliSecond_Sleep: 30\n";
    }
    FileRunControl control;
    tavo::RunGate gate([&control] { return control.running(); });
    control.SetPoll([&gate] { gate.Pump(); });
    messages_->SetRunControl(&control);
    QString button_during, status_during;
    WhenModal<Dlg_Msg_L2>([&](Dlg_Msg_L2* window) {
      Combo(window, Dlg_Msg_L2::kIdCommandFile)->setEditText(file);
      auto* execute = qobject_cast<QPushButton*>(window->Control(Dlg_Msg_L2::kIdExecute));
      QTimer::singleShot(400, window, [&, window, execute] {
        button_during = execute->text();
        status_during = Line(window, Dlg_Msg_L2::kIdStatus)->text();
        QTest::mouseClick(window->Control(Dlg_Msg_L2::kIdSend), Qt::LeftButton);
        QTest::mouseClick(execute, Qt::LeftButton);
      });
      QTest::mouseClick(execute, Qt::LeftButton);  // returns when the file has stopped
      QCoreApplication::processEvents();
      window->accept();
    });
    Dlg_Msg_L2(*messages_).exec();
    messages_->SetRunControl(nullptr);
    QCOMPARE(button_during, QStringLiteral("Abort"));
    QVERIFY2(status_during.startsWith(QStringLiteral("Executing Command File: ")) &&
                 status_during.endsWith(QStringLiteral(" of 30 commands")),
             qPrintable(status_during));
    int summaries = 0;
    bool dialog_message = false;
    for (const std::string& line : capture.Texts()) {
      if (line.rfind("E$%%%Abort after Executing   ", 0) == 0) ++summaries;
      if (line.find("[FromDialog]") != std::string::npos) dialog_message = true;
    }
    QCOMPARE(summaries, 1);
    QVERIFY(!dialog_message);  // the Send press was dropped
  }

  // Enter in the command-file box executes; the next Enter there closes.
  void enterInCommandFileBox() {
    output::ScopedCapture capture;
    QString file = QDir(drive_.path()).filePath(QStringLiteral("Orvex/Q7_Config/two.Msg"));
    std::ofstream(file.toStdString()) << "Send_Msg_To_Self: TrgMgr_Include_Brisk\n"
                                      << "Send_Msg_To_Self: TrgMgr_Ignore_Brisk\n";
    QStringList after;
    WhenModal<Dlg_Msg_L2>([&](Dlg_Msg_L2* window) {
      QComboBox* combo = Combo(window, Dlg_Msg_L2::kIdCommandFile);
      combo->setEditText(file);
      combo->setFocus();
      for (int i = 0; i < 2; ++i) {
        QTest::keyClick(combo, Qt::Key_Return);
        after << (window->isVisible() ? Line(window, Dlg_Msg_L2::kIdStatus)->text()
                                      : QStringLiteral("closed"));
      }
    });
    QCOMPARE(Dlg_Msg_L2(*messages_).exec(), int(QDialog::Accepted));
    QCOMPARE(after, QStringList({"Done Executing Self Message Command File", "closed"}));
    bool summary = false;
    for (const std::string& line : capture.Texts())
      summary |= line == "I$%%%Done after Executing   2 Orvex Self Message Commands";
    QVERIFY(summary);
  }

 private:
  static QLineEdit* Line(Dlg_Msg_L2* window, int id) {
    return qobject_cast<QLineEdit*>(window->Control(id));
  }
  static QComboBox* Combo(Dlg_Msg_L2* window, int id) {
    return qobject_cast<QComboBox*>(window->Control(id));
  }
  // A click as the operator's: an unlabelled crate button is only its circle.
  static void Click(Dlg_Msg_L2* window, int id) {
    qobject_cast<QAbstractButton*>(window->Control(id))->click();
  }

  QTemporaryDir drive_;
  TeqServer* server_ = nullptr;  // lives to the end of the program, as in the station
  std::unique_ptr<SelfMessages> messages_;
};

// The server's and the client's threads run to the end of the process, as in
// the station, which ends at once without destroying anything: end the same
// way, so no thread writes a line into objects taken apart at exit.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  MsgDialogTest test;
  int result = QTest::qExec(&test, argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}

#include "gui_msg_dialog_test.moc"
