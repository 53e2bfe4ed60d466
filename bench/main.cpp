// tavo-bench: TEQ beside raw TCP and ZeroMQ on the loopback interface, and
// the station's own command path, in one run.
//
//   tavo-bench [--quick] [--only SHAPES] [--sizes BYTES] [--via NAMES]
//              [--states NAMES] [--peers COUNTS] [--console NAMES]
//              [--rounds N] [--markdown FILE] [--samples DIR] [--tavo PATH]
//
// Every comparison runs its contenders interleaved, in rounds (A B C A B C
// ...), so that what the machine does meanwhile falls on all of them alike;
// each comparison runs in both machine states (as it is, and with a spinner
// of the lowest priority on each core). Ratios are formed only between
// figures of the same comparison and state. Results go to standard output
// as one line each (see report.h); --markdown writes the tables of
// docs/PERFORMANCE.md, --samples the 64 B round-trip distributions for the
// plot. Exit 0, 1 when a contender failed, 64 for a usage error.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/contenders.h"
#include "bench/machine_state.h"
#include "bench/report.h"
#include "bench/station_peers.h"
#include "bench/stats.h"
#include "teq/general.h"

namespace bench {
namespace {

constexpr int kUsageExit = 64;
// Each idle-gap round trip is preceded by a sleep this long. Its count, in milliseconds, also goes
// into the report header.
constexpr auto kIdleGap = std::chrono::milliseconds(100);
constexpr std::size_t kSmallBody = 64;  // the idle-gap round trips, the station's reference, the plot

// How much of everything one run does.
struct Counts {
  int rounds;              // of every comparison
  int round_trips;         // per contender and body, after the warm-up
  int round_trips_large;   // the same for 1 MiB
  int warm_up;             // round trips per contender before a comparison
  int warm_up_large;
  int lead_in;             // untimed round trips at the start of each round
  int idle_gaps;
  std::uint64_t stream_small;  // 64 B messages per contender
  std::uint64_t stream_large;  // 1 KiB messages per contender
  int station_commands;    // per peer count and machine state
  int station_warm_up;
};

// Fields are in declaration order. kFull spreads 10000 round trips over 10 rounds, 1000 per round;
// kQuick spreads 200 over 2 rounds, 100 per round.
constexpr Counts kFull{10, 10000, 10000, 1000, 100, 10, 50, 1000000, 200000, 10000, 1000};
constexpr Counts kQuick{2, 200, 20, 20, 4, 2, 5, 20000, 5000, 200, 50};

// What the arguments chose. Each list defaults to everything, and an option replaces its list
// wholesale rather than adding to it.
struct Plan {
  bool quick = false;
  std::set<std::string> shapes{"rt", "idle", "stream", "station"};
  std::vector<std::size_t> sizes{64, 1024, 64 * 1024, 1024 * 1024};
  std::vector<std::string> vias{"teq", "raw", "zmq"};
  std::vector<MachineState> states{MachineState::kAsIs, MachineState::kSpinning};
  std::vector<int> peers{1, 4, 16};
  std::vector<ConsoleViewer> consoles{ConsoleViewer::kNone, ConsoleViewer::kReading, ConsoleViewer::kStalled};
  int rounds = 0;  // 0: the mode's own
  std::string markdown;
  std::string samples;
  std::string tavo;
};

void Usage() {
  std::fprintf(stderr,
               "usage: tavo-bench [--quick] [--only rt,idle,stream,station] [--sizes 64,1024,...]\n"
               "                  [--via teq,raw,zmq] [--states as-is,spinning] [--peers 1,4,16]\n"
               "                  [--console none,reading,stalled] [--rounds N] [--markdown FILE]\n"
               "                  [--samples DIR] [--tavo PATH]\n");
}

// Empty items are dropped, so "64,,1024" gives two items and "," gives none.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// Only plain decimal digits pass, so signs, spaces and fractions are refused. "0" parses but is
// refused because it is not positive.
bool ParseCount(const std::string& text, long long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoll(text);
  return *value > 0;
}

// Fills plan from the arguments; false (after the usage text) when one is wrong.
bool ParseArguments(int argc, char** argv, Plan* plan) {
  // Returns false so that each check can return fail(...) directly, after printing the reason and
  // the usage text.
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "tavo-bench: %s\n", why.c_str());
    Usage();
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--quick") {
      plan->quick = true;
      continue;
    }
    // Exits at once with status 0, so options after --help are never examined.
    if (option == "--help" || option == "-h") {
      Usage();
      std::exit(0);
    }
    // Every other option takes the next argument as its value, and i is moved past it.
    if (i + 1 >= argc) return fail(option + " needs a value");
    const std::string value = argv[++i];
    const std::vector<std::string> items = SplitList(value);
    if (option == "--only") {
      plan->shapes.clear();
      for (const auto& s : items) {
        if (s != "rt" && s != "idle" && s != "stream" && s != "station") return fail("no shape " + s);
        plan->shapes.insert(s);
      }
    } else if (option == "--sizes") {
      plan->sizes.clear();
      for (const auto& s : items) {
        long long bytes = 0;
        // The size must be 1 to kMaxBody, that is 1 to 1048576 bytes.
        if (!ParseCount(s, &bytes) || static_cast<std::size_t>(bytes) > kMaxBody)
          return fail("a body size is 1 to " + std::to_string(kMaxBody) + " bytes: " + s);
        plan->sizes.push_back(static_cast<std::size_t>(bytes));
      }
    } else if (option == "--via") {
      plan->vias.clear();
      for (const auto& s : items) {
        if (s != "teq" && s != "raw" && s != "zmq") return fail("no contender " + s);
        plan->vias.push_back(s);
      }
    } else if (option == "--states") {
      plan->states.clear();
      for (const auto& s : items) {
        if (s == "as-is") plan->states.push_back(MachineState::kAsIs);
        else if (s == "spinning") plan->states.push_back(MachineState::kSpinning);
        else return fail("no machine state " + s);
      }
    } else if (option == "--peers") {
      plan->peers.clear();
      for (const auto& s : items) {
        long long count = 0;
        // ParseCount already refuses 0, so only the upper bound of 64 needs checking here.
        if (!ParseCount(s, &count) || count > 64) return fail("peers are 1 to 64: " + s);
        plan->peers.push_back(static_cast<int>(count));
      }
    } else if (option == "--console") {
      plan->consoles.clear();
      for (const auto& s : items) {
        if (s == "none") plan->consoles.push_back(ConsoleViewer::kNone);
        else if (s == "reading") plan->consoles.push_back(ConsoleViewer::kReading);
        else if (s == "stalled") plan->consoles.push_back(ConsoleViewer::kStalled);
        else return fail("no console viewer " + s);
      }
    } else if (option == "--rounds") {
      long long rounds = 0;
      // --rounds takes its whole value as one count, so "3,4" fails ParseCount.
      if (!ParseCount(value, &rounds) || rounds > 1000) return fail("rounds are 1 to 1000");
      plan->rounds = static_cast<int>(rounds);
    } else if (option == "--markdown") {
      plan->markdown = value;
    } else if (option == "--samples") {
      plan->samples = value;
    } else if (option == "--tavo") {
      plan->tavo = value;
    } else {
      return fail("unknown option " + option);
    }
    // A value that splits into no items, such as ",", is refused for the list options. The three
    // path options take their value whole and may be empty.
    if (items.empty() && option != "--markdown" && option != "--samples" && option != "--tavo")
      return fail(option + " needs a value");
  }
  if (plan->states.empty() || plan->shapes.empty()) return fail("nothing to run");
  return true;
}

