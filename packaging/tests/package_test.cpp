// The Debian package made from this build tree (cpack, as scripts/package
// makes it, by the ctest fixture PackageBuild), unpacked with dpkg -x into a
// temporary root: what it holds, what
// it depends on, its service and maintainer scripts, its man pages, and the
// station and tools run from the unpacked layout against a temporary drive
// root, finding the template installed with them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "net/ports.h"
#include "testing/station_ports.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::ChildProcess;

namespace {

// Exit status and captured output lines of one child; Text joins the lines with a newline after
// each, so no lines give an empty string.
struct Result {
  int status;
  std::vector<std::string> lines;
  std::string Text() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }
};

// Runs a program to its end (bounded); -1 when it did not end in time.
Result RunProgram(const std::string& program, const std::vector<std::string>& args, int timeout_ms = 60000,
                  const ChildProcess::Environment& env = {}) {
  // The wait is bounded by timeout_ms; the lines read so far are returned even when the child did
  // not end.
  ChildProcess child(program, args, env);
  const int status = child.Wait(milliseconds(timeout_ms));
  return {status, child.Lines()};
}

// A shell command with its standard error in its output.
Result Shell(const std::string& command) { return RunProgram("/bin/sh", {"-c", "(" + command + ") 2>&1"}); }

// Searches PATH in order, as a shell would, and treats an empty entry as the current directory.
// Returns an empty string when PATH is unset or no entry has an executable of that name; callers
// use that empty string to skip a check.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Reads the whole file in binary mode, so the text is compared byte for byte.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on any run of whitespace, which is how the dpkg-deb and ldd listings below are cut into
// columns.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Installed paths are built as root_ + kPrefix + path below the prefix.
const std::string kPrefix = TAVO_INSTALL_PREFIX;
// Each of these must be in the package as an executable, and each one's libraries must lead to a
// Depends entry.
const std::vector<std::string> kPrograms = {"tavo", "teq-send", "tavo-console", "l1tcc-sim", "tavo-log"};

// The package, built once for all the tests and unpacked.
class PackageTest : public ::testing::Test {
 protected:
  // Runs once for the suite. Without dpkg-deb only skip_ is set, and each SetUp then skips. The
  // exit status of dpkg-deb -x is not checked here; SetUp asserts instead that the root exists.
  static void SetUpTestSuite() {
    if (FindProgram("dpkg-deb").empty()) {
      skip_ = "dpkg-deb not found: the package is not checked";
      return;
    }
    package_ = TAVO_TEST_PACKAGE;
    std::string pattern = (fs::temp_directory_path() / "tavo-package-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed. On failure dir_
    // stays empty, root_ is never set, and SetUp's directory assertion fails.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    root_ = dir_ + "/root";
    RunProgram(FindProgram("dpkg-deb"), {"-x", package_, root_});
  }
  // Removes the temporary tree only when it was made.
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(fs::is_regular_file(package_)) << "no package " << package_ << " (made by the test PackageBuild)";
    ASSERT_TRUE(fs::is_directory(root_));
  }

  // Installed path of a file below the prefix, in the unpacked root.
  static std::string Installed(const std::string& below_prefix) { return root_ + kPrefix + "/" + below_prefix; }

  // Static, so every test shares the one unpacked package.
  static std::string skip_, dir_, package_, root_;
};
std::string PackageTest::skip_, PackageTest::dir_, PackageTest::package_, PackageTest::root_;

