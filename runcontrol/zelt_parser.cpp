#include "runcontrol/zelt_parser.h"

#include <cstdint>

#include "util/number.h"
#include "output/show.h"
#include "runcontrol/zelt_language.h"

namespace {

struct KeywordRow {
  const char* keyword;
  int id;
};

// The general keywords of run control, in the order they are added. Some ids
// are shared by two spellings of one command.
constexpr KeywordRow kGeneralKeywords[] = {
    {"Jorn_Configure", 10},
    {"Jorn_Initialize", 15},
    {"Brisk_Initialize", 16},
    {"Init", 15},
    {"SCL_Initialize", 17},
    {"Start_Run", 20},
    {"Stop_Run", 25},
    {"Begin_Block", 30},
    {"End_Block", 35},
    {"Configure", 40},
    {"Abort", 50},
    {"Pause_Run", 60},
    {"Resume_Run", 65},
    {"Jorn_Pause", 70},
    {"Jorn_Resume", 75},
    {"Begin_Store", 80},
    {"End_Store", 85},
    {"Jorn_Expo_Group", 100},
    {"Jorn_Spec_Trig", 200},
    {"And_Or_List", 300},
    {"Geo_Sect_List", 310},
    {"Expo_Group", 320},
    {"L1_Qualifier", 330},
    {"Obey_FE_Busy", 340},
    {"Obey_Correlated_Disable", 343},
    {"Obey_DeCorrelated_Disable", 346},
    {"Obey_Individual_Disable", 348},
    {"Auto_Disabled", 350},
    {"Auto_Disable", 350},
    {"Re_Enable", 360},
    {"Zelt_Enable", 370},
    {"Prescale", 380},
    {"Prescale_Ratio", 380},
    {"Prescale_Percent", 385},
    {"Deallocate", 390},
    {"Force_L2Reject", 395},
    {"Increment_LBN", 400},
    {"Jorn_ReSynch_L2TS", 500},
    {"Brisk_Ref_Set", 1000},
    {"EM_Et_Ref_Set", 1010},
    {"HD_Veto_Ref_Set", 1020},
    {"TOT_Et_Ref_Set", 1030},
    {"Large_Tile_Ref_Set", 1040},
    {"Brisk_Count_Threshold", 1100},
    {"EM_Et_Towers", 1110},
    {"TOT_Et_Towers", 1120},
    {"Brisk_Energy_Threshold", 1200},
    {"EM_Et", 1210},
    {"HD_Et", 1220},
    {"TOT_Et", 1230},
    {"Miss_Pt", 1240},
    {"Brisk_Exclude", 1300},
    {"EM_Tower", 1310},
    {"HD_Tower", 1320},
    {"Ref_Set", 1400},
    {"Comparator", 1500},
    {"Value", 1550},
    {"TT_Eta", 1600},
    {"TT_Phi", 1650},
    {"L2Script", zelt::kScriptId},
};

// The trigger-manager keywords, added after the general ones.
constexpr KeywordRow kTrgMgrKeywords[] = {
    {"TrgMgr_Ignore_Brisk", zelt::kIgnoreBriskId},
    {"TrgMgr_Include_Brisk", zelt::kIncludeBriskId},
};

// What the signs, points and colons read so far make of the next digits.
enum class Pending { kNone, kPlus, kMinus, kRangeHigh, kNegativeRangeHigh, kFraction };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(const char* word) {
  for (; *word != '\0'; ++word) {
    if (!IsDigit(*word)) return false;
  }
  return true;
}

// The digits as an unsigned decimal number; beyond 32 bits it stays at the
// largest 32-bit value.
std::uint32_t ReadDecimal(const char* digits) {
  std::uint64_t value = 0;
  for (; *digits != '\0'; ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(*digits - '0');
    if (value > zelt::kValueMax) return zelt::kValueMax;
  }
  return static_cast<std::uint32_t>(value);
}

int NumberKind(Pending pending) {
  switch (pending) {
    case Pending::kMinus: return zelt::kNegativeNumber;
    case Pending::kRangeHigh: return zelt::kRangeHigh;
    case Pending::kNegativeRangeHigh: return zelt::kNegativeRangeHigh;
    case Pending::kFraction: return zelt::kFraction;
    case Pending::kNone:
    case Pending::kPlus: break;
  }
  return zelt::kNumber;
}

int LastKind(TokenList& tokens) {
  return tokens.Last() != nullptr ? tokens.Last()->key.kind : 0;
}

std::string WithWord(const char* message, const char* word) {
  return std::string(message) + zelt::kWordOpen + word + zelt::kWordClose;
}

}  // namespace

ZeltParser::ZeltParser() {
  for (const KeywordRow& row : kGeneralKeywords) keywords_.AddEntry(row.keyword, row.id);
  for (const KeywordRow& row : kTrgMgrKeywords) keywords_.AddEntry(row.keyword, row.id);
}