// The station beside this program in the build tree (build/bench/tavo-bench,
// build/Tavo/tavo).
std::string DefaultStation() {
  // /proc/self/exe names this executable. Two parents up from build/bench/tavo-bench is build,
  // which gives build/Tavo/tavo. If reading the link fails, the path is empty and the result is
  // the relative Tavo/tavo.
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path().parent_path() / "Tavo" / "tavo").string();
}

// Up to ceil(total / rounds) per round, at least 1.
int PerRound(long long total, int rounds) { return static_cast<int>(std::max<long long>(1, (total + rounds - 1) / rounds)); }

// The spinners while a comparison runs in the spinning state; none otherwise.
std::unique_ptr<Spinners> Enter(MachineState state, Report& report) {
  // The caller keeps the result in a local, so the spinners live exactly as long as the
  // measurements of one state.
  if (state != MachineState::kSpinning) return nullptr;
  auto spinners = std::make_unique<Spinners>();
  // A shortfall is reported as an error, which makes the exit status 1, but the comparison still
  // runs with the spinners that did start.
  if (spinners->count() < UsableCores().size())
    report.Error("only " + std::to_string(spinners->count()) + " of " + std::to_string(UsableCores().size()) +
                 " spinners started");
  return spinners;
}

// alive turns false on a contender's first failure. After that, every later comparison skips it
// and it gets no row.
template <class Contender>
struct Entry {
  std::unique_ptr<Contender> contender;
  bool alive = true;
};

