/*
 * Turns the words of one "vme" shell command into changes and actions on the single Direct VME
 * Access object. VmeShellCommand refuses extra or missing words for each verb, then hands "set" to
 * Set, "show" to Show, and "read", "write" and "exec" to the object's own Read, Write and Execute.
 * Set checks the value against the rule for its name: number text through IsNumberText, the
 * adaptor through ParseAdaptor, and radio-group or check-box words through the Choice tables. On
 * success it echoes the new value with ShowLine. Each Choice table serves both ways: Pick reads a
 * typed word, and NameOf gives the word back for display.
 */
#include "vme/vme_shell.h"

#include <strings.h>

#include <cctype>
#include <ostream>

#include "vme/vme_access.h"

const char kVmeShellUsage[] =
    "vme set NAME VALUE | vme show | vme read | vme write | vme exec FILE"
    "   (NAME: address data repeat adaptor space size privilege cycle method"
    " invert readback details progress format)";

namespace {

// One typed word and the DirectVmeValues constant it selects; a table's order is the order Words
// lists and the order Pick tries.
struct Choice {
  const char* word;
  int value;
};

// The choices of the dialog's radio groups and check boxes, as typed.
const Choice kSpaces[] = {{"A32", DirectVmeValues::kA32}, {"A24", DirectVmeValues::kA24},
                          {"A16", DirectVmeValues::kA16}, {"DPM", DirectVmeValues::kDpm}};
const Choice kSizes[] = {
    {"D32", DirectVmeValues::kD32}, {"D16", DirectVmeValues::kD16}, {"D8", DirectVmeValues::kD8}};
const Choice kPrivileges[] = {{"Supervisory", DirectVmeValues::kSupervisory},
                              {"Non-Privileged", DirectVmeValues::kNonPrivileged}};
// "Block Transfer" is a disabled button of the dialog: not offered.
const Choice kCycles[] = {{"Program", DirectVmeValues::kProgram},
                          {"Data", DirectVmeValues::kData}};
const Choice kMethods[] = {{"API", DirectVmeValues::kBit3Api},
                           {"MemMap", DirectVmeValues::kMemMap}};
const Choice kFormats[] = {{"Dec", DirectVmeValues::kDec}, {"Hex", DirectVmeValues::kHex},
                           {"Bin", DirectVmeValues::kBin}};
// Check boxes are stored as 0 or 1; any other stored value shows as "?" through NameOf.
const Choice kSwitch[] = {{"off", 0}, {"on", 1}};

// The match ignores letter case and the first entry found wins, so "d16" selects kD16. On no
// match, value is left untouched, so a refused set keeps the field as it was.
template <std::size_t N>
bool Pick(const Choice (&choices)[N], const std::string& word, int& value) {
  for (const Choice& c : choices) {
    if (strcasecmp(c.word, word.c_str()) == 0) {
      value = c.value;
      return true;
    }
  }
  return false;
}

template <std::size_t N>
const char* NameOf(const Choice (&choices)[N], int value) {
  for (const Choice& c : choices) {
    if (c.value == value) return c.word;
  }
  return "?";
}

// Joins the table's words with "|", e.g. kSizes gives "D32|D16|D8", for refusal messages.
template <std::size_t N>
std::string Words(const Choice (&choices)[N]) {
  std::string words;
  for (const Choice& c : choices) words += (words.empty() ? "" : "|") + std::string(c.word);
  return words;
}

// Drops leading spaces only; text that is all spaces becomes empty.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The shown text of one value; empty name when unknown.
std::string ValueText(const std::string& name, const DirectVmeValues& v) {
  if (name == "address") return Trimmed(v.addressText);
  if (name == "data") return Trimmed(v.dataOutText);
  // "data-in", "file" and "status" can be shown but have no branch in Set, so "vme set" refuses
  // them as unknown.
  if (name == "data-in") return Trimmed(v.dataInText);
  if (name == "repeat") return Trimmed(v.repeatText);
  if (name == "adaptor") return std::to_string(v.adaptor);
  if (name == "space") return NameOf(kSpaces, v.space);
  if (name == "size") return NameOf(kSizes, v.size);
  if (name == "privilege") return NameOf(kPrivileges, v.privilege);
  if (name == "cycle") return NameOf(kCycles, v.cycle);
  if (name == "method") return NameOf(kMethods, v.method);
  if (name == "invert") return NameOf(kSwitch, v.invert);
  if (name == "readback") return NameOf(kSwitch, v.readAfterWrite);
  if (name == "details") return NameOf(kSwitch, v.showDetails);
  if (name == "progress") return NameOf(kSwitch, v.showProgress);
  if (name == "format") return NameOf(kFormats, v.format);
  if (name == "file") return v.commandFile;
  if (name == "status") return v.status;
  return {};
}

// Pads the name to a 10-character column, e.g. "size      D16"; the longest name, "privilege", has
// 9 characters, so none is cut.
void ShowLine(const std::string& name, const DirectVmeValues& v, std::ostream& out) {
  std::string label = name;
  label.resize(10, ' ');
  out << label << ValueText(name, v) << '\n';
}

int Show(DirectVmeAccess& access, std::ostream& out) {
  for (const char* name : {"address", "data", "data-in", "repeat", "adaptor", "space", "size",
                           "privilege", "cycle", "method", "invert", "readback", "details",
                           "progress", "format", "file", "status"}) {
    ShowLine(name, access.values(), out);
  }
  return 0;
}

// 0..7 written in decimal digits only.
bool ParseAdaptor(const std::string& text, int& adaptor) {
  // The length limit comes before stoi, so stoi never sees a long string. "07" is read as 7, and a
  // sign fails the digit check.
  if (text.empty() || text.size() > 2) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  adaptor = std::stoi(text);
  return adaptor <= DirectVmeValues::kMaxAdaptor;
}

int Refused(std::ostream& out, const std::string& text) {
  out << "vme: " << text << '\n';
  return 1;
}

std::string Lower(std::string word) {
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// True when text is a whole number in the system's notations (util/number.h)
// that fits 32 bits: every character is used. ParseNumber itself stops at the
// first stray character and reads "zz" as 0, so a typo would address 0.
bool IsNumberText(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c != ' ' && c != ',') s += c;
  }
  // The prefix is looked at before any sign, as ParseNumber does.
  std::size_t i = 0;
  unsigned base = 10;
  unsigned long long scale = 1;
  // A prefix needs at least three characters, so "0x" alone stays decimal and is then refused
  // because 'x' is not a decimal digit.
  if (s.size() > 2 && s[0] == '0') {
    switch (std::tolower(static_cast<unsigned char>(s[1]))) {
      case 'b': base = 2; i = 2; break;
      case 'x': base = 16; i = 2; break;
      case 'd': i = 2; break;
      case 'k': scale = 1000; i = 2; break;
      case 'm': scale = 1000000; i = 2; break;
      case 'g': scale = 1000000000; i = 2; break;
      default: break;
    }
  }
  // A sign is skipped and not applied, so "-1" passes. Nothing after the prefix or sign gives
  // false.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size()) return false;
  unsigned long long value = 0;
  for (; i < s.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(s[i]));
    // Letters map to 10..35 and anything else to 99, so each character must be a digit of the
    // chosen base.
    const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                           : c >= 'a' && c <= 'z' ? static_cast<unsigned>(c - 'a' + 10)
                                                  : 99u;
    if (digit >= base) return false;
    value = value * base + digit;
    // Checked after every digit, with the scale applied, so value stays within 32 bits and the
    // next multiply cannot overflow 64 bits. For example, "0k5" gives 5 * 1000 = 5000, which is
    // kept, while "0g5" gives 5000000000, which is refused.
    if (value * scale > 0xFFFFFFFFull) return false;
  }
  return true;
}

