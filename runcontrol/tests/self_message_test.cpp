/*
 * Checks the self-message object end to end against a real ZELT server: messages typed or picked
 * in the dialog, command files run by RunSelfMessageFile or Execute, the self shell command, and
 * what the operator sees when no answer comes. One TeqServer answers through OnZeltCommand and is
 * started for the whole suite. Each test makes a fresh SelfMessages aimed at the server's bound
 * port. SetUp also prepares a temporary drive with an Orvex/Q7_Config directory, which CONFIG
 * names, so the files WriteFile puts there are the ones the tests open as %CONFIG%\name. Console
 * lines are captured so tests can look for exact texts.
 */
#include "runcontrol/self_message.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "net/teq_server.h"
#include "output/show.h"
#include "runcontrol/self_messages.h"
#include "runcontrol/self_shell.h"
#include "runcontrol/zelt_server.h"
#include "testing/instant_sleeper.h"
#include "testing/scoped_env.h"
#include "testing/temp_drive.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using test_support::Clock;

// One ZELT server for the whole test program, as the station has one; the
// self client towards it is process-wide, as in the station.
class SelfMessageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 is passed here, and each test reads the port actually bound through bound_port.
    server_ = new TeqServer(0, TeqServer::TextCallback(OnZeltCommand));
    ASSERT_EQ(server_->Start(), 0);
  }
  // The server's threads end before the program's statics go.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The directory has to exist before WriteFile runs, since an ofstream does not create missing
  // directories and would leave the file unwritten.
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    fs::create_directories(root_ / "Orvex" / "Q7_Config");
    // A new object per test, so message history, last answer and dialog values never carry from
    // one test into the next.
    messages_ = std::make_unique<SelfMessages>(static_cast<std::uint16_t>(server_->bound_port()));
  }

  void WriteFile(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before any test reads it.
    std::ofstream(root_ / "Orvex" / "Q7_Config" / name) << text;
  }
  // Compares whole captured lines, so a line only counts if it matches exactly, prefix letters
  // such as M$ or E$ included.
  bool ConsoleHas(const std::string& line) {
    for (const auto& text : cap_.Texts())
      if (text == line) return true;
    return false;
  }

  static TeqServer* server_;
  test_support::TempDrive drive_{"tavo-self"};
  // Members initialise in declaration order, so drive_ exists before root_ copies its path; moving
  // root_ above drive_ would read drive_ before it is constructed.
  const fs::path root_ = drive_.path();
  // CONFIG holds the directory without a drive, the same directory SetUp creates on the temporary
  // drive.
  test_support::ScopedEnv config_{"CONFIG", "\\Orvex\\Q7_Config"};
  output::ScopedCapture cap_;
  std::unique_ptr<SelfMessages> messages_;
};
TeqServer* SelfMessageTest::server_ = nullptr;

TEST_F(SelfMessageTest, DialogSendShowsTheAnswerWithoutItsPrefix) {
  // Cases run in order on one object: a crate of 0 or more is picked with ChooseCrate, while -1
  // sets the message text directly. Each expected answer is a five-character status, Ok or Bad
  // padded with blanks, followed by the handler's reply. A script command has an empty reply, so
  // its answer is the bare status.
  struct Case {
    int crate;              // -1: type the message instead
    std::string message;
    std::string answer;
  } cases[] = {
      {0, "", "Ok   "},
      {1, "", "Bad  <ZELT Command does not start with known Keyword>"},
      {-1, "TrgMgr_Ignore_Brisk", "Ok   <TrgMgr Set Ignore Brisk><Done>"},
      {-1, "", "Bad  <No ZELT Command found after Command ID>"},
      {-1, "Start_Run", "Bad  <Keyword Illegal at Start of Command at Char #1 in Command String>"},
  };
  SelfMessageValues& values = messages_->values();
  for (const Case& c : cases) {
    if (c.crate >= 0) messages_->ChooseCrate(c.crate);
    else values.message_text = c.message;
    EXPECT_EQ(messages_->Send(), 0);
    EXPECT_EQ(values.answer_text, c.answer) << c.message << c.crate;
  }
  // The first send, from crate 0, is expected on the console as message number 1 marked
  // FromDialog, carrying the text that choosing crate 0 put in place.
  EXPECT_TRUE(ConsoleHas("M$Receive Msg  #    1 : [FromDialog] L2Script Delta"));

  // The same message twice stands once in the history, at the top.
  values.message_text = "L2Script Delta";
  // Sending the same text twice must not add a second history entry; the repeated message stands
  // at the front.
  messages_->Send();
  messages_->Send();
  const auto& history = messages_->message_history();
  EXPECT_EQ(history.front(), "L2Script Delta");
  EXPECT_EQ(std::count(history.begin(), history.end(), "L2Script Delta"), 1);
  // The empty message was sent (and refused) but is nothing to pick again.
  EXPECT_EQ(std::count(history.begin(), history.end(), ""), 0);

  // Check Reply shows the last answer again, without clearing it.
  EXPECT_EQ(messages_->CheckReply(), 0);
  // The last send was L2Script Delta, which has no reply text, so the answer shown is the bare Ok
  // status.
  EXPECT_EQ(values.answer_text, "Ok   ");
  EXPECT_EQ(messages_->CheckReply(), 0);
  EXPECT_EQ(values.answer_text, "Ok   ");
}

