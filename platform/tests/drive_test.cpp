/*
 * Checks the drive-root helpers: where the root comes from, and how Windows-style path texts map
 * onto host paths with case-insensitive lookup. It also covers the existence checks, seeding from
 * a template tree without overwriting anything, finding that template, and reading CRLF text
 * files. DriveTest gives each test a fresh temporary root that HostPath maps onto. SetDriveRoot is
 * process-wide, so tests that set it also clear it or rely on the fixture.
 */
#include "platform/drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_drive.h"

namespace fs = std::filesystem;

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// A drive root of its own in a temporary directory.
class DriveTest : public ::testing::Test {
 protected:
  // Every DriveTest stops at once if its temporary root could not be made.
  void SetUp() override { ASSERT_TRUE(drive_.made()); }

  test_support::TempDrive drive_{"drive"};
  // Initialised after drive_ because members are built in declaration order.
  const std::string root_ = drive_.path();
};

TEST(DriveRootTest, ComesFromTheSettingElseTheUserDataDirectory) {
  struct Case {
    const char* drive_root;
    const char* xdg_data_home;
    const char* home;
    const char* expected;
  };
  // The rows run in order: a setting wins and loses a trailing slash, an empty setting counts as
  // unset, then the data directory applies, and otherwise the home fallback.
  const Case cases[] = {
      {"/srv/station", "/data", "/home/op", "/srv/station"},
      {"/srv/station/", nullptr, "/home/op", "/srv/station"},
      {nullptr, "/data", "/home/op", "/data/tavo"},
      {"", "/data/", "/home/op", "/data/tavo"},
      {nullptr, nullptr, "/home/op", "/home/op/.local/share/tavo"},
      {nullptr, "relative/data", "/home/op", "/home/op/.local/share/tavo"},  // XDG: relative is ignored
  };
  // Clears any explicit root, so only the environment decides for these cases.
  platform::SetDriveRoot("");
  for (const Case& c : cases) {
    ScopedEnv root("TAVO_DRIVE_ROOT", c.drive_root);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::DriveRoot(), c.expected) << (c.drive_root ? c.drive_root : "(unset)");
  }
  // An explicit choice wins over the setting until it is taken back.
  ScopedEnv root("TAVO_DRIVE_ROOT", "/srv/station");
  platform::SetDriveRoot("/elsewhere");
  EXPECT_EQ(platform::DriveRoot(), "/elsewhere");
  // An empty string takes the explicit choice back, and the setting applies again.
  platform::SetDriveRoot("");
  EXPECT_EQ(platform::DriveRoot(), "/srv/station");
}

TEST_F(DriveTest, HostPathMapsWindowsTextsOntoTheDriveRoot) {
  // CASE.txt and case.txt differ only in letter case, so the last three rows can check the lookup
  // order.
  WriteFile(fs::path(root_) / "Orvex/Q7_Config/File.vio", "x");
  fs::create_directories(fs::path(root_) / "Orvex/Doc");
  WriteFile(fs::path(root_) / "CASE.txt", "upper");
  WriteFile(fs::path(root_) / "case.txt", "lower");
  // Every row above "\\" must resolve to this one existing file.
  const std::string file = root_ + "/Orvex/Q7_Config/File.vio";

  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"\\Orvex\\Q7_Config\\File.vio", file},
      {"\\ORVEX\\q7_config\\FILE.VIO", file},             // components in any case
      {"/orvex/Q7_CONFIG/file.vio", file},                // "/" separates too
      {"\\Orvex\\\\Q7_Config/\\File.vio", file},          // doubled separators
      {"\\Orvex\\.\\Doc\\..\\Q7_Config\\File.vio", file},
      {"C:\\Orvex\\Q7_Config\\File.vio", file},           // the one drive there is
      {"\\..\\..\\Orvex\\Q7_Config\\File.vio", file},     // ".." stops at the root
      {file, file},                                       // a host path in the root stays
      {root_ + "/ORVEX/Q7_CONFIG/file.vio", file},
      {"\\", root_},
      {"\\Orvex\\Doc\\", root_ + "/Orvex/Doc"},
      {"\\orvex\\New_Dir\\New.txt", root_ + "/Orvex/New_Dir/New.txt"},  // missing parts as written
      {"\\ORVEX\\Q7_LOG\\Tavo.LOG;1", root_ + "/Orvex/Q7_LOG/Tavo.LOG;1"},
      {"\\case.txt", root_ + "/case.txt"},                // exact case first
      {"\\CASE.txt", root_ + "/CASE.txt"},
      {"\\Case.TXT", root_ + "/CASE.txt"},                // else the first in byte order
  };
  for (const Case& c : cases) EXPECT_EQ(platform::HostPath(c.text), c.expected) << c.text;
}

