// Layout of a log file record and of the log file name.
#pragma once

namespace output::log_format {

inline constexpr int kTextWidth = 106;     // positions 0..105: the line, blank padded
inline constexpr int kMarkerPos = 106;     // "%%" at 106..107
inline constexpr int kStampPos = 108;      // time stamp at 108..131
inline constexpr int kStampWidth = 24;
inline constexpr int kRecordWidth = 132;   // before the line end
inline constexpr int kRecordSize = 133;    // line end included
inline constexpr char kMarker[] = "%%";
inline constexpr char kContinuationTag[] = "_$";

inline constexpr char kDirectory[] = "\\ORVEX\\Q7_LOG\\";
inline constexpr char kPrefix[] = "Tavo_";
inline constexpr char kProgramVersion[] = "V1_0_F";
inline constexpr char kExtension[] = ".LOG";

// Flood control.
inline constexpr unsigned kFloodGapMs = 100;        // Normal: closer lines count
inline constexpr unsigned kFloodResumeGapMs = 1000; // Interrupted: closer lines prolong
inline constexpr unsigned kFloodCount = 5000;       // counted lines that interrupt

}  // namespace output::log_format
