// The TEQ trace facility: leveled trace lines with a fixed prefix, and the unconditional
// output used by print(), both written through ACE_Log_Msg to one configurable stream.
#pragma once

#include <cstdarg>
#include <ostream>

namespace teq {

// Trace levels: what a line carries.
enum Trace_Level {
  TRACE_ERROR = 0,      // errors and anomalies
  TRACE_LIFECYCLE = 1,  // threads, connections and acceptors starting and ending
  TRACE_DETAIL = 2,     // buffers, connect attempts, table misses, filter rejections
  TRACE_TRAFFIC = 3,    // every message sent, received or dispatched
  TRACE_ENTRY = 4,      // entry of every library function ("ENTERING")
};

// Sets the threshold, the output stream and the two prefix flags (process id, thread id).
// Any thread, also while others write: once it returns no line goes to the previous stream,
// which the caller may then destroy. The stream must live until it is replaced.
void set_debug(int level, std::ostream& stream, bool show_pid, bool show_thread);
// Sets only the threshold; output goes to standard output.
void set_debug_level(int level);
// Current threshold (any thread).
int debug_level();
// True when a line of this level is written (any thread, lock-free).
inline bool debug_enabled(int level);

// Writes printf-style text (plus the ACE conversions %p, %T, %P, %t) at information priority,
// without prefix, whatever the threshold. Any thread; whole lines are serialised by ACE.
void trace_out(const char* format, ...);

// One trace object per invocation of a library function. Cheap when nothing is written:
// it keeps pointers only and cuts the function name when a line is first written.
class Debug {
 public:
  // Writes "ENTERING" when the threshold is at least 4. signature must be a literal.
  Debug(const char* file, int line, const char* component, const char* signature,
        int level = TRACE_ENTRY);

  // Sets file, line and level of the next print().
  Debug& set(const char* file, int line, int level);
  // Writes prefix + format with its arguments + newline when threshold >= the level set.
  void print(const char* format, ...);

 private:
  void write(const char* format, va_list args);
  int level_;
  int line_;
  const char* signature_;
  const char* component_;
  const char* file_;
  bool entered_ = false;  // the entry line (full signature) has been considered
};

namespace detail {
int threshold();
}  // namespace detail

inline bool debug_enabled(int level) { return detail::threshold() >= level; }

}  // namespace teq

// TEQ_TRACE("Class::op(args)") at function entry; TEQ_DEBUG(level, format, ...) after it.
#define TEQ_TRACE(signature) ::teq::Debug teq_debug_(__FILE__, __LINE__, "TEQ", signature)
#define TEQ_DEBUG(level, ...)                                           \
  do {                                                                  \
    if (::teq::debug_enabled(level)) teq_debug_.set(__FILE__, __LINE__, level).print(__VA_ARGS__); \
  } while (0)