int ZeltParser::Refuse(ZeltCommand& command, const std::string& message) {
  ShowError(message);
  command.SetReply(message.c_str());
  return 1;
}

std::string ZeltParser::AtChar(const std::string& message, int position) {
  return message + zelt::kAtChar + FormatSigned(position) + zelt::kInCommand;
}

int ZeltParser::Tokenize(ZeltCommand& command) {
  TokenList& tokens = command.Tokens();
  char word[zelt::kTokenRoom];

  // The command must start with a keyword.
  command.NextToken(word);
  if (word[0] == '\0') return Refuse(command, zelt::kNoCommand);
  if (keywords_.FindEntry(word) == nullptr) return Refuse(command, zelt::kNoStartKeyword);

  Pending pending = Pending::kNone;
  for (; word[0] != '\0'; command.NextToken(word)) {
    const int position = command.TokenPosition();
    auto refuse_here = [&](const std::string& message) {
      return Refuse(command, AtChar(message, position));
    };
    if (tokens.Count() >= zelt::kMaxTokens) {
      return refuse_here(zelt::kTooManyTokens + FormatSigned(zelt::kMaxTokens));
    }

    if (IsDigit(word[0])) {
      if (!AllDigits(word)) return refuse_here(zelt::kMissingSpace);
      tokens.AddEntry({position, NumberKind(pending)}, ReadDecimal(word));
      pending = Pending::kNone;
      continue;
    }

    switch (word[0]) {
      case '.':
        // A fraction needs a plain number in front of it; what is pending
        // does not matter.
        if (LastKind(tokens) != zelt::kNumber) return refuse_here(zelt::kNoValueBeforePoint);
        pending = Pending::kFraction;
        continue;
      case '-':
        if (pending == Pending::kPlus) return refuse_here(zelt::kBeforeMinus);
        pending = (pending == Pending::kRangeHigh) ? Pending::kNegativeRangeHigh : Pending::kMinus;
        continue;
      case '+':
        if (pending == Pending::kMinus || pending == Pending::kNegativeRangeHigh) {
          return refuse_here(zelt::kBeforePlus);
        }
        if (pending != Pending::kRangeHigh) pending = Pending::kPlus;
        continue;
      case '(':
        if (pending != Pending::kNone) return refuse_here(zelt::kBeforeOpen);
        tokens.AddEntry({position, zelt::kOpenParenthesis}, 0);
        continue;
      case ')':
        if (pending != Pending::kNone) return refuse_here(zelt::kBeforeClose);
        tokens.AddEntry({position, zelt::kCloseParenthesis}, 0);
        continue;
      case ':': {
        // The number in front becomes the lower bound in place.
        TokenList::Entry* last = tokens.Last();
        if (last == nullptr ||
            (last->key.kind != zelt::kNumber && last->key.kind != zelt::kNegativeNumber)) {
          return refuse_here(zelt::kNoLowerBound);
        }
        last->key.kind =
            (last->key.kind == zelt::kNumber) ? zelt::kRangeLow : zelt::kNegativeRangeLow;
        pending = Pending::kRangeHigh;
        continue;
      }
      default:
        break;
    }

    // Any other word must be a keyword with nothing pending.
    if (pending != Pending::kNone) return refuse_here(WithWord(zelt::kBeforeKeyword, word));
    KeywordTable::Entry* keyword = keywords_.FindEntry(word);
    if (keyword == nullptr) return refuse_here(WithWord(zelt::kUnknownKeyword, word));
    tokens.AddEntry({position, zelt::kKeyword}, static_cast<std::uint32_t>(keyword->value));
    // A script command carries free text after its keyword.
    if (keyword->value == zelt::kScriptId) return 0;
  }
  return 0;
}

int ZeltParser::Parse(ZeltCommand& command) {
  int result = Tokenize(command);
  if (result != 0) return result;

  TokenList& tokens = command.Tokens();
  TokenList::Entry* first = tokens.First();
  if (first == nullptr) return Refuse(command, zelt::kNoCommand);  // Tokenize never leaves this
  const int id = static_cast<int>(first->value);
  if (id >= zelt::kScriptIdFirst && id <= zelt::kScriptIdLast) return 0;

  // The action is recorded before the checks, so a refused command also
  // leaves it in the list; it is never executed.
  command.Actions().AddEntry(ActionRecord{id}, 0);

  // Messages point at the token after the keyword, or at the keyword itself
  // when it stands alone.
  TokenList::Entry* second = TokenList::Next(first);
  const int position = (second != nullptr ? second : tokens.Last())->key.position;
  if (id != zelt::kIgnoreBriskId && id != zelt::kIncludeBriskId) {
    return Refuse(command, AtChar(zelt::kKeywordIllegal, position));
  }
  if (second != nullptr) return Refuse(command, AtChar(zelt::kTokenAfterCommand, position));
  return 0;
}
