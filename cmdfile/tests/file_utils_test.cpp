/*
 * These tests cover the file helpers of the command-file reader, run on a temporary drive whose
 * root becomes the current directory. They locate names that may begin with a %VARIABLE% naming
 * one directory or a ";"-list of them. They ask a chooser for a file and remember the chosen
 * file's directory, show a located file in a text viewer, and read two numbers from the last
 * underscore fields of a file name. Failures are checked as captured console lines that carry an
 * "E$" prefix.
 */
#include "cmdfile/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "output/show.h"
#include "platform/file_ui.h"
#include "testing/files.h"
#include "testing/recording_viewer.h"
#include "testing/scoped_env.h"
#include "testing/temp_drive.h"

namespace fs = std::filesystem;

namespace {

using test_support::RecordingViewer;
using test_support::ScopedEnv;

// Only the file's existence matters to the lookups, so any content will do.
void Touch(const fs::path& path) { test_support::WriteFile(path, "x\n"); }

// A drive root with the station's directories, the variables that name them,
// and the console captured.
class FileUtilsTest : public ::testing::Test {
 protected:
  // cwd_ is saved before the switch to the drive root, so that backslash-rooted and relative names
  // resolve inside this test's drive and TearDown can return to where the test started.
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    Touch(fs::path(root_) / "Orvex/Q7_Config/Init_SCL.mcf");
    Touch(fs::path(root_) / "Orvex/Second/Only_Here.vio");
    Touch(fs::path(root_) / "Orvex/Doc/000_Tavo_Release_Notes.Txt");
    Touch(fs::path(root_) / "Top.vio");
    cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override { fs::current_path(cwd_); }

  test_support::TempDrive drive_{"file-utils"};
  // This must stay declared after drive_, because members initialise in declaration order and
  // root_ reads the drive's path.
  const std::string root_ = drive_.path();
  fs::path cwd_;
  output::ScopedCapture capture_;
  ScopedEnv config_{"CONFIG", "\\Orvex\\Q7_Config"};
  // The list holds a directory that does not exist, an empty entry and an entry with a trailing
  // backslash, so the search has to pass over the first two and still join the third correctly.
  ScopedEnv list_{"VIOPATH", "\\Orvex\\Missing;;\\Orvex\\Q7_Config\\;\\Orvex\\Second"};
  ScopedEnv mixed_{"Jorn_CNX", "\\Orvex\\Second"};
};

TEST_F(FileUtilsTest, LocateFileSearchesAsWrittenThenEachDirectoryOfTheVariable) {
  const std::string init = root_ + "/Orvex/Q7_Config/Init_SCL.mcf";
  const std::string only = root_ + "/Orvex/Second/Only_Here.vio";
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"%CONFIG%\\Init_SCL.mcf", init},
      {"%config%\\init_scl.MCF", init},        // the variable in upper case, the file in any case
      {"%CONFIG%Init_SCL.mcf", init},          // "\" put in between
      {"%VIOPATH%\\Init_SCL.mcf", init},       // ";"-list: missing and empty entries passed over
      {"%VIOPATH%/Only_Here.vio", only},
      {"%Jorn_CNX%\\Only_Here.vio", only},     // JORN_CNX found as Jorn_CNX
      {"%CONFIG%\\Top.vio", root_ + "/Top.vio"},  // as written wins: "\Top.vio" is in the root
      {"\\Orvex\\Q7_Config\\Init_SCL.mcf", init},
      {"Orvex/Q7_Config/Init_SCL.mcf", init},  // relative to the current directory
      {"%CONFIG%\\Absent.mcf", ""},
      {"Absent.mcf", ""},                      // not found is no error
  };
  for (const Case& c : cases) {
    // Starting from "stale" shows that a name which is not found sets the result to an empty
    // string, instead of leaving the old value in place.
    std::string path = "stale";
    EXPECT_EQ(LocateFile(c.name, path), 0) << c.name;
    EXPECT_EQ(path, c.expected) << c.name;
  }
  EXPECT_TRUE(capture_.Texts().empty());

  // The name and the result may be one string.
  std::string same = "%CONFIG%\\Init_SCL.mcf";
  // Passing one string as both name and result checks that the name is fully read before the
  // result is written.
  EXPECT_EQ(LocateFile(same, same), 0);
  EXPECT_EQ(same, init);
}

TEST_F(FileUtilsTest, LocateFileRejectsBadVariableSyntaxAndUnknownVariables) {
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"%CONFIG\\x.vio", "E$Illegal Syntax for Environment Variable in <%CONFIG\\x.vio>"},
      {"%%\\x.vio", "E$Illegal Syntax for Environment Variable in <%%\\x.vio>"},
      {"%CONFIG%\\x%.vio", "E$Illegal Syntax for Environment Variable in <%CONFIG%\\x%.vio>"},
      {"\\Orvex\\%CONFIG%", "E$Illegal Syntax for Environment Variable in <\\Orvex\\%CONFIG%>"},
      {"%nowhere%\\x.vio", "E$Undefined Environment Variable <NOWHERE> Used in <%nowhere%\\x.vio>"},
  };
  for (const Case& c : cases) {
    capture_.Clear();
    // On a syntax error or an unknown variable the result keeps "kept" and the return is 1, unlike
    // not-found, which returns 0 and empties the result.
    std::string path = "kept";
    EXPECT_EQ(LocateFile(c.name, path), 1) << c.name;
    EXPECT_EQ(path, "kept") << c.name;
    EXPECT_EQ(capture_.Texts(), std::vector<std::string>{c.error});
    ASSERT_EQ(capture_.Lines().size(), 1u);
    EXPECT_EQ(capture_.Lines()[0].colour, platform::Colour::BrightRed);
  }
}