template <class Contender>
using Factory = std::unique_ptr<Contender> (*)(std::string*);

template <class Contender>
std::vector<Entry<Contender>> MakeContenders(const Plan& plan, Factory<Contender> teq, Factory<Contender> raw,
                                             Factory<Contender> zmq, Report& report) {
  // Contenders keep the order of --via, which is the order they take turns in each round. One that
  // cannot be set up is reported and left out.
  std::vector<Entry<Contender>> made;
  for (const auto& via : plan.vias) {
    std::string error;
    auto c = via == "teq" ? teq(&error) : via == "raw" ? raw(&error) : zmq(&error);
    if (c == nullptr) {
      report.Error(error);
      continue;
    }
    made.push_back({std::move(c), true});
  }
  return made;
}

// Times count round trips of body bytes into *samples (untimed when null).
bool TimeRoundTrips(Entry<RoundTripper>& e, std::size_t body, int count, Samples* samples, Report& report) {
  // Only the RoundTrip call lies between the two clock reads. A contender that was already dead
  // runs no loop, and the function returns false.
  for (int i = 0; i < count && e.alive; ++i) {
    const Clock::time_point start = Clock::now();
    const bool ok = e.contender->RoundTrip(body);
    const Clock::time_point end = Clock::now();
    if (!ok) {
      report.Error(e.contender->error());
      e.alive = false;
      return false;
    }
    if (samples != nullptr) samples->Add(end - start);
  }
  return e.alive;
}

// The distribution of one contender's round trips for the plot: each
// sample in µs beside the fraction of samples at or below it.
void WriteDistribution(const std::string& dir, const std::string& name, const Samples& samples) {
  // Directory errors are ignored. If the file cannot be opened, the writes below go nowhere
  // without a report.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::ofstream out(std::filesystem::path(dir) / name);
  const std::vector<std::int64_t> sorted = samples.Sorted();
  out << "# us fraction\n";
  // The division by 1000 turns the sorted integer samples into µs. With 4 samples, the fractions
  // are 0.25, 0.5, 0.75 and 1.
  for (std::size_t i = 0; i < sorted.size(); ++i)
    out << static_cast<double>(sorted[i]) / 1000.0 << ' '
        << static_cast<double>(i + 1) / static_cast<double>(sorted.size()) << '\n';
}

