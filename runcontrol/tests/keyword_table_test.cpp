/*
 * Tests KeywordTable and its TList base. They cover the parser's rows and their order, ASCII-only
 * case folding in lookups, refusal of duplicate keys with their error lines, and a tail-first walk
 * behind the last-found entry. They also cover DeleteAllEntries resetting the table and reporting
 * a count that disagrees with the links. BentTable reaches protected members to build states
 * AddEntry never makes. ScopedCapture gathers shown lines so tests can compare them.
 */
#include "runcontrol/keyword_table.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "output/show.h"
#include "runcontrol/zelt_parser.h"

namespace {

// A table whose insides a test may bend: raw appends that skip the duplicate
// check, and a count that disagrees with the links.
class BentTable : public KeywordTable {
 public:
  // Append skips the duplicate check and leaves the last-found entry as it was.
  void RawAppend(const std::string& key, int value) { Append(key, value); }
  // Setting TList's count_ makes it disagree with the actual number of linked entries.
  void SetCount(int count) { count_ = count; }
};

std::vector<std::pair<std::string, int>> Contents(const KeywordTable& table) {
  std::vector<std::pair<std::string, int>> rows;
  // Walks head to tail, so rows come out in insertion order.
  for (auto* e = table.First(); e != nullptr; e = KeywordTable::Next(e)) rows.emplace_back(e->key, e->value);
  return rows;
}

TEST(KeywordTable, ParserFillsAllRowsInOrder) {
  output::ScopedCapture cap;
  ZeltParser parser;
  const std::vector<std::pair<std::string, int>> expected = {
      {"Jorn_Configure", 10}, {"Jorn_Initialize", 15}, {"Brisk_Initialize", 16}, {"Init", 15},
      {"SCL_Initialize", 17}, {"Start_Run", 20}, {"Stop_Run", 25}, {"Begin_Block", 30},
      {"End_Block", 35}, {"Configure", 40}, {"Abort", 50}, {"Pause_Run", 60},
      {"Resume_Run", 65}, {"Jorn_Pause", 70}, {"Jorn_Resume", 75}, {"Begin_Store", 80},
      {"End_Store", 85}, {"Jorn_Expo_Group", 100}, {"Jorn_Spec_Trig", 200}, {"And_Or_List", 300},
      {"Geo_Sect_List", 310}, {"Expo_Group", 320}, {"L1_Qualifier", 330}, {"Obey_FE_Busy", 340},
      {"Obey_Correlated_Disable", 343}, {"Obey_DeCorrelated_Disable", 346},
      {"Obey_Individual_Disable", 348}, {"Auto_Disabled", 350}, {"Auto_Disable", 350},
      {"Re_Enable", 360}, {"Zelt_Enable", 370}, {"Prescale", 380}, {"Prescale_Ratio", 380},
      {"Prescale_Percent", 385}, {"Deallocate", 390}, {"Force_L2Reject", 395},
      {"Increment_LBN", 400}, {"Jorn_ReSynch_L2TS", 500}, {"Brisk_Ref_Set", 1000},
      {"EM_Et_Ref_Set", 1010}, {"HD_Veto_Ref_Set", 1020}, {"TOT_Et_Ref_Set", 1030},
      {"Large_Tile_Ref_Set", 1040}, {"Brisk_Count_Threshold", 1100}, {"EM_Et_Towers", 1110},
      {"TOT_Et_Towers", 1120}, {"Brisk_Energy_Threshold", 1200}, {"EM_Et", 1210},
      {"HD_Et", 1220}, {"TOT_Et", 1230}, {"Miss_Pt", 1240}, {"Brisk_Exclude", 1300},
      {"EM_Tower", 1310}, {"HD_Tower", 1320}, {"Ref_Set", 1400}, {"Comparator", 1500},
      {"Value", 1550}, {"TT_Eta", 1600}, {"TT_Phi", 1650}, {"L2Script", 2000},
      {"TrgMgr_Ignore_Brisk", 3050}, {"TrgMgr_Include_Brisk", 3055},
  };
  // Ids may repeat, as with Init and Jorn_Initialize at 15 or Prescale and Prescale_Ratio at 380;
  // only keys must differ.
  EXPECT_EQ(Contents(parser.Keywords()), expected);
  EXPECT_EQ(parser.Keywords().Count(), 62);
  EXPECT_TRUE(cap.Texts().empty());  // no row is a duplicate of another
}

TEST(KeywordTable, FindIgnoresAsciiCaseOnly) {
  output::ScopedCapture cap;
  ZeltParser parser;
  KeywordTable& table = parser.Keywords();
  struct Case {
    const char* text;
    int id;  // 0: not found
  } cases[] = {
      {"start_run", 20},   {"START_RUN", 20},  {"sTaRt_RuN", 20}, {"Auto_Disable", 350},
      {"Auto_Disabled", 350}, {"Init", 15},    {"Start_Ru", 0},   {"Start_Run_", 0},
      {"Start_Run ", 0},   {"", 0},            {"Start\xDFRun", 0}, {"\xC9M_Et", 0},
  };
  for (const Case& c : cases) {
    auto* entry = table.FindEntry(c.text);
    EXPECT_EQ(entry != nullptr ? entry->value : 0, c.id) << c.text;
  }
  EXPECT_EQ(table.FindEntry(nullptr), nullptr);
}

TEST(KeywordTable, AddRefusesDuplicateIgnoringCase) {
  output::ScopedCapture cap;
  KeywordTable table;
  EXPECT_EQ(table.AddEntry("Abort", 50), 0);
  // A key differing only in case is refused, the first value stays, and each refusal writes one
  // error line.
  EXPECT_EQ(table.AddEntry("ABORT", 51), 1);
  EXPECT_EQ(table.AddEntry("Pause_Run", 60), 0);
  EXPECT_EQ(table.AddEntry("abort", 52), 1);
  EXPECT_EQ(Contents(table), (std::vector<std::pair<std::string, int>>{{"Abort", 50}, {"Pause_Run", 60}}));
  EXPECT_EQ(cap.Texts(), (std::vector<std::string>{"B$ Internal Error/TList::AddEntry: Key already exists",
                                                   "B$ Internal Error/TList::AddEntry: Key already exists"}));
}

// Two entries with one key (only possible by bypassing AddEntry) show which
// one a lookup reaches: the walk starts at the tail, and the last entry found
// or added answers first.
TEST(KeywordTable, LookupWalksFromTailAndPrefersLastFound) {
  output::ScopedCapture cap;
  BentTable table;
  table.RawAppend("Value", 1);
  table.RawAppend("Other", 2);
  table.RawAppend("VALUE", 3);
  // RawAppend never sets last-found, so the walk from the tail reaches the value 3 entry first.
  EXPECT_EQ(table.FindEntry("value")->value, 3);  // the walk starts at the tail

  BentTable found;
  found.RawAppend("Value", 1);
  // This hit makes the value 1 entry the last-found one.
  EXPECT_EQ(found.FindEntry("Value")->value, 1);
  found.RawAppend("VALUE", 3);
  // The last-found entry is checked before any walk, so the newer tail entry is not reached.
  EXPECT_EQ(found.FindEntry("value")->value, 1);  // the last found answers before the walk
  EXPECT_EQ(found.FindEntry("Missing"), nullptr);
  EXPECT_EQ(found.FindEntry("value")->value, 1);  // a miss leaves it alone

  BentTable added;
  added.AddEntry("Abort", 1);
  added.RawAppend("ABORT", 3);
  // AddEntry sets last-found, but RawAppend does not.
  EXPECT_EQ(added.FindEntry("abort")->value, 1);  // the last added counts as found
}

TEST(KeywordTable, DeleteAllEntriesEmptiesAndForgetsLastFound) {
  output::ScopedCapture cap;
  KeywordTable table;
  table.AddEntry("Abort", 50);
  ASSERT_NE(table.FindEntry("abort"), nullptr);
  table.DeleteAllEntries();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.First(), nullptr);
  EXPECT_EQ(table.Last(), nullptr);
  EXPECT_EQ(table.FindEntry("abort"), nullptr);  // no stale cache
  EXPECT_EQ(table.AddEntry("Abort", 51), 0);
  EXPECT_EQ(table.FindEntry("ABORT")->value, 51);
  table.DeleteAllEntries();  // empty again: nothing to report
  table.DeleteAllEntries();
  EXPECT_TRUE(cap.Texts().empty());
}