TEST_F(PackageTest, ControlFieldsAndDependsComputedFromTheLibraries) {
  // dpkg-deb -f prints each asked-for field as "Name: value". The split at ": " fills the map
  // below.
  const Result fields = RunProgram(FindProgram("dpkg-deb"), {"-f", package_, "Package", "Architecture", "Depends"});
  ASSERT_EQ(fields.status, 0);
  std::map<std::string, std::string> field;
  for (const std::string& line : fields.lines) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) field[line.substr(0, colon)] = line.substr(colon + 2);
  }
  EXPECT_EQ(field["Package"], "tavo");
  EXPECT_NE(package_.find("/tavo_"), std::string::npos);
  // The file name holds the package name after a slash and ends with the architecture, for example
  // "/tavo_…_amd64.deb".
  EXPECT_NE(package_.find("_" + field["Architecture"] + ".deb"), std::string::npos);

  // Every package that holds a shared library the programs load is depended
  // on, with a version, as dpkg-shlibdeps writes it; adduser for postinst.
  const std::string depends = field["Depends"];
  EXPECT_NE(depends.find("adduser"), std::string::npos) << depends;
  // The libraries each program names itself (NEEDED), where the loader finds them.
  std::set<std::string> needed;
  for (const std::string& program : kPrograms) {
    const std::string path = Installed("bin/" + program);
    std::set<std::string> names;
    // Each NEEDED entry of readelf -d ends with the library name in brackets, which group 1 takes.
    for (const std::string& line : RunProgram(FindProgram("readelf"), {"-d", path}).lines) {
      std::smatch match;
      if (std::regex_search(line, match, std::regex("\\(NEEDED\\).*\\[(.*)\\]"))) names.insert(match[1]);
    }
    ASSERT_FALSE(names.empty()) << program;
    const Result loader = RunProgram("/usr/bin/ldd", {path});
    ASSERT_EQ(loader.status, 0) << program << ": " << loader.Text();
    for (const std::string& line : loader.lines) {
      const std::vector<std::string> words = Words(line);
      // An ldd line reads "name => path (address)", so words[2] is the resolved path. Only names
      // the program itself needs are kept, not the libraries those pull in.
      if (words.size() >= 3 && words[1] == "=>" && names.count(words[0]) != 0) needed.insert(words[2]);
    }
  }
  ASSERT_FALSE(needed.empty());
  for (const std::string& library : needed) {
    Result owner = RunProgram(FindProgram("dpkg-query"), {"-S", library});
    // When dpkg-query does not know the path as ldd printed it, the same file is asked for again
    // with its canonical path.
    if (owner.status != 0) owner = RunProgram(FindProgram("dpkg-query"), {"-S", fs::canonical(library).string()});
    ASSERT_EQ(owner.status, 0) << library << " belongs to no package";
    // The owner line starts with the package name, possibly followed by ":arch" or ", other":
    // cutting at the first ':' or ',' turns "libc6:amd64: /lib/…" into "libc6".
    const std::string package = owner.lines.at(0).substr(0, owner.lines[0].find_first_of(":,"));
    // '+' and '.' are escaped for the regex, so "libstdc++6" becomes "libstdc\+\+6".
    const std::string name = std::regex_replace(package, std::regex("[+.]"), "\\$&");
    // The package must start the field or follow ", ", and carry a "(>= version)" constraint.
    EXPECT_TRUE(std::regex_search(depends, std::regex("(^|, )" + name + " \\(>= [^)]+\\)")))
        << library << " of " << package << " is not in Depends: " << depends;
  }
}

TEST_F(PackageTest, HoldsTheProgramsTemplateServicePortsAndDissector) {
  const Result contents = RunProgram(FindProgram("dpkg-deb"), {"-c", package_});
  ASSERT_EQ(contents.status, 0);
  std::map<std::string, std::string> mode;  // path -> permissions column
  for (const std::string& line : contents.lines) {
    const std::vector<std::string> words = Words(line);
    // A listing line has mode, owner/group, size, date, time and path, so lines with fewer than
    // six words are not entries.
    if (words.size() < 6) continue;
    EXPECT_EQ(words[1], "root/root") << line;
    // The map goes from path to mode. A missing path reads back as "", so an absent file fails its
    // EXPECT instead of passing silently.
    mode[words.back()] = words[0];
  }
  // Paths in the listing start with "." before the absolute prefix.
  const std::string usr = "." + kPrefix + "/";
  for (const std::string& program : kPrograms) EXPECT_EQ(mode[usr + "bin/" + program], "-rwxr-xr-x") << program;
  for (const std::string& file : std::vector<std::string>{
           "share/tavo/Orvex/Doc/000_Tavo_Release_Notes.Txt", "share/tavo/Orvex/Doc/Syntax_Rules_Vme_IO.vio",
           "share/tavo/Orvex/Doc/Syntax_Rules_Self_Message.Msg",
           "share/tavo/Orvex/Q7_Config/Auxi_Pre_ReSynch_L2TS.vio",
           "share/tavo/Orvex/Q7_Config/Auxi_Post_ReSynch_L2TS.vio", "share/tavo/wireshark/teq.lua",
           std::string(TAVO_INSTALL_UNIT_DIR) + "/tavo.service", std::string(TAVO_INSTALL_SYSCTL_FILE)})
    EXPECT_EQ(mode[usr + file], "-rw-r--r--") << file;
  // Directories are listed with a trailing slash.
  for (const char* folder : {"Q7_LOG", "Q7_Cnx", "Q7_Jorn_Cnx", "Q7_Jorn_Rnd"})
    EXPECT_EQ(mode[usr + "share/tavo/Orvex/" + folder + "/"], "drwxr-xr-x") << folder;
  // No placeholder, test file or enabling link may be in the package.
  for (const auto& [path, permissions] : mode) {
    EXPECT_EQ(path.find(".keep"), std::string::npos) << path;
    EXPECT_EQ(path.find("_test"), std::string::npos) << path;
    // Installed, not enabled: nothing links the service into a target.
    EXPECT_EQ(path.find(".wants/"), std::string::npos) << path;
  }
}