template <std::size_t N>
int SetChoice(const Choice (&choices)[N], const std::string& name, const std::string& word,
              int& field, std::ostream& out) {
  if (!Pick(choices, word, field)) return Refused(out, name + " must be one of " + Words(choices));
  return 0;
}

int Set(DirectVmeAccess& access, const std::string& name, const std::string& value,
        std::ostream& out) {
  DirectVmeValues& v = access.values();
  int status = 0;
  // The text is stored as typed. ReadControls' status becomes the result, and ShowValues
  // redisplays whether or not ReadControls succeeded.
  if (name == "address" || name == "data" || name == "repeat") {
    if (!IsNumberText(value)) {
      return Refused(out, "<" + value + "> is not a number for " + name +
                              " (32 bits: 100, 0x1f, 0b101, 0k5 ...)");
    }
    // Typed into the box; shown as the dialog formats it.
    (name == "address" ? v.addressText : name == "data" ? v.dataOutText : v.repeatText) = value;
    status = access.ReadControls();
    access.ShowValues();
  } else if (name == "adaptor") {
    int adaptor = 0;
    if (!ParseAdaptor(value, adaptor)) {
      return Refused(out, "adaptor must be a number from 0 to " +
                              std::to_string(DirectVmeValues::kMaxAdaptor));
    }
    // Stored directly; status stays 0, so the new value is echoed.
    v.adaptor = adaptor;
  } else if (name == "space") {
    status = SetChoice(kSpaces, name, value, v.space, out);
  } else if (name == "size") {
    status = SetChoice(kSizes, name, value, v.size, out);
  } else if (name == "privilege") {
    status = SetChoice(kPrivileges, name, value, v.privilege, out);
  } else if (name == "cycle") {
    status = SetChoice(kCycles, name, value, v.cycle, out);
  } else if (name == "method") {
    status = SetChoice(kMethods, name, value, v.method, out);
  } else if (name == "invert") {
    status = SetChoice(kSwitch, name, value, v.invert, out);
  } else if (name == "readback") {
    status = SetChoice(kSwitch, name, value, v.readAfterWrite, out);
  } else if (name == "details") {
    status = SetChoice(kSwitch, name, value, v.showDetails, out);
  } else if (name == "progress") {
    status = SetChoice(kSwitch, name, value, v.showProgress, out);
  } else if (name == "format") {
    // Format is applied through SetFormat rather than a field, and a bad word returns at once with
    // nothing echoed.
    int format = 0;
    if (SetChoice(kFormats, name, value, format, out) != 0) return 1;
    access.SetFormat(format);
  } else {
    return Refused(out, "unknown value <" + name + ">; usage: " + kVmeShellUsage);
  }
  // The echo uses the table's spelling, so "vme set size d16" shows "D16".
  if (status == 0) ShowLine(name, v, out);
  return status;
}

}  // namespace

