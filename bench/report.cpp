/*
 * Keeps every result added, prints each as one flushed key=value line the moment it arrives, and
 * can later rebuild all of them as markdown tables. Each Add stores its row in the vector for its
 * kind, and the Find helpers look rows up by machine state, body, via, console or peer count. The
 * Ratios methods and Markdown compare the "teq" row against the "raw" and "zmq" rows of the same
 * state and shape. Header must come first, since the idle lines and Markdown read the gap and
 * machine it stores.
 */
#include "bench/report.h"

#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace bench {

namespace {

#ifndef TAVO_BENCH_BUILD_TYPE
// Used when the build defines no build type of its own.
#define TAVO_BENCH_BUILD_TYPE "unknown"
#endif

// The order here is the column order of every table; Markdown's ratio values index 0 as as-is and
// 1 as spinning by this array.
const MachineState kStates[] = {MachineState::kAsIs, MachineState::kSpinning};
// The via keys rows are matched on; their order is the row order inside each body group of the
// tables.
const char* const kVias[] = {"teq", "raw", "zmq"};

// The format must take exactly one double; output past 63 characters is cut by snprintf.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Microseconds as the tables show them: one decimal below 1000.
std::string Us(double us) { return Format(us < 1000 ? "%.1f" : "%.0f", us); }
std::string RatioText(double ratio) { return ratio > 0 ? Format("%.2f", ratio) : "–"; }
// Rounds to a whole number, e.g. 12345.6 gives "12346".
std::string Count(double value) { return Format("%.0f", value); }

// A via with no title here passes through unchanged.
std::string ViaTitle(const std::string& via) {
  if (via == "teq") return "TEQ";
  if (via == "raw") return "raw TCP";
  if (via == "zmq") return "ZeroMQ";
  return via;
}

// Quotes a field value that holds blanks.
std::string Field(const std::string& value) {
  // Only a space triggers the quotes, so a kernel such as "Linux" plus its release is written
  // quoted and stays one field.
  return value.find(' ') == std::string::npos ? value : "\"" + value + "\"";
}

// Strips spaces and tabs at both ends; an empty or all-blank string gives "". "  Xeon \t" gives
// "Xeon".
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

}  // namespace

// Picks the largest unit that divides exactly: 2048 gives "2 KiB", 1048576 gives "1 MiB", while
// 1536 is no whole KiB and gives "1536 B"; 0 gives "0 B".
std::string SizeName(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " B";
}

// The CPU is the first "model name" line of /proc/cpuinfo; with no such file or line it stays
// "unknown".
Machine ThisMachine() {
  Machine m;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // rfind at position 0 is a prefix test: the line must start with "model name".
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
      m.cpu = Trimmed(line.substr(line.find(':') + 1));
      break;
    }
  }
  if (m.cpu.empty()) m.cpu = "unknown";
  // hardware_concurrency returns 0 when the count cannot be known, so cores may be 0.
  m.cores = static_cast<int>(std::thread::hardware_concurrency());
  utsname name{};
  // The kernel is the system name and release joined by a space, or "unknown" when uname fails.
  m.kernel = ::uname(&name) == 0 ? std::string(name.sysname) + " " + name.release : "unknown";
#if defined(__clang__)
  m.compiler = std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  m.compiler = std::string("GCC ") + __VERSION__;
#else
  m.compiler = "unknown";
#endif
  // Trimmed so compiler version strings carry no blanks at either end into the header line or the
  // markdown.
  m.compiler = Trimmed(m.compiler);
  m.build = TAVO_BENCH_BUILD_TYPE;
  return m;
}

