// Fixed values of the run-control command language: token kinds, the keyword
// ids the handler acts on, and the reply texts. Run control and operators
// match on these texts, so they stay exactly as they are, "Unkonwn" included.
#pragma once

#include <cstdint>

namespace zelt {

// Kind of a token in the token list of a ZeltCommand.
enum TokenKind : int {
  kKeyword = 1,
  kNumber = 2,
  kNegativeNumber = 3,
  kRangeLow = 4,
  kRangeHigh = 5,
  kNegativeRangeLow = 6,
  kNegativeRangeHigh = 7,
  kOpenParenthesis = 8,
  kCloseParenthesis = 9,
  kFraction = 10,
};

// Keyword ids with a meaning of their own.
inline constexpr int kScriptId = 2000;  // "L2Script": tokenising stops after it
inline constexpr int kScriptIdFirst = 2000;
inline constexpr int kScriptIdLast = 2999;
inline constexpr int kIgnoreBriskId = 3050;   // "TrgMgr_Ignore_Brisk"
inline constexpr int kIncludeBriskId = 3055;  // "TrgMgr_Include_Brisk"

// Room for one token: the longest word is 31 characters, plus its terminator.
inline constexpr int kTokenRoom = 32;

// Run-control commands are a few hundred characters. A longer text, or one of
// more tokens, is refused with a Bad reply naming the limit, before it costs the
// one thread that handles every peer's commands time and memory.
inline constexpr int kMaxCommandLength = 65536;
inline constexpr int kMaxTokens = 4096;

// Largest token value; longer digit strings saturate here.
inline constexpr std::uint32_t kValueMax = 4294967295u;

// Messages that stand alone.
inline constexpr char kNoCommand[] = "<No ZELT Command found after Command ID>";
inline constexpr char kNoStartKeyword[] = "<ZELT Command does not start with known Keyword>";

// Followed by the limit in decimal and kLimitEnd.
inline constexpr char kCommandTooLong[] = "<ZELT Command longer than the Limit of ";
inline constexpr char kLimitCharacters[] = " Characters>";

// Messages that are followed by kAtChar, a character position and kInCommand.
inline constexpr char kMissingSpace[] = "<Missing Space After Number";
inline constexpr char kNoValueBeforePoint[] =
    "<Expected Explicit Positive Value Before Decimal Point";
inline constexpr char kBeforeMinus[] = "<Unexpected Syntax Before Minus Sign";
inline constexpr char kBeforePlus[] = "<Unexpected Syntax Before Plus Sign";
inline constexpr char kBeforeOpen[] = "<Unexpected Syntax Before Open Parenthesis";
inline constexpr char kBeforeClose[] = "<Unexpected Syntax Before Close Parenthesis";
inline constexpr char kNoLowerBound[] = "<Expected Integer Value for Lower Bound in Range";
inline constexpr char kKeywordIllegal[] = "<Keyword Illegal at Start of Command";
inline constexpr char kTokenAfterCommand[] = "<Unexpected Token after Command";
// Followed by the limit in decimal, then kAtChar...
inline constexpr char kTooManyTokens[] = "<More Tokens than the Limit of ";
// These two carry the word: kWordOpen, the word, kWordClose.
inline constexpr char kBeforeKeyword[] = "<Unexpected Syntax before Keyword";
inline constexpr char kUnknownKeyword[] = "<Unkonwn Keyword";
inline constexpr char kWordOpen[] = " [";
inline constexpr char kWordClose[] = "]";
inline constexpr char kAtChar[] = " at Char #";
inline constexpr char kInCommand[] = " in Command String>";

// Trigger-manager answers and lines.
inline constexpr char kSetIgnoreBrisk[] = "<TrgMgr Set Ignore Brisk>";
inline constexpr char kSetIncludeBrisk[] = "<TrgMgr Set Include Brisk>";
inline constexpr char kDone[] = "<Done>";
// Followed by the id in decimal and kNotImplementedEnd.
inline constexpr char kNotImplemented[] = "<TrgMgr Command Not implemented ID =";
inline constexpr char kNotImplementedEnd[] = ">";

}  // namespace zelt