TEST_F(DriveTest, HostPathKeepsHostPathsOutsideTheRootAndResolvesRelativeTexts) {
  // The drive root lives in the temporary directory, which is also where the
  // outside file is: a host path from a file chooser must stay a host path.
  TempDir outside_dir("outside");
  ASSERT_TRUE(outside_dir.made());
  const std::string outside = outside_dir.path();
  WriteFile(fs::path(outside) / "Pick.vio", "x");
  // A host path outside the root still matches the existing file regardless of case.
  EXPECT_EQ(platform::HostPath(outside + "/pick.VIO"), outside + "/Pick.vio");
  // A "/" text whose first folder the drive root has is drive-relative, even
  // when the host has such a folder too.
  fs::create_directories(fs::path(root_) / "tmp");
  EXPECT_EQ(platform::HostPath("/tmp/Pick.vio"), root_ + "/tmp/Pick.vio");

  // The working directory moves to outside so relative texts, with "\\" or "/", resolve against
  // it. A failed EXPECT does not abort, so the directory is always set back.
  fs::path cwd = fs::current_path();
  fs::current_path(outside);
  EXPECT_EQ(platform::HostPath("PICK.vio"), outside + "/Pick.vio");
  EXPECT_EQ(platform::HostPath(".\\sub\\x.txt"), outside + "/sub/x.txt");
  fs::current_path(cwd);
}

TEST_F(DriveTest, ExistenceIgnoresCaseAndTellsFilesFromFolders) {
  WriteFile(fs::path(root_) / "Orvex/Doc/Notes.Txt", "x");
  struct Case {
    const char* text;
    bool file;
    bool directory;
  };
  const Case cases[] = {
      {"\\orvex\\doc\\notes.txt", true, false},
      {"\\ORVEX\\DOC", false, true},
      {"\\Orvex\\Doc\\Missing.txt", false, false},
      {"\\Orvex\\Missing\\Notes.Txt", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FileExists(c.text), c.file) << c.text;
    EXPECT_EQ(platform::DirectoryExists(c.text), c.directory) << c.text;
  }
}

TEST_F(DriveTest, SeedingCopiesWhatIsMissingAndNeverOverwrites) {
  TempDir template_dir("template");
  ASSERT_TRUE(template_dir.made());
  const std::string tmpl = template_dir.path();
  WriteFile(fs::path(tmpl) / "Doc/Notes.Txt", "shipped notes");
  WriteFile(fs::path(tmpl) / "Doc/Rules.vio", "shipped rules");
  WriteFile(fs::path(tmpl) / "Q7_Config/Deep/Inner.vio", "inner");
  WriteFile(fs::path(tmpl) / "Q7_LOG/.keep", "");
  // The operator's own copy, in a folder of another letter case.
  WriteFile(fs::path(root_) / "ORVEX/DOC/notes.txt", "operator's notes");

  // 0 means nothing failed: every missing item was copied and every existing one kept.
  EXPECT_EQ(platform::SeedDriveRoot(tmpl), 0);
  EXPECT_EQ(ReadFile(fs::path(root_) / "ORVEX/DOC/notes.txt"), "operator's notes");
  // The template's spelling of the file is not added beside the operator's lowercase copy.
  EXPECT_FALSE(fs::exists(fs::path(root_) / "ORVEX/DOC/Notes.Txt"));
  EXPECT_FALSE(fs::exists(fs::path(root_) / "Orvex"));  // no second tree beside ORVEX
  EXPECT_EQ(ReadFile(fs::path(root_) / "ORVEX/DOC/Rules.vio"), "shipped rules");
  EXPECT_EQ(ReadFile(fs::path(root_) / "ORVEX/Q7_Config/Deep/Inner.vio"), "inner");
  EXPECT_TRUE(fs::is_directory(fs::path(root_) / "ORVEX/Q7_LOG"));
  // An empty template folder arrives as a folder, but the .keep file inside it is not copied.
  EXPECT_FALSE(fs::exists(fs::path(root_) / "ORVEX/Q7_LOG/.keep"));

  // Seeding again changes nothing the operator edited.
  WriteFile(fs::path(root_) / "ORVEX/DOC/Rules.vio", "edited");
  // A second run also returns 0, and the loop below checks that no ".seeding" entry is left
  // anywhere in the root.
  EXPECT_EQ(platform::SeedDriveRoot(tmpl), 0);
  EXPECT_EQ(ReadFile(fs::path(root_) / "ORVEX/DOC/Rules.vio"), "edited");
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_EQ(entry.path().string().find(".seeding"), std::string::npos) << entry.path();
}