void RunRoundTrips(const Plan& plan, const Counts& counts, std::vector<Entry<RoundTripper>>& contenders,
                   Report& report) {
  for (std::size_t body : plan.sizes) {
    // Sizes are capped at kMaxBody when parsed, so only a 1 MiB body counts as large.
    const bool large = body >= kMaxBody;
    // A full run gives 10000 / 10 = 1000 per round; a quick run at 1 MiB gives 20 / 2 = 10.
    const int per_round = PerRound(large ? counts.round_trips_large : counts.round_trips, counts.rounds);
    for (MachineState state : plan.states) {
      const auto spinners = Enter(state, report);
      std::map<std::string, Samples> samples;
      // The warm-up is untimed and happens once per state, after the spinners have started.
      for (auto& e : contenders) TimeRoundTrips(e, body, large ? counts.warm_up_large : counts.warm_up, nullptr, report);
      for (int round = 0; round < counts.rounds; ++round) {
        for (auto& e : contenders) {
          // The lead-in round trips are untimed. If a contender dies during them, its timed part
          // of the round is skipped.
          if (!TimeRoundTrips(e, body, counts.lead_in, nullptr, report)) continue;
          // The map is keyed by contender name, and operator[] creates an empty Samples on first
          // use.
          TimeRoundTrips(e, body, per_round, &samples[e.contender->name()], report);
        }
      }
      // A contender that died during the state gets no row, even if it had timed some round trips
      // first.
      for (auto& e : contenders) {
        if (!e.alive) continue;
        const Samples& s = samples[e.contender->name()];
        report.Add(RoundTripRow{state, body, e.contender->name(), Summarize(s)});
        if (body == kSmallBody && !plan.samples.empty())
          WriteDistribution(plan.samples, std::string("rt-64-") + StateName(state) + "-" + e.contender->name() + ".dat", s);
      }
      report.RoundTripRatios(state, body);
    }
  }
}

void RunIdleGaps(const Plan& plan, const Counts& counts, std::vector<Entry<RoundTripper>>& contenders,
                 Report& report) {
  for (MachineState state : plan.states) {
    const auto spinners = Enter(state, report);
    std::map<std::string, Samples> samples;
    for (auto& e : contenders) TimeRoundTrips(e, kSmallBody, counts.lead_in, nullptr, report);
    // Each timed round trip follows its own sleep, so it finds the path idle. The sleep is outside
    // the timing because TimeRoundTrips reads the clock only around RoundTrip.
    for (int gap = 0; gap < counts.idle_gaps; ++gap) {
      for (auto& e : contenders) {
        if (!e.alive) continue;
        std::this_thread::sleep_for(kIdleGap);
        TimeRoundTrips(e, kSmallBody, 1, &samples[e.contender->name()], report);
      }
    }
    for (auto& e : contenders)
      if (e.alive) report.Add(IdleRow{state, e.contender->name(), Summarize(samples[e.contender->name()])});
    report.IdleRatios(state);
  }
}

void RunStreams(const Plan& plan, const Counts& counts, std::vector<Entry<Streamer>>& contenders, Report& report) {
  // These two shapes are fixed, so --sizes has no effect on streaming.
  const std::pair<std::size_t, std::uint64_t> shapes[] = {{64, counts.stream_small}, {1024, counts.stream_large}};
  for (const auto& [body, total] : shapes) {
    // A full run gives 1000000 / 10 = 100000 messages of 64 B per round, and 200000 / 10 = 20000
    // of 1 KiB.
    const std::uint64_t per_round = static_cast<std::uint64_t>(PerRound(static_cast<long long>(total), counts.rounds));
    for (MachineState state : plan.states) {
      const auto spinners = Enter(state, report);
      std::map<std::string, StreamTotal> totals;
      // The elapsed time runs from before the first send to the server's stamp of the last
      // arrival, so it includes the server draining its backlog.
      auto stream = [&](Entry<Streamer>& e, std::uint64_t count, StreamTotal* into) {
        if (!e.alive) return;
        Clock::time_point last;
        const Clock::time_point start = Clock::now();
        if (!e.contender->Stream(body, count, &last)) {
          report.Error(e.contender->error());
          e.alive = false;
          return;
        }
        if (into == nullptr) return;
        into->messages += count;
        into->body_bytes += count * body;
        into->elapsed += last - start;
      };
      // The untimed warm-up is a tenth of a round, at least 1 message: 100000 per round gives
      // 10000.
      for (auto& e : contenders) stream(e, std::max<std::uint64_t>(1, per_round / 10), nullptr);
      for (int round = 0; round < counts.rounds; ++round)
        for (auto& e : contenders) stream(e, per_round, &totals[e.contender->name()]);
      for (auto& e : contenders)
        if (e.alive) report.Add(StreamRow{state, body, e.contender->name(), totals[e.contender->name()]});
      report.StreamRatios(state, body);
    }
  }
}