// One file mixes both forms a message line may take: a quoted text after Send_Msg_To_Self with a
// trailing ! comment, and a bare one after Zelt_Jorn_Msg. Start_Run is refused by the server, yet
// the run still ends with 0 and counts 3, so a Bad answer does not stop a file.
TEST_F(SelfMessageTest, AFileOfThreeMessagesIsDone) {
  WriteFile("three.msg",
            "Send_Msg_To_Self: \"L2Script Delta\"  ! a script command\n"
            "Zelt_Jorn_Msg: TrgMgr_Include_Brisk\n"
            "Send_Msg_To_Self: \"Start_Run\"\n");
  // Starting at -1 shows that RunSelfMessageFile writes the count.
  int count = -1;
  messages_->values().show_progress = 0;
  EXPECT_EQ(RunSelfMessageFile("%CONFIG%\\three.msg", count, *messages_), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(cap_.Texts().back(), "I$%%%Done after Executing   3 Orvex Self Message Commands");
}

TEST_F(SelfMessageTest, AFileStopsAtAKeywordOfAnotherKind) {
  WriteFile("stop.msg",
            "Send_Msg_To_Self: \"L2Script Delta\"\n"
            "Send_Msg_To_Self: \"L2Script Apex_Crate\"\n"
            "Call_Vme_IO: \"x.vio\"\n"
            "Send_Msg_To_Self: \"L2Script Delta\"\n");
  int count = -1;
  messages_->values().show_progress = 0;
  EXPECT_EQ(RunSelfMessageFile("%CONFIG%\\stop.msg", count, *messages_), 1);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(ConsoleHas("E$_ Keyword Illegal in this context at Line #3"));
  EXPECT_EQ(cap_.Texts().back(), "E$%%%Abort after Executing   2 Orvex Self Message Commands");
}

TEST_F(SelfMessageTest, AnAbortStopsAFileAfterTheMessageBeingSent) {
  WriteFile("four.msg",
            "Send_Msg_To_Self: TrgMgr_Ignore_Brisk\n"
            "Send_Msg_To_Self: TrgMgr_Include_Brisk\n"
            "Send_Msg_To_Self: TrgMgr_Ignore_Brisk\n"
            "Send_Msg_To_Self: TrgMgr_Include_Brisk\n");
  FileRunControl control;
  std::vector<std::string> statuses;
  control.SetProgress([&](int done, int) {
    if (done == FileRunControl::kRunEnded) return;
    // status_text is read inside the callback, so each entry is the status shown while that many
    // of the file's 4 messages were done.
    statuses.push_back(messages_->values().status_text);
    if (done == 2) control.Abort();
  });
  messages_->SetRunControl(&control);
  SelfMessageValues& values = messages_->values();
  values.show_progress = 1;
  values.command_file = "%CONFIG%\\four.msg";
  EXPECT_EQ(messages_->Execute(), 1);
  EXPECT_TRUE(ConsoleHas("E$_ Command File Aborted at Line #3"));
  EXPECT_TRUE(ConsoleHas("E$%%%Abort after Executing   2 Orvex Self Message Commands"));
  EXPECT_EQ(values.status_text, "Error during Self Message Command File");
  EXPECT_EQ(statuses, (std::vector<std::string>{"Executing Command File: 1 of 4 commands",
                                                "Executing Command File: 2 of 4 commands"}));
  // The control is a local of this test; detaching it here keeps messages_ from holding its
  // address after it is gone.
  messages_->SetRunControl(nullptr);
}

TEST_F(SelfMessageTest, ExecuteFromTheDialogShowsProgressAndTheLastAnswer) {
  WriteFile("one.msg", "Send_Msg_To_Self: TrgMgr_Ignore_Brisk\n");
  SelfMessageValues& values = messages_->values();
  values.command_file = "%CONFIG%\\one.msg";
  // After a run from the dialog, message_text and answer_text hold the last message sent and its
  // answer, as if it had been sent by hand.
  EXPECT_EQ(messages_->Execute(), 0);
  EXPECT_EQ(values.status_text, "Done Executing Self Message Command File");
  EXPECT_EQ(values.message_text, "TrgMgr_Ignore_Brisk");
  EXPECT_EQ(values.answer_text, "Ok   <TrgMgr Set Ignore Brisk><Done>");
  EXPECT_TRUE(ConsoleHas("I$%---- Done Executing Self Message Command File ---- "));

  values.command_file = "%CONFIG%\\missing.msg";
  // A file that does not exist gives result 1 and the same error status as an aborted run.
  EXPECT_EQ(messages_->Execute(), 1);
  EXPECT_EQ(values.status_text, "Error during Self Message Command File");
}

TEST_F(SelfMessageTest, ShellCommandsActOnTheSelfMessageObject) {
  std::ostringstream out;
  // Arguments come as words with self first; send and check print the answer followed by a
  // newline.
  EXPECT_EQ(SelfShellCommand(*messages_, {"self", "send", "TrgMgr_Ignore_Brisk"}, out), 0);
  EXPECT_EQ(out.str(), "Ok   <TrgMgr Set Ignore Brisk><Done>\n");
  out.str("");
  EXPECT_EQ(SelfShellCommand(*messages_, {"self", "check"}, out), 0);
  EXPECT_EQ(out.str(), "Ok   <TrgMgr Set Ignore Brisk><Done>\n");
  out.str("");
  EXPECT_EQ(SelfShellCommand(*messages_, {"self", "progress", "off"}, out), 0);
  EXPECT_EQ(messages_->values().show_progress, 0);
  // An unknown value, a missing subcommand or an extra word each return 1 and leave show_progress
  // as it was. The subcommand and its value are matched without regard to case.
  EXPECT_EQ(SelfShellCommand(*messages_, {"self", "progress", "maybe"}, out), 1);
  EXPECT_EQ(SelfShellCommand(*messages_, {"self"}, out), 1);
  EXPECT_EQ(SelfShellCommand(*messages_, {"self", "PROGRESS", "On"}, out), 0);
  EXPECT_EQ(messages_->values().show_progress, 1);
  out.str("");
  EXPECT_EQ(SelfShellCommand(*messages_, {"self", "progress", "off", "now"}, out), 1);
  // rfind with start 0 can only match at the beginning, so this checks that the error text starts
  // with the message.
  EXPECT_EQ(out.str().rfind("self: <now> is not expected", 0), 0u) << out.str();
  EXPECT_EQ(messages_->values().show_progress, 1);
}

// Without an answer the dialog waits about 5 s and a file with progress
// about 2 s per message, and each says so in the answer box.
TEST_F(SelfMessageTest, UnansweredAndUnsentMessagesEndTheirWaitAsTheOperatorSeesThem) {
  test_support::TestTeqServer silent;  // receives, never answers
  ASSERT_TRUE(silent.started());
  // InstantSleeper records the waits asked for instead of sleeping, so the whole test must take
  // less than a second of real time.
  const auto begin = Clock::now();
  {
    test_support::InstantSleeper sleeper;
    // The sleeper is passed in, so every wait of this object goes through it.
    SelfMessages messages(static_cast<std::uint16_t>(silent.port()), sleeper);
    messages.values().message_text = "L2Script Delta";
    EXPECT_EQ(messages.Send(), 0);
    EXPECT_EQ(messages.values().answer_text, "_Waiting for Reply....Timed out");
    EXPECT_GE(sleeper.asked_ms(), 5000);  // 50 polls 100 ms apart
    // After a timed-out send there is no answer to show again: CheckReply returns 1 and says so.
    EXPECT_EQ(messages.CheckReply(), 1);
    EXPECT_EQ(messages.values().answer_text, "No Reply Found");
  }
  {
    WriteFile("silent.msg", "Send_Msg_To_Self: TrgMgr_Ignore_Brisk\n");
    test_support::InstantSleeper sleeper;
    SelfMessages messages(static_cast<std::uint16_t>(silent.port()), sleeper);
    messages.values().command_file = "%CONFIG%\\silent.msg";
    // A message that times out still lets the file finish with result 0.
    EXPECT_EQ(messages.Execute(), 0);
    EXPECT_EQ(messages.values().answer_text, "_Waiting for Reply....Timed out");
    EXPECT_GE(sleeper.asked_ms(), 2000);  // 20 polls 100 ms apart
    EXPECT_LT(sleeper.asked_ms(), 5000);
  }
  // Both messages did reach the server; it just never answered them.
  EXPECT_TRUE(silent.WaitForReceived(2, 2s));
  EXPECT_LT(Clock::now() - begin, 1s);
}

}  // namespace
