// The station's log file as tests read it: records of a fixed layout, each
// checked as it is read, their texts given back without the padding.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include "output/log_format.h"

namespace test_support {

// The texts of the records in bytes (a log file's content), the blanks of
// the padding cut. Checks, as expectations of the calling test, that bytes
// hold whole records only and that each has its marker, an English time
// stamp and its line end.
inline std::vector<std::string> LogRecordTexts(const std::string& bytes) {
  namespace lf = output::log_format;
  static const std::regex stamp(
      R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d\.\d{3})");
  EXPECT_EQ(bytes.size() % lf::kRecordSize, 0u);
  std::vector<std::string> texts;
  for (std::size_t at = 0; at + lf::kRecordSize <= bytes.size(); at += lf::kRecordSize) {
    const std::string record = bytes.substr(at, lf::kRecordSize);
    EXPECT_EQ(record.substr(lf::kMarkerPos, 2), lf::kMarker) << record;
    EXPECT_TRUE(std::regex_match(record.substr(lf::kStampPos, lf::kStampWidth), stamp)) << record;
    EXPECT_EQ(record[lf::kRecordWidth], '\n') << record;
    std::string text = record.substr(0, lf::kTextWidth);
    text.erase(text.find_last_not_of(' ') + 1);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace test_support
