#include "runcontrol/self_message.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "net/teq_client.h"
#include "output/show.h"
#include "platform/drive.h"
#include "runcontrol/self_message_dialog.h"
#include "runcontrol/self_shell.h"
#include "net/teq_server.h"
#include "runcontrol/zelt_server.h"

namespace fs = std::filesystem;

namespace {

// One ZELT server and the self client towards it for the whole test program:
// both are process-wide, as in the station.
class SelfMessageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TeqServer(0, TeqServer::TextCallback(OnZeltCommand));
    ASSERT_EQ(server_->Start(), 0);
    CreateSelfClient(static_cast<std::uint16_t>(server_->bound_port()));
  }
  // The server's threads end before the program's statics go.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tavo_self_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Orvex" / "Q7_Config");
    platform::SetDriveRoot(root_.string());
    ::setenv("CONFIG", "\\Orvex\\Q7_Config", 1);
    dialog_ = SelfMessageDialog();
  }
  void TearDown() override {
    platform::SetDriveRoot("");
    fs::remove_all(root_);
  }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(root_ / "Orvex" / "Q7_Config" / name) << text;
  }
  bool ConsoleHas(const std::string& line) {
    for (const auto& text : cap_.Texts())
      if (text == line) return true;
    return false;
  }

  static TeqServer* server_;
  fs::path root_;
  output::ScopedCapture cap_;
  SelfMessageDialog dialog_;
};
TeqServer* SelfMessageTest::server_ = nullptr;

TEST_F(SelfMessageTest, DialogSendShowsTheAnswerWithoutItsPrefix) {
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
  for (const Case& c : cases) {
    if (c.crate >= 0) dialog_.ChooseCrate(c.crate);
    else dialog_.message_text = c.message;
    dialog_.Send();
    EXPECT_EQ(dialog_.answer_text, c.answer) << c.message << c.crate;
  }
  EXPECT_TRUE(ConsoleHas("M$Receive Msg  #    1 : [FromDialog] L2Script Delta"));

  // The same message twice stands once in the history, at the top.
  dialog_.message_text = "L2Script Delta";
  dialog_.Send();
  dialog_.Send();
  EXPECT_EQ(dialog_.message_history.front(), "L2Script Delta");
  EXPECT_EQ(std::count(dialog_.message_history.begin(), dialog_.message_history.end(), "L2Script Delta"), 1);

  // Check Reply shows the last answer again, without clearing it.
  dialog_.CheckReply();
  EXPECT_EQ(dialog_.answer_text, "Ok   ");
  dialog_.CheckReply();
  EXPECT_EQ(dialog_.answer_text, "Ok   ");
}

TEST_F(SelfMessageTest, AFileOfThreeMessagesIsDone) {
  WriteFile("three.msg",
            "Send_Msg_To_Self: \"L2Script Delta\"  ! a script command\n"
            "Zelt_Jorn_Msg: TrgMgr_Include_Brisk\n"
            "Send_Msg_To_Self: \"Start_Run\"\n");
  int count = -1;
  EXPECT_EQ(RunSelfMessageFile("%CONFIG%\\three.msg", count, nullptr), 0);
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
  EXPECT_EQ(RunSelfMessageFile("%CONFIG%\\stop.msg", count, nullptr), 1);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(ConsoleHas("E$_ Keyword Illegal in this context at Line #3"));
  EXPECT_EQ(cap_.Texts().back(), "E$%%%Abort after Executing   2 Orvex Self Message Commands");
}

TEST_F(SelfMessageTest, ExecuteFromTheDialogShowsProgressAndTheLastAnswer) {
  WriteFile("one.msg", "Send_Msg_To_Self: TrgMgr_Ignore_Brisk\n");
  dialog_.command_file = "%CONFIG%\\one.msg";
  EXPECT_EQ(dialog_.Execute(), 0);
  EXPECT_EQ(dialog_.status_text, "Done Executing Self Message Command File");
  EXPECT_EQ(dialog_.message_text, "TrgMgr_Ignore_Brisk");
  EXPECT_EQ(dialog_.answer_text, "Ok   <TrgMgr Set Ignore Brisk><Done>");
  EXPECT_TRUE(ConsoleHas("I$%---- Done Executing Self Message Command File ---- "));

  dialog_.command_file = "%CONFIG%\\missing.msg";
  EXPECT_EQ(dialog_.Execute(), 1);
  EXPECT_EQ(dialog_.status_text, "Error during Self Message Command File");
}

TEST_F(SelfMessageTest, ShellCommandsActOnTheDialogObject) {
  std::ostringstream out;
  EXPECT_EQ(SelfShellCommand({"self", "send", "TrgMgr_Ignore_Brisk"}, out), 0);
  EXPECT_EQ(out.str(), "Ok   <TrgMgr Set Ignore Brisk><Done>\n");
  out.str("");
  EXPECT_EQ(SelfShellCommand({"self", "check"}, out), 0);
  EXPECT_EQ(out.str(), "Ok   <TrgMgr Set Ignore Brisk><Done>\n");
  out.str("");
  EXPECT_EQ(SelfShellCommand({"self", "progress", "off"}, out), 0);
  EXPECT_EQ(TheSelfMessageDialog().show_progress, 0);
  EXPECT_EQ(SelfShellCommand({"self", "progress", "maybe"}, out), 1);
  EXPECT_EQ(SelfShellCommand({"self"}, out), 1);
}

}  // namespace