// The unpacked station run as its service runs it: standard input at its end
// from the start, stopped by SIGTERM within the unit's stop time-out.
TEST_F(PackageTest, InstalledStationRunsAsTheServiceRunsItWithTemplateAndTools) {
  // The unit's TimeoutStopSec bounds the wait for the station's exit further down.
  const std::string unit = ReadFile(Installed(std::string(TAVO_INSTALL_UNIT_DIR) + "/tavo.service"));
  std::smatch stop_timeout;
  ASSERT_TRUE(std::regex_search(unit, stop_timeout, std::regex("\nTimeoutStopSec=([0-9]+)\n")));

  // A file only the installed template has: the drive root must get it, not
  // the source tree's copy the build also knows.
  const std::string marker = "Installed_Layout_Marker.Txt";
  // The marker is written into the unpacked template before the station starts, so it can only
  // reach the drive root by being copied from there.
  std::ofstream(Installed("share/tavo/Orvex/Doc/" + marker)) << "from the package\n";
  const std::string drive = dir_ + "/drive";

  // Ports of its own, as TAVO_PORT_OFFSET moves them.
  const int offset = test_support::FreeStationPortOffset();
  // FreeStationPortOffset returns 0 when it finds no free set of ports.
  ASSERT_NE(offset, 0) << "no free ports for a station";
  // An empty TAVO_ORVEX_TEMPLATE, DISPLAY and WAYLAND_DISPLAY keep the station from using them, as
  // under the service.
  ChildProcess station(Installed("bin/tavo"), {"--headless"},
                       {{"TAVO_DRIVE_ROOT", drive},
                        {"TAVO_ORVEX_TEMPLATE", ""},
                        {"TAVO_PORT_OFFSET", std::to_string(offset)},
                        {"TAVO_L1TCC_HOST", "localhost"},
                        {"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(station.started());
  station.CloseStdin();  // StandardInput=null: the station runs on at its end
  // The remote console starts first, then run control.
  const auto remote_line = station.WaitForLine("Server on local port #", milliseconds(20000));
  ASSERT_TRUE(remote_line) << "the installed station did not start its servers";
  const auto zelt_line = station.WaitForLine("Server on local port #", milliseconds(20000));
  ASSERT_TRUE(zelt_line);
  const int remote_port = std::stoi(remote_line->substr(remote_line->rfind('#') + 1));
  const int zelt_port = std::stoi(zelt_line->substr(zelt_line->rfind('#') + 1));
  ASSERT_EQ(zelt_port, net::kZeltPort + offset);
  ASSERT_EQ(remote_port, net::kRemoteConsolePort + offset);

  // The installed tools, against the installed station.
  ChildProcess viewer(Installed("bin/tavo-console"), {"127.0.0.1:" + std::to_string(remote_port)});
  // The first command's reply is compared in full: sequence number, status and the echoed command.
  const Result first = RunProgram(Installed("bin/teq-send"), {"127.0.0.1:" + std::to_string(zelt_port), "TrgMgr_Ignore_Brisk"}, 20000);
  EXPECT_EQ(first.status, 0) << first.Text();
  EXPECT_EQ(first.Text(), "000001 Ok   <TrgMgr Set Ignore Brisk><Done>\n");
  // The viewer announced itself meanwhile: the next command's lines reach it.
  bool seen = false;
  // The viewer's announcement may come after the first command, so the include command is resent
  // up to 20 times, waiting 500 ms each time, until a line shows up in the viewer.
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    RunProgram(Installed("bin/teq-send"), {"127.0.0.1:" + std::to_string(zelt_port), "TrgMgr_Include_Brisk"}, 20000);
    seen = viewer.WaitForLine("TrgMgr_Include_Brisk", milliseconds(500)).has_value();
  }
  EXPECT_TRUE(seen) << "the installed tavo-console showed no line of the installed station";
  // Port 0, so the simulator only has to start and listen, with no fixed port to clash with.
  ChildProcess l1tcc(Installed("bin/l1tcc-sim"), {"--port", "0"});
  EXPECT_TRUE(l1tcc.WaitForLine("l1tcc-sim: listening on port", milliseconds(10000)));

  station.Signal(SIGTERM);
  // TimeoutStopSec is in seconds and Wait takes milliseconds; the station must exit with status 0.
  EXPECT_EQ(station.Wait(milliseconds(1000 * std::stoi(stop_timeout[1]))), 0) << "not ended in the stop time-out";
  EXPECT_NE(std::find(station.Lines().begin(), station.Lines().end(), "I$LogFile Closed"), station.Lines().end())
      << "SIGTERM did not run the exit sequence";
  for (const std::string& line : station.Lines()) EXPECT_EQ(line.find("not seeded"), std::string::npos) << line;
  // The marker in the drive root shows the installed template was copied, not the source tree's.
  EXPECT_EQ(ReadFile(fs::path(drive) / "Orvex/Doc" / marker), "from the package\n");
  EXPECT_TRUE(fs::is_regular_file(fs::path(drive) / "Orvex/Q7_Config/Auxi_Pre_ReSynch_L2TS.vio"));
  bool log = false;
  for (const auto& entry : fs::directory_iterator(fs::path(drive) / "Orvex/Q7_LOG"))
    log = log || entry.path().filename().string().rfind("Tavo_", 0) == 0;
  EXPECT_TRUE(log) << "no log file in the drive root";

  // The installed log reader finds that log under the same drive root.
  const Result read = RunProgram(Installed("bin/tavo-log"), {"--no-stamp", "--grep", "Exit"}, 20000,
                                 {{"TAVO_DRIVE_ROOT", drive}});
  EXPECT_EQ(read.status, 0) << read.Text();
  EXPECT_NE(read.Text().find("I$-------------------- Exit -------------------\n"), std::string::npos) << read.Text();
}

TEST_F(PackageTest, ServiceUnitRunsAHeadlessStationAndVerifies) {
  const std::string unit = ReadFile(Installed(std::string(TAVO_INSTALL_UNIT_DIR) + "/tavo.service"));
  auto value = [&](const std::string& key) {
    std::smatch match;
    return std::regex_search(unit, match, std::regex("(^|\n)" + key + "=([^\n]*)")) ? match[2].str() : std::string("<none>");
  };
  const std::string exec = value("ExecStart");
  EXPECT_EQ(exec, kPrefix + "/bin/tavo --headless");
  EXPECT_EQ(value("StandardInput"), "null");
  EXPECT_EQ(value("User"), "tavo");
  EXPECT_EQ(value("StateDirectory"), "tavo");
  EXPECT_EQ(value("Environment"), "TAVO_DRIVE_ROOT=/var/lib/tavo");
  EXPECT_EQ(value("Restart"), "on-failure");
  EXPECT_EQ(value("KillSignal"), "SIGTERM");
  // The station pauses 2 s in its exit sequence: stopping waits well beyond.
  EXPECT_GE(std::stoi(value("TimeoutStopSec")), 10);

  const std::string analyze = FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze not found: the unit is not verified";
  // Verified as installed, its program taken from the unpacked root.
  const std::string copy = dir_ + "/verify/tavo.service";
  fs::create_directories(dir_ + "/verify");
  // ExecStart is pointed into the unpacked root so that verify finds the program at its path.
  std::ofstream(copy) << std::regex_replace(unit, std::regex("ExecStart=" + kPrefix + "/"),
                                            "ExecStart=" + root_ + kPrefix + "/");
  // Shell merges standard error into the output, so any warning from verify makes the text
  // non-empty.
  const Result verify = Shell("'" + analyze + "' --man=no verify '" + copy + "'");
  EXPECT_EQ(verify.status, 0) << verify.Text();
  EXPECT_EQ(verify.Text(), "") << "systemd-analyze verify";
}

TEST_F(PackageTest, SysctlFileReservesTheStationsPorts) {
  const std::string conf = ReadFile(Installed(TAVO_INSTALL_SYSCTL_FILE));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(conf, match, std::regex("(^|\n)net\\.ipv4\\.ip_local_reserved_ports = ([^\n]*)")));
  // The reserved ports are the level 1, run control and remote console ports, in that order,
  // separated by commas.
  EXPECT_EQ(match[2].str(), std::to_string(net::kLevel1Port) + "," + std::to_string(net::kZeltPort) + "," +
                                std::to_string(net::kRemoteConsolePort));
}

TEST_F(PackageTest, MaintainerScriptsParseAndNameTheInstalledSysctlFile) {
  const std::string control = dir_ + "/control";
  // dpkg-deb -e unpacks the control area, which holds the maintainer scripts.
  ASSERT_EQ(RunProgram(FindProgram("dpkg-deb"), {"-e", package_, control}).status, 0);
  for (const std::string script : {"postinst", "prerm", "postrm"}) {
    const std::string path = control + "/" + script;
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << script;
    EXPECT_EQ(info.st_mode & 0777, 0755u) << script;
    // sh -n parses a script without running it.
    const Result syntax = Shell("sh -n '" + path + "'");
    EXPECT_EQ(syntax.status, 0) << script << ": " << syntax.Text();
  }
  const std::string postinst = ReadFile(control + "/postinst");
  // postinst must name the sysctl file by its full installed path.
  EXPECT_NE(postinst.find("SYSCTL_FILE=\"" + kPrefix + "/" + TAVO_INSTALL_SYSCTL_FILE + "\""), std::string::npos);
  EXPECT_NE(postinst.find("adduser --system"), std::string::npos);
}

TEST_F(PackageTest, ManPagesRenderWithoutWarnings) {
  // TAVO_MAN_PAGES is a whitespace-separated list of page names; an empty list means the build had
  // no man pages.
  const std::vector<std::string> pages = Words(TAVO_MAN_PAGES);
  if (pages.empty()) GTEST_SKIP() << "built without scdoc: no man pages to check";
  if (FindProgram("groff").empty()) GTEST_SKIP() << "groff not found: the man pages are not rendered";
  for (const std::string& page : pages) {
    const std::string path = Installed("share/man/man1/" + page + ".gz");
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    // -ww turns on all warnings and -z throws away the output, so only warnings, merged in by
    // Shell, are left.
    const Result warnings = Shell("gzip -dc '" + path + "' | groff -man -Tutf8 -ww -z");
    EXPECT_EQ(warnings.Text(), "") << page;
    // Rendered as plain ASCII with no colour, overstriking or underlining, so each section heading
    // stands alone on its line.
    const Result text = Shell("gzip -dc '" + path + "' | groff -man -Tascii -P-cbou");
    ASSERT_EQ(text.status, 0) << page;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"})
      EXPECT_NE(text.Text().find(std::string("\n") + section + "\n"), std::string::npos) << page << ": " << section;
    // Dropping the section suffix, so "tavo.1" gives "tavo", which the NAME section must show as
    // "tavo - ".
    const std::string name = page.substr(0, page.rfind('.'));
    EXPECT_NE(text.Text().find(name + " - "), std::string::npos) << page;
  }
}

}  // namespace