TEST(KeywordTable, DeleteAllEntriesReportsCountDisagreeingWithLinks) {
  struct Case {
    int entries;
    int count;
    std::vector<std::string> lines;
  } cases[] = {
      {3, 3, {}},
      {3, 5, {"B$ Internal Error/TList::DeleteAllEntries: not enough Entries in linked list"}},
      {3, 1, {"B$ Internal Error/TList::DeleteAllEntries: too many Entries in linked list"}},
      {2, 0, {"B$ Internal Error/TList::DeleteAllEntries: too many Entries in linked list"}},
      {2, -4, {"B$ Internal Error/TList::DeleteAllEntries: too many Entries in linked list"}},
  };
  for (const Case& c : cases) {
    output::ScopedCapture cap;
    BentTable table;
    for (int i = 0; i < c.entries; ++i) table.RawAppend("K" + std::to_string(i), i);
    table.SetCount(c.count);
    // Even when it reports, DeleteAllEntries still unlinks every entry and zeroes the count.
    table.DeleteAllEntries();
    EXPECT_EQ(cap.Texts(), c.lines) << c.entries << " entries, count " << c.count;
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.First(), nullptr);
    EXPECT_EQ(table.Last(), nullptr);
    // Adding "K0" would be refused if any old entry survived.
    EXPECT_EQ(table.AddEntry("K0", 7), 0);  // usable again
    EXPECT_EQ(table.Count(), 1);
  }
}

TEST(TList, AppendsAtTailWithLinksBothWays) {
  output::ScopedCapture cap;
  TList<int, std::string> list;
  // std::string(i, 'x') is i letters, so key 3 gets "xxx".
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(list.AddEntry(i, std::string(i, 'x')), 0);
  std::vector<int> forward, backward;
  for (auto* e = list.First(); e; e = decltype(list)::Next(e)) forward.push_back(e->key);
  for (auto* e = list.Last(); e; e = decltype(list)::Prev(e)) backward.push_back(e->key);
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.Last()->value, "xxx");
  EXPECT_EQ(list.AddEntry(1, "dup"), 0);  // only the keyword table refuses duplicates
  EXPECT_EQ(list.Count(), 4);
}

}  // namespace