void RunStation(const Plan& plan, const Counts& counts, Report& report) {
  const std::string program = plan.tavo.empty() ? DefaultStation() : plan.tavo;
  if (::access(program.c_str(), X_OK) != 0) {
    report.Error("station: no program " + program);
    return;
  }
  std::string error;
  // A raw round tripper serves as the reference in every console mode, timed in the same rounds as
  // the station's commands.
  Entry<RoundTripper> raw{MakeRawRoundTripper(&error), true};
  if (raw.contender == nullptr) {
    report.Error(error);
    return;
  }
  // --peers never ends up empty, so max_element is valid. The largest count is connected once, and
  // each timed run asks for k of them.
  const int most_peers = *std::max_element(plan.peers.begin(), plan.peers.end());
  const int per_round = PerRound(counts.station_commands, counts.rounds);

  for (ConsoleViewer console : plan.consoles) {
    const std::string console_name = ViewerName(console);
    // Each console mode gets a station of its own. The station goes away when the loop moves on,
    // including by continue.
    std::unique_ptr<Station> station = Station::Start(program, &error);
    if (station == nullptr) {
      report.Error(error);
      continue;
    }
    const int console_port = station->ports().remote_console;
    // A reading viewer stays for the whole run; a stalled one is made afresh
    // for each round (the station drops one whose writes wait too long).
    std::unique_ptr<ConsoleViewerPeer> viewer;
    if (console == ConsoleViewer::kReading) {
      viewer = std::make_unique<ConsoleViewerPeer>(console_port, true);
      if (!viewer->Announce()) {
        report.Error("station: the reading remote console viewer could not announce itself");
        continue;
      }
    }
    CommandPeers peers(station->ports().zelt);
    Samples unused;
    Clock::duration unused_elapsed{};
    // The warm-up's samples and time go into variables that are then discarded. Its count is
    // divided among the peers, so 1000 over 16 gives 62.
    if (!peers.Connect(most_peers, &error) ||
        !peers.Run(most_peers, std::max(1, counts.station_warm_up / most_peers), &unused, &unused_elapsed, &error)) {
      report.Error(error);
      continue;
    }
    // This warm-up uses counts.warm_up, not the station's own count.
    TimeRoundTrips(raw, kSmallBody, counts.warm_up, nullptr, report);
    if (console == ConsoleViewer::kReading)
      report.Note("station console=reading: the viewer had read " + std::to_string(viewer->lines()) +
                  " lines after the warm-up");

    bool failed = false;
    for (MachineState state : plan.states) {
      if (failed) break;
      const auto spinners = Enter(state, report);
      Samples raw_samples;
      std::map<int, Samples> samples;
      std::map<int, Clock::duration> elapsed;
      int stalls_held = 0;
      for (int round = 0; round < counts.rounds && !failed; ++round) {
        if (console == ConsoleViewer::kStalled) {
          // The old viewer is dropped before the new one is made, so a single stalled viewer is
          // open at a time.
          viewer.reset();
          viewer = StallFreshViewer(console_port, peers, most_peers, &error);
          if (viewer == nullptr) {
            report.Error(error);
            failed = true;
            break;
          }
        }
        // The raw reference runs first in each round, then every peer count in --peers order.
        if (TimeRoundTrips(raw, kSmallBody, counts.lead_in, nullptr, report))
          TimeRoundTrips(raw, kSmallBody, per_round, &raw_samples, report);
        for (int k : plan.peers) {
          Clock::duration took{};
          // The command count is divided by k, so with 1000 per round and 16 peers the call gets
          // 62. A failure ends this console mode for all remaining states.
          if (!peers.Run(k, std::max(1, per_round / k), &samples[k], &took, &error)) {
            report.Error(error);
            failed = true;
            break;
          }
          elapsed[k] += took;
        }
        // The check comes after the round's commands, to see whether the station still holds the
        // stalled viewer at that point.
        if (console == ConsoleViewer::kStalled && ReadConsoleLink(console_port, viewer->local_port()).stalled())
          ++stalls_held;
      }
      if (failed) break;
      // The raw reference goes in with 0 peers and a throughput of 0.
      if (raw.alive) report.Add(StationRow{state, console_name, 0, Summarize(raw_samples), 0});
      for (int k : plan.peers) {
        // Throughput is samples per second of summed run time: 10000 samples in 2 s gives 5000.
        const double seconds = std::chrono::duration<double>(elapsed[k]).count();
        report.Add(StationRow{state, console_name, k, Summarize(samples[k]),
                              seconds > 0 ? static_cast<double>(samples[k].size()) / seconds : 0});
      }
      report.StationRatios(state, console_name);
      if (console == ConsoleViewer::kStalled)
        report.Note(std::string("station console=stalled state=") + StateName(state) +
                    ": the station still held the stalled viewer, its writes waiting, at the end of " +
                    std::to_string(stalls_held) + " of " + std::to_string(counts.rounds) + " rounds");
    }
  }
}