int VmeShellCommand(const std::vector<std::string>& args, std::ostream& out) {
  DirectVmeAccess& access = TheDirectVmeAccess();
  // Verbs and names match in any letter case; values keep theirs (file names).
  const std::string verb = args.size() > 1 ? Lower(args[1]) : "";
  // Words beyond what a verb takes are refused, never passed over: "vme
  // write 5" must not write whatever data was set before.
  struct Verb {
    const char* word;
    std::size_t words;
  };
  // words is the full count including "vme" and the verb. "vme exec a b" has 4 words, more than 3,
  // and is refused naming "b".
  for (const Verb& v : {Verb{"set", 4}, Verb{"show", 2}, Verb{"read", 2}, Verb{"write", 2},
                        Verb{"exec", 3}}) {
    if (verb == v.word && args.size() > v.words) {
      return Refused(out, "<" + args[v.words] + "> is not expected after \"vme " + v.word +
                              "\"; usage: " + kVmeShellUsage);
    }
  }
  // Only the name is lowered; the value keeps its case, and Pick ignores case anyway.
  if (verb == "set" && args.size() == 4) return Set(access, Lower(args[2]), args[3], out);
  if (verb == "show" && args.size() == 2) return Show(access, out);
  if (verb == "read" && args.size() == 2) return access.Read();
  if (verb == "write" && args.size() == 2) return access.Write();
  if (verb == "exec" && args.size() == 3) {
    // The file name stays in the values after Execute returns, so "vme show" lists it.
    access.values().commandFile = args[2];
    return access.Execute();
  }
  // Reached for an unknown verb or too few words, e.g. "vme set address" with no value.
  return Refused(out, std::string("usage: ") + kVmeShellUsage);
}
