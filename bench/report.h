// What one run of the harness reports: one line per result on standard
// output as it comes (key=value fields, the format the test of the harness
// checks), and at the end the same results as the markdown tables of
// docs/PERFORMANCE.md.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/machine_state.h"
#include "bench/stats.h"

namespace bench {

struct Machine {
  std::string cpu;
  int cores = 0;
  std::string kernel;
  std::string compiler;
  std::string build;
};
// This machine and this program's build.
Machine ThisMachine();

struct RoundTripRow {
  MachineState state;
  std::size_t body;
  std::string via;
  RoundTripSummary summary;
};

struct IdleRow {
  MachineState state;
  std::string via;
  RoundTripSummary summary;
};

struct StreamRow {
  MachineState state;
  std::size_t body;
  std::string via;
  StreamTotal total;
};

// peers 0: the raw TCP round trip of 64 B measured in the same rounds.
struct StationRow {
  MachineState state;
  std::string console;
  int peers;
  RoundTripSummary summary;
  double commands_per_second = 0;
};

// Not thread safe: the main thread adds and writes.
class Report {
 public:
  explicit Report(std::FILE* out) : out_(out) {}

  void Header(bool quick, const Machine& machine, int idle_gap_ms);
  void Add(const RoundTripRow& row);
  void Add(const IdleRow& row);
  void Add(const StreamRow& row);
  void Add(const StationRow& row);
  // The ratio lines of what was added for one comparison (after its rows).
  void RoundTripRatios(MachineState state, std::size_t body);
  void IdleRatios(MachineState state);
  void StreamRatios(MachineState state, std::size_t body);
  void StationRatios(MachineState state, const std::string& console);
  void Note(const std::string& text);
  void Error(const std::string& text);
  // The closing line.
  void Done(double seconds);

  int errors() const { return errors_; }
  // The tables of everything added, as markdown.
  std::string Markdown() const;

 private:
  const RoundTripRow* FindRoundTrip(MachineState state, std::size_t body, const std::string& via) const;
  const IdleRow* FindIdle(MachineState state, const std::string& via) const;
  const StreamRow* FindStream(MachineState state, std::size_t body, const std::string& via) const;
  const StationRow* FindStation(MachineState state, const std::string& console, int peers) const;
  void Line(const std::string& text);

  std::FILE* out_;
  bool quick_ = false;
  int idle_gap_ms_ = 0;
  Machine machine_;
  int errors_ = 0;
  std::vector<std::string> notes_;
  std::vector<RoundTripRow> round_trips_;
  std::vector<IdleRow> idles_;
  std::vector<StreamRow> streams_;
  std::vector<StationRow> stations_;
};

// "64 B", "1 KiB", "64 KiB", "1 MiB".
std::string SizeName(std::size_t bytes);

}  // namespace bench
