// Layout of a log file record and of the log file name.
#pragma once

namespace output::log_format {

inline constexpr int kTextWidth = 106;     // positions 0..105: the line, blank padded
inline constexpr int kMarkerPos = 106;     // "%%" at 106..107
inline constexpr int kStampPos = 108;      // time stamp at 108..131
inline constexpr int kStampWidth = 24;
inline constexpr int kRecordWidth = 132;   // before the line end
inline constexpr int kRecordSize = 133;    // line end included
inline constexpr char kLineEnd = '\n';      // at 132; a copy from a Windows disk has "\r\n"
inline constexpr char kMarker[] = "%%";
inline constexpr char kContinuationTag[] = "_$";  // a record that goes on with the line before
inline constexpr int kTagWidth = 2;

// The name: kDirectory, kPrefix, the date of opening as kDateWidth digits
// (YYYYMMDD), kDateEnd, kProgramVersion, kExtension, kVersionSeparator and
// the version number (1..99), as in "Tavo_20011211_V1_0_F.LOG;2".
inline constexpr char kDirectory[] = "\\ORVEX\\Q7_LOG\\";
inline constexpr char kPrefix[] = "Tavo_";
inline constexpr int kDateWidth = 8;
inline constexpr char kDateEnd[] = "_";
inline constexpr char kProgramVersion[] = "V1_0_F";
inline constexpr char kExtension[] = ".LOG";
inline constexpr char kVersionSeparator = ';';

// Flood control.
inline constexpr unsigned kFloodGapMs = 100;        // Normal: closer lines count
inline constexpr unsigned kFloodResumeGapMs = 1000; // Interrupted: closer lines prolong
inline constexpr unsigned kFloodCount = 5000;       // counted lines that interrupt
// While interrupted, a record of the lines skipped so far is written at least
// this often, and the log resumes at the latest this long after it stopped
// (interrupted again if the flood goes on): a peer that keeps lines coming
// within a second of each other cannot silence the log for good.
inline constexpr unsigned kFloodNoteMs = 10000;
inline constexpr unsigned kFloodLongestMs = 60000;

}  // namespace output::log_format