// Flushing after every line makes each result visible as it comes, even when out_ is a pipe or a
// file.
void Report::Line(const std::string& text) {
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

// Stores what later output needs: idle lines and Markdown print idle_gap_ms_, and Markdown's first
// line is built from machine_.
void Report::Header(bool quick, const Machine& machine, int idle_gap_ms) {
  quick_ = quick;
  machine_ = machine;
  idle_gap_ms_ = idle_gap_ms;
  Line(std::string("tavo-bench mode=") + (quick ? "quick" : "full"));
  Line("machine cpu=" + Field(machine.cpu) + " cores=" + std::to_string(machine.cores) +
       " kernel=" + Field(machine.kernel) + " compiler=" + Field(machine.compiler) + " build=" +
       Field(machine.build));
}

// The row is kept before printing; a second row with the same state, body and via is stored too,
// but the Find helpers only ever return the first.
void Report::Add(const RoundTripRow& row) {
  round_trips_.push_back(row);
  const RoundTripSummary& s = row.summary;
  Line(std::string("rt state=") + StateName(row.state) + " body=" + std::to_string(row.body) +
       " via=" + row.via + " n=" + std::to_string(s.n) + " median_us=" + Format("%.2f", s.median_us) +
       " p99_us=" + Format("%.2f", s.p99_us) + " p999_us=" + Format("%.2f", s.p999_us) +
       " max_us=" + Format("%.2f", s.max_us));
}

// gap_ms comes from Header, not from the row, so it is 0 if Header was never called.
void Report::Add(const IdleRow& row) {
  idles_.push_back(row);
  const RoundTripSummary& s = row.summary;
  Line(std::string("idle state=") + StateName(row.state) + " gap_ms=" + std::to_string(idle_gap_ms_) +
       " via=" + row.via + " n=" + std::to_string(s.n) + " median_us=" + Format("%.2f", s.median_us) +
       " p90_us=" + Format("%.2f", s.p90_us) + " max_us=" + Format("%.2f", s.max_us));
}

// n is the number of messages; the three rates are computed by StreamTotal from the stored total.
void Report::Add(const StreamRow& row) {
  streams_.push_back(row);
  const StreamTotal& t = row.total;
  Line(std::string("stream state=") + StateName(row.state) + " body=" + std::to_string(row.body) +
       " via=" + row.via + " n=" + std::to_string(t.messages) + " msgs_per_s=" +
       Format("%.0f", t.MessagesPerSecond()) + " mb_per_s=" + Format("%.2f", t.MegabytesPerSecond()) +
       " ns_per_msg=" + Format("%.1f", t.NanosecondsPerMessage()));
}

// A row with 0 peers is the raw TCP reference and prints as station-ref with fixed via=raw body=64
// and no command rate.
void Report::Add(const StationRow& row) {
  stations_.push_back(row);
  const RoundTripSummary& s = row.summary;
  if (row.peers == 0) {
    Line(std::string("station-ref state=") + StateName(row.state) + " console=" + row.console +
         " via=raw body=64 n=" + std::to_string(s.n) + " median_us=" + Format("%.2f", s.median_us) +
         " p99_us=" + Format("%.2f", s.p99_us));
    return;
  }
  Line(std::string("station state=") + StateName(row.state) + " console=" + row.console +
       " peers=" + std::to_string(row.peers) + " n=" + std::to_string(s.n) + " median_us=" +
       Format("%.2f", s.median_us) + " p99_us=" + Format("%.2f", s.p99_us) +
       " cmds_per_s=" + Format("%.0f", row.commands_per_second));
}

// Linear scan over the rows in the order added; the first match wins.
const RoundTripRow* Report::FindRoundTrip(MachineState state, std::size_t body, const std::string& via) const {
  for (const auto& r : round_trips_)
    if (r.state == state && r.body == body && r.via == via) return &r;
  return nullptr;
}

const IdleRow* Report::FindIdle(MachineState state, const std::string& via) const {
  for (const auto& r : idles_)
    if (r.state == state && r.via == via) return &r;
  return nullptr;
}

const StreamRow* Report::FindStream(MachineState state, std::size_t body, const std::string& via) const {
  for (const auto& r : streams_)
    if (r.state == state && r.body == body && r.via == via) return &r;
  return nullptr;
}

const StationRow* Report::FindStation(MachineState state, const std::string& console, int peers) const {
  for (const auto& r : stations_)
    if (r.state == state && r.console == console && r.peers == peers) return &r;
  return nullptr;
}

// Prints nothing without a teq row; otherwise one line for the median and one for p99, each with a
// teq/raw and teq/zmq term only for the others that have a row, e.g. "ratio state=... shape=rt-64
// stat=median teq/raw=1.250".
void Report::RoundTripRatios(MachineState state, std::size_t body) {
  const RoundTripRow* teq = FindRoundTrip(state, body, "teq");
  if (teq == nullptr) return;
  for (const char* stat : {"median", "p99"}) {
    const bool median = std::string(stat) == "median";
    std::string line = std::string("ratio state=") + StateName(state) + " shape=rt-" + std::to_string(body) +
                       " stat=" + stat;
    for (const char* other : {"raw", "zmq"}) {
      const RoundTripRow* o = FindRoundTrip(state, body, other);
      if (o == nullptr) continue;
      const double r = median ? Ratio(teq->summary.median_us, o->summary.median_us)
                              : Ratio(teq->summary.p99_us, o->summary.p99_us);
      line += std::string(" teq/") + other + "=" + Format("%.3f", r);
    }
    Line(line);
  }
}

// Like RoundTripRatios, but idle rows have no body and only the median is compared.
void Report::IdleRatios(MachineState state) {
  const IdleRow* teq = FindIdle(state, "teq");
  if (teq == nullptr) return;
  std::string line = std::string("ratio state=") + StateName(state) + " shape=idle stat=median";
  for (const char* other : {"raw", "zmq"})
    if (const IdleRow* o = FindIdle(state, other))
      line += std::string(" teq/") + other + "=" + Format("%.3f", Ratio(teq->summary.median_us, o->summary.median_us));
  Line(line);
}

// Compares time per message rather than rate, so above 1 still means TEQ took longer.
void Report::StreamRatios(MachineState state, std::size_t body) {
  const StreamRow* teq = FindStream(state, body, "teq");
  if (teq == nullptr) return;
  std::string line = std::string("ratio state=") + StateName(state) + " shape=stream-" + std::to_string(body) +
                     " stat=ns_per_msg";
  for (const char* other : {"raw", "zmq"})
    if (const StreamRow* o = FindStream(state, body, other))
      line += std::string(" teq/") + other + "=" +
              Format("%.3f", Ratio(teq->total.NanosecondsPerMessage(), o->total.NanosecondsPerMessage()));
  Line(line);
}

// The reference is the row with 0 peers; every row of the same state and console with peers adds a
// stationN/raw term, in the order the rows were added.
void Report::StationRatios(MachineState state, const std::string& console) {
  const StationRow* raw = FindStation(state, console, 0);
  if (raw == nullptr) return;
  std::string line = std::string("ratio state=") + StateName(state) + " shape=station-" + console + " stat=median";
  for (const auto& r : stations_)
    if (r.state == state && r.console == console && r.peers > 0)
      line += " station" + std::to_string(r.peers) + "/raw=" +
              Format("%.3f", Ratio(r.summary.median_us, raw->summary.median_us));
  Line(line);
}

// Kept for the notes list that ends Markdown, besides the line printed now.
void Report::Note(const std::string& text) {
  notes_.push_back(text);
  Line("note " + text);
}

// Counted in errors_ and listed among the notes with an "error: " prefix.
void Report::Error(const std::string& text) {
  ++errors_;
  notes_.push_back("error: " + text);
  Line("error " + text);
}

void Report::Done(double seconds) {
  Line("done seconds=" + Format("%.1f", seconds) + " errors=" + std::to_string(errors_));
}

// Each section is written only when its kind has rows; body groups follow the order bodies were
// first added, vias follow kVias, and each state fills its own group of columns.
std::string Report::Markdown() const {
  std::string md;
  // Writes one table row as "| a | b |", one space either side of each cell.
  auto row = [&md](const std::vector<std::string>& cells) {
    md += "|";
    for (const auto& c : cells) md += " " + c + " |";
    md += "\n";
  };
  // Text columns are left-aligned and number columns right-aligned with "---:"; the two counts
  // together must equal the header's cell count, e.g. 2 + 7 for the 9 round-trip headers.
  auto rule = [&md](int text_columns, int number_columns) {
    md += "|";
    for (int i = 0; i < text_columns; ++i) md += "---|";
    for (int i = 0; i < number_columns; ++i) md += "---:|";
    md += "\n";
  };
  const std::string dash = "–";

  md += "Machine: " + machine_.cpu + ", " + std::to_string(machine_.cores) + " cores, " + machine_.kernel +
        ", " + machine_.compiler + ", " + machine_.build + " build.\n\n";
  md += "Machine states, each comparison run in both: **as-is** (the machine as it is) and **spinning** "
        "(a spinner process at nice 19 on each core, so that no core sits in deep idle).\n";

  // Round trips.
  std::vector<std::size_t> bodies;
  // Distinct bodies, in the order first added.
  for (const auto& r : round_trips_)
    if (std::find(bodies.begin(), bodies.end(), r.body) == bodies.end()) bodies.push_back(r.body);
  if (!bodies.empty()) {
    md += "\n## Round trips\n\n"
          "One request at a time, answered with a reply of the same size; the time from before the request "
          "is built to the reply's arrival in the sending thread, in µs. Percentiles are nearest-rank over every "
          "sample of every round (with fewer than 1000 samples p99.9 is the largest).\n\n";
    row({"body", "via", "n", "as-is median", "as-is p99", "as-is p99.9", "spinning median", "spinning p99",
         "spinning p99.9"});
    rule(2, 7);
    for (std::size_t body : bodies) {
      for (const char* via : kVias) {
        // The n cell starts as a dash; when both states have a row the spinning one writes it
        // last, so its n is the one shown.
        std::vector<std::string> cells{SizeName(body), ViaTitle(via), dash};
        bool any = false;
        for (MachineState state : kStates) {
          const RoundTripRow* r = FindRoundTrip(state, body, via);
          if (r != nullptr) {
            any = true;
            cells[2] = std::to_string(r->summary.n);
            cells.push_back(Us(r->summary.median_us));
            cells.push_back(Us(r->summary.p99_us));
            cells.push_back(Us(r->summary.p999_us));
          } else {
            // A state with no row still takes three dashes so the columns stay in line.
            cells.insert(cells.end(), {dash, dash, dash});
          }
        }
        // A via with no row in either state gets no table row.
        if (any) row(cells);
      }
    }
  }

  // Ratios.
  struct RatioLine {
    std::string what;
    // Entries stay 0 for any pair missing a row, which RatioText prints as a dash.
    double values[2][2];  // state, other (raw, zmq)
  };
  std::vector<RatioLine> ratios;
  // Each round-trip body gives two ratio lines, median then p99, even when no teq row exists; such
  // a line is all dashes.
  for (std::size_t body : bodies) {
    for (int stat = 0; stat < 2; ++stat) {
      RatioLine line{"round trip " + SizeName(body) + (stat == 0 ? ", median" : ", p99"), {{0, 0}, {0, 0}}};
      for (int s = 0; s < 2; ++s) {
        const RoundTripRow* teq = FindRoundTrip(kStates[s], body, "teq");
        for (int o = 0; o < 2; ++o) {
          const RoundTripRow* other = FindRoundTrip(kStates[s], body, o == 0 ? "raw" : "zmq");
          if (teq != nullptr && other != nullptr)
            line.values[s][o] = stat == 0 ? Ratio(teq->summary.median_us, other->summary.median_us)
                                          : Ratio(teq->summary.p99_us, other->summary.p99_us);
        }
      }
      ratios.push_back(line);
    }
  }
  if (!idles_.empty()) {
    // The label says 64 B as fixed text; it is not taken from the idle rows.
    RatioLine line{"round trip 64 B after " + std::to_string(idle_gap_ms_) + " ms idle, median", {{0, 0}, {0, 0}}};
    for (int s = 0; s < 2; ++s) {
      const IdleRow* teq = FindIdle(kStates[s], "teq");
      for (int o = 0; o < 2; ++o) {
        const IdleRow* other = FindIdle(kStates[s], o == 0 ? "raw" : "zmq");
        if (teq != nullptr && other != nullptr)
          line.values[s][o] = Ratio(teq->summary.median_us, other->summary.median_us);
      }
    }
    ratios.push_back(line);
  }
  // Distinct stream bodies in the order first added, shared by the ratio lines and the streaming
  // table.
  std::vector<std::size_t> stream_bodies;
  for (const auto& r : streams_)
    if (std::find(stream_bodies.begin(), stream_bodies.end(), r.body) == stream_bodies.end())
      stream_bodies.push_back(r.body);
  for (std::size_t body : stream_bodies) {
    RatioLine line{"streaming " + SizeName(body) + ", time per message", {{0, 0}, {0, 0}}};
    for (int s = 0; s < 2; ++s) {
      const StreamRow* teq = FindStream(kStates[s], body, "teq");
      for (int o = 0; o < 2; ++o) {
        const StreamRow* other = FindStream(kStates[s], body, o == 0 ? "raw" : "zmq");
        if (teq != nullptr && other != nullptr)
          line.values[s][o] = Ratio(teq->total.NanosecondsPerMessage(), other->total.NanosecondsPerMessage());
      }
    }
    ratios.push_back(line);
  }
  // Only ratio lines collected above are printed, one per comparison, as-is columns before
  // spinning ones.
  if (!ratios.empty()) {
    md += "\n## Ratios\n\n"
          "TEQ's time over the other's, each pair measured in the same rounds of this run and machine state: "
          "above 1, TEQ takes longer (for streaming, the time per message: the inverse of the rate ratio).\n\n";
    row({"comparison", "as-is TEQ/raw", "as-is TEQ/ZeroMQ", "spinning TEQ/raw", "spinning TEQ/ZeroMQ"});
    rule(1, 4);
    for (const auto& r : ratios)
      row({r.what, RatioText(r.values[0][0]), RatioText(r.values[0][1]), RatioText(r.values[1][0]),
           RatioText(r.values[1][1])});
  }

  // Idle gaps.
  if (!idles_.empty()) {
    md += "\n## Round trips after idle gaps\n\n"
          "64 B round trips, each after " + std::to_string(idle_gap_ms_) +
          " ms in which nothing was sent on any link; µs.\n\n";
    row({"via", "n", "as-is median", "as-is p90", "as-is max", "spinning median", "spinning p90", "spinning max"});
    rule(1, 7);
    for (const char* via : kVias) {
      // The n cell starts as a dash and, as in the round-trip table, ends up holding the last
      // state's n.
      std::vector<std::string> cells{ViaTitle(via), dash};
      bool any = false;
      for (MachineState state : kStates) {
        if (const IdleRow* r = FindIdle(state, via)) {
          any = true;
          cells[1] = std::to_string(r->summary.n);
          cells.insert(cells.end(), {Us(r->summary.median_us), Us(r->summary.p90_us), Us(r->summary.max_us)});
        } else {
          cells.insert(cells.end(), {dash, dash, dash});
        }
      }
      if (any) row(cells);
    }
  }

  // Streaming.
  if (!streams_.empty()) {
    md += "\n## Streaming\n\n"
          "One-way messages as fast as the sender is let write; from the sender's first write of a round to the "
          "receiver's count of the round's last message, added over the rounds. MB/s counts body bytes "
          "(10^6 bytes), no framing.\n\n";
    row({"body", "via", "messages", "as-is msg/s", "as-is MB/s", "spinning msg/s", "spinning MB/s"});
    rule(2, 5);
    for (std::size_t body : stream_bodies) {
      for (const char* via : kVias) {
        std::vector<std::string> cells{SizeName(body), ViaTitle(via), dash};
        bool any = false;
        for (MachineState state : kStates) {
          if (const StreamRow* r = FindStream(state, body, via)) {
            any = true;
            cells[2] = std::to_string(r->total.messages);
            // MB/s gets one decimal here, while the line printed by Add gives two.
            cells.insert(cells.end(), {Count(r->total.MessagesPerSecond()), Format("%.1f", r->total.MegabytesPerSecond())});
          } else {
            cells.insert(cells.end(), {dash, dash});
          }
        }
        if (any) row(cells);
      }
    }
  }

  // The station.
  if (!stations_.empty()) {
    // Consoles and nonzero peer counts are collected in first-seen order; every console is then
    // tried with every peer count, and combinations with no row in either state are skipped.
    std::vector<std::string> consoles;
    std::vector<int> peer_counts;
    for (const auto& r : stations_) {
      if (std::find(consoles.begin(), consoles.end(), r.console) == consoles.end()) consoles.push_back(r.console);
      if (r.peers > 0 && std::find(peer_counts.begin(), peer_counts.end(), r.peers) == peer_counts.end())
        peer_counts.push_back(r.peers);
    }
    md += "\n## The station's command path\n\n"
          "A real `tavo --headless` answering `<id> TrgMgr_Ignore_Brisk` from 1, 4 and 16 run-control peers at "
          "once, each sending its next command when the previous reply came; with no remote console, with a "
          "reading one, and with one that announced itself and never reads (made afresh for each round, its link "
          "filled before the round is timed: the station drops a viewer whose writes stay blocked). µs per command from before its send "
          "to its reply; commands/s over all peers; ÷ raw: the median over the median of a raw TCP 64 B round "
          "trip measured in the same rounds (the first row of each group).\n\n";
    row({"remote console", "peers", "n", "as-is median", "as-is p99", "as-is cmd/s", "as-is ÷ raw",
         "spinning median", "spinning p99", "spinning cmd/s", "spinning ÷ raw"});
    rule(2, 9);
    for (const auto& console : consoles) {
      // Row 0, the raw TCP reference, comes first in each console's group.
      std::vector<int> rows{0};
      rows.insert(rows.end(), peer_counts.begin(), peer_counts.end());
      for (int peers : rows) {
        std::vector<std::string> cells{console, peers == 0 ? "raw TCP 64 B" : std::to_string(peers), dash};
        bool any = false;
        for (MachineState state : kStates) {
          const StationRow* r = FindStation(state, console, peers);
          // The reference is looked up per state, so each ÷ raw divides by the raw median of that
          // same state.
          const StationRow* raw = FindStation(state, console, 0);
          if (r != nullptr) {
            any = true;
            cells[2] = std::to_string(r->summary.n);
            cells.push_back(Us(r->summary.median_us));
            cells.push_back(Us(r->summary.p99_us));
            // The reference row has no command rate and no ratio of its own, so both cells show
            // dashes; a missing reference also gives a dash ratio.
            cells.push_back(peers == 0 ? dash : Count(r->commands_per_second));
            cells.push_back(peers == 0 || raw == nullptr
                                ? dash
                                : RatioText(Ratio(r->summary.median_us, raw->summary.median_us)));
          } else {
            cells.insert(cells.end(), {dash, dash, dash, dash});
          }
        }
        if (any) row(cells);
      }
    }
  }

  // Notes and errors follow in the order they were added.
  if (!notes_.empty()) {
    md += "\n## Notes of this run\n\n";
    for (const auto& n : notes_) md += "- " + n + "\n";
  }
  return md;
}

}  // namespace bench