TEST_F(DriveTest, SeedingCreatesTheRootAndReportsWhatItCouldNotCopy) {
  TempDir template_dir("template");
  ASSERT_TRUE(template_dir.made());
  const std::string tmpl = template_dir.path();
  WriteFile(fs::path(tmpl) / "Doc/Notes.Txt", "notes");
  WriteFile(fs::path(tmpl) / "Q7_Config/Auxi.vio", "auxi");
  std::string nested = root_ + "/not/yet/there";
  // Points the root at folders that do not exist yet, so seeding must create them.
  platform::SetDriveRoot(nested);
  // A file of the operator's stands where a template folder belongs.
  WriteFile(fs::path(nested) / "Orvex/Doc", "in the way");

  // The file standing where the Doc folder belongs is the one failure counted. It is left as it
  // was, and the other template items are still copied.
  EXPECT_EQ(platform::SeedDriveRoot(tmpl), 1);
  EXPECT_EQ(ReadFile(fs::path(nested) / "Orvex/Doc"), "in the way");
  EXPECT_EQ(ReadFile(fs::path(nested) / "Orvex/Q7_Config/Auxi.vio"), "auxi");  // the rest still comes

  // An empty template path and a missing template directory each count as one failure.
  EXPECT_EQ(platform::SeedDriveRoot(""), 1);
  EXPECT_EQ(platform::SeedDriveRoot(root_ + "/no-template"), 1);
}

TEST(TemplateDirTest, SettingWinsElseTheBuiltInTree) {
  TempDir template_dir("template");
  ASSERT_TRUE(template_dir.made());
  const std::string tmpl = template_dir.path();
  {
    ScopedEnv setting("TAVO_ORVEX_TEMPLATE", tmpl.c_str());
    EXPECT_EQ(platform::TemplateDir(), tmpl);
  }
  {
    ScopedEnv setting("TAVO_ORVEX_TEMPLATE", (tmpl + "/misspelt").c_str());
    EXPECT_EQ(platform::TemplateDir(), "");  // no silent fall-back
  }
  {
    ScopedEnv setting("TAVO_ORVEX_TEMPLATE", nullptr);
    // With no setting, the built-in tree must be found, and it must hold a Doc folder.
    std::string found = platform::TemplateDir();
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::is_directory(fs::path(found) / "Doc")) << found;
  }
}

TEST_F(DriveTest, TextFileReadsCrLfLikeLf) {
  struct Case {
    std::string content;
    int buffer_size;
    std::vector<std::string> lines;
  };
  // Each row gives the file content, the buffer size for ReadLine, and the lines expected.
  const Case cases[] = {
      {"a\r\nb\n", 64, {"a\n", "b\n"}},
      {"a\rb\r\n", 64, {"a\rb\n"}},                         // a lone CR stays
      {"last line\r\nno end", 64, {"last line\n", "no end"}},
      {"abcdef\r\n", 4, {"abc", "def", "\n"}},              // CRLF across a buffer boundary
      {"\r\n\r\n", 64, {"\n", "\n"}},
      {"", 64, {}},
  };
  for (const Case& c : cases) {
    std::string path = root_ + "/text.vio";
    WriteFile(path, c.content);
    platform::TextFile file;
    ASSERT_TRUE(file.Open(path));
    std::vector<std::string> lines;
    // ReadLine keeps at most buffer_size - 1 characters plus a NUL. With 4 bytes, "abcdef\r\n"
    // comes back as "abc", "def", "\n": the CRLF split across reads still becomes one "\n".
    std::vector<char> buffer(static_cast<size_t>(c.buffer_size));
    while (file.ReadLine(buffer.data(), c.buffer_size)) lines.emplace_back(buffer.data());
    EXPECT_EQ(lines, c.lines) << c.content;
    // After the last line, Eof is set, Error is not, and Close succeeds.
    EXPECT_TRUE(file.Eof());
    EXPECT_FALSE(file.Error());
    EXPECT_TRUE(file.Close());
  }
  platform::TextFile missing;
  // Opening a missing file fails and leaves the object closed.
  EXPECT_FALSE(missing.Open(root_ + "/missing.vio"));
  EXPECT_FALSE(missing.IsOpen());
}

}  // namespace