int Main(int argc, char** argv) {
  Plan plan;
  if (!ParseArguments(argc, argv, &plan)) return kUsageExit;
  Counts counts = plan.quick ? kQuick : kFull;
  // --rounds changes only the number of rounds. The totals stay the same, so PerRound shrinks or
  // grows what each round carries.
  if (plan.rounds > 0) counts.rounds = plan.rounds;
  const Clock::time_point began = Clock::now();

  teq::set_program_info("tavo-bench", "V1_0", "tavo-bench");
  Report report(stdout);
  report.Header(plan.quick, ThisMachine(), static_cast<int>(kIdleGap.count()));
  report.Note("every comparison in " + std::to_string(counts.rounds) + " interleaved rounds; round trips: " +
              std::to_string(counts.round_trips) + " per contender and body (1 MiB: " +
              std::to_string(counts.round_trips_large) + ") after " + std::to_string(counts.warm_up) +
              " untimed (1 MiB: " + std::to_string(counts.warm_up_large) + ") and " +
              std::to_string(counts.lead_in) + " untimed at the start of each round; " +
              std::to_string(counts.idle_gaps) + " idle gaps; streaming " + std::to_string(counts.stream_small) +
              " x 64 B and " + std::to_string(counts.stream_large) + " x 1 KiB; station " +
              std::to_string(counts.station_commands) + " commands per peer count after " +
              std::to_string(counts.station_warm_up) + " untimed");

  // Round trips and idle gaps share one set of contenders, so a contender that died in the round
  // trips is already dead for the idle gaps.
  if (plan.shapes.count("rt") != 0 || plan.shapes.count("idle") != 0) {
    auto contenders = MakeContenders<RoundTripper>(plan, MakeTeqRoundTripper, MakeRawRoundTripper,
                                                   MakeZmqRoundTripper, report);
    if (plan.shapes.count("rt") != 0) RunRoundTrips(plan, counts, contenders, report);
    if (plan.shapes.count("idle") != 0) RunIdleGaps(plan, counts, contenders, report);
  }
  if (plan.shapes.count("stream") != 0) {
    auto contenders = MakeContenders<Streamer>(plan, MakeTeqStreamer, MakeRawStreamer, MakeZmqStreamer, report);
    RunStreams(plan, counts, contenders, report);
  }
  if (plan.shapes.count("station") != 0) RunStation(plan, counts, report);

  if (!plan.markdown.empty()) {
    std::ofstream out(plan.markdown);
    out << report.Markdown();
    // The failure to write is reported before Done, so it counts among the errors and makes the
    // exit status 1.
    if (!out) report.Error("could not write " + plan.markdown);
  }
  report.Done(std::chrono::duration<double>(Clock::now() - began).count());
  // Any reported error, whether a contender failing, too few spinners or a file not written, gives
  // exit status 1.
  return report.errors() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