// A chooser that answers what the test says and remembers what it was asked.
class ScriptedChooser : public platform::FileChooser {
 public:
  explicit ScriptedChooser(std::vector<std::string>* asked, std::string answer)
      : asked_(asked), answer_(std::move(answer)) {}
  bool Choose(const std::string& extension, const std::string& initial_dir, std::string& chosen) override {
    asked_->push_back(extension + " in " + initial_dir);
    if (answer_.empty()) return false;
    chosen = answer_;
    return true;
  }

 private:
  std::vector<std::string>* asked_;
  std::string answer_;
};

TEST_F(FileUtilsTest, FindFileRemembersTheDirectoryOfTheChosenFile) {
  std::vector<std::string> asked;
  EXPECT_EQ(LastDirectory(), "\\Orvex");

  platform::InstallFileChooser(std::make_unique<ScriptedChooser>(&asked, ""));
  std::string path;
  // A cancelled choice returns 1, writes "Error" and leaves the remembered directory unchanged.
  EXPECT_EQ(FindFile(path, "vio", ""), 1);
  EXPECT_EQ(path, "Error");
  EXPECT_EQ(LastDirectory(), "\\Orvex");

  const std::string chosen = root_ + "/Orvex/Q7_Config/Init_SCL.mcf";
  platform::InstallFileChooser(std::make_unique<ScriptedChooser>(&asked, chosen));
  EXPECT_EQ(FindFile(path, "mcf", ""), 0);
  EXPECT_EQ(path, chosen);
  EXPECT_EQ(LastDirectory(), "\\Orvex\\Q7_Config");
  EXPECT_EQ(FindFile(path, "vio", "\\Orvex\\Doc"), 0);  // a named directory wins
  EXPECT_EQ(FindFile(path, "vio", ""), 0);

  // Each request shows the chooser an initial directory: the named one if given, else the
  // remembered one, mapped from its backslash form to a path under the drive root.
  EXPECT_EQ(asked, (std::vector<std::string>{"vio in " + root_ + "/Orvex", "mcf in " + root_ + "/Orvex",
                                             "vio in " + root_ + "/Orvex/Doc",
                                             "vio in " + root_ + "/Orvex/Q7_Config"}));

  // Without a display there is nobody to choose: the headless chooser cancels.
  platform::InstallFileChooser(nullptr);
  EXPECT_EQ(FindFile(path, "vio", ""), 1);
  EXPECT_EQ(path, "Error");
}

TEST_F(FileUtilsTest, OpenInNotepadShowsTheLocatedFile) {
  ScopedEnv doc("DOC", "\\Orvex\\Doc");
  std::vector<std::string> shown;
  platform::InstallTextViewer(std::make_unique<RecordingViewer>(&shown));
  // All three calls return 0. The viewer gets the located path, an empty string for an absent
  // file, and, for an unset variable, the directory text joined unchanged to the name.
  EXPECT_EQ(OpenInNotepad("000_Tavo_Release_Notes.Txt", "%DOC%"), 0);
  EXPECT_EQ(OpenInNotepad("Absent.Txt", "%DOC%"), 0);
  EXPECT_EQ(OpenInNotepad("x.Txt", "%UNSET_VARIABLE%"), 0);
  platform::InstallTextViewer(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{root_ + "/Orvex/Doc/000_Tavo_Release_Notes.Txt", "",
                                             "%UNSET_VARIABLE%x.Txt"}));
}

TEST_F(FileUtilsTest, ParseFileNumbersReadsTheTwoLastUnderscoreFields) {
  struct Case {
    std::string name;
    int result;
    int first;
    int second;
    std::string error;
  };
  // The numbers are the fields between the next-to-last underscore, the last underscore and the
  // last dot; "0x0a" and "0b101" read as 10 and 5. In "\Orvex.d\Run_2_3" the last dot is in the
  // directory, and no underscore precedes it, hence that error.
  const Case cases[] = {
      {"Crate_3_17.vio", 0, 3, 17, ""},
      {"\\Orvex\\Q7_Cnx\\Map_0x0a_0b101.cnx", 0, 10, 5, ""},
      {"Run_1_300.vio", 0, 1, 44, ""},               // kept in 8 bits
      {"\\Orvex.d\\Run_2_3", 1, 0, 0, "E$Failed locating last underscore in file name <\\Orvex.d\\Run_2_3>"},
      {"Crate_3_17", 1, 0, 0, "E$Failed locating dot in file name <Crate_3_17>"},
      {"Crate.vio", 1, 0, 0, "E$Failed locating last underscore in file name <Crate.vio>"},
      {"Crate_17.vio", 1, 0, 0, "E$Failed locating next to last underscore in file name <Crate_17.vio>"},
  };
  for (const Case& c : cases) {
    capture_.Clear();
    // The outputs are 8-bit, so 300 wraps to 300 - 256 = 44.
    std::uint8_t first = 0, second = 0;
    EXPECT_EQ(ParseFileNumbers(c.name, first, second), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(first, c.first) << c.name;
      EXPECT_EQ(second, c.second) << c.name;
      EXPECT_TRUE(capture_.Texts().empty());
    } else {
      EXPECT_EQ(capture_.Texts(), std::vector<std::string>{c.error});
    }
  }
}

}  // namespace
