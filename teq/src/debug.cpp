#include "teq/debug.h"

#include <ace/Log_Msg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace teq {

namespace {

// The trace settings: set by set_debug() from any thread, read by every thread that writes.
struct Trace_Settings {
  std::atomic<int> level{0};
  std::atomic<std::ostream*> stream{&std::cout};
  std::atomic<bool> show_pid{false};
  std::atomic<bool> show_thread{false};
  // Held while a line is written and while the stream is changed. ACE_Log_Msg keeps the
  // stream per thread, and the threads that write are the library's own and the
  // application's (plain std::threads sending through a connector, their error lines
  // flowing when a server closes under them). Each thread's ACE_Log_Msg is pointed at the
  // configured stream under this lock right before it writes, and set_debug() swaps the
  // stream under it: once set_debug() returns no thread still writes to the previous
  // stream, which the caller may then destroy (a trace capture ending while clients still
  // send). Pointing the threads at the new stream lazily, at their next line, left a
  // window in which a thread wrote into a stream already destroyed: heap corruption
  // found much later, typically at process teardown.
  std::mutex write_lock;
};

Trace_Settings& settings() {
  static auto* instance = new Trace_Settings;  // never destroyed, as the identity
  return *instance;
}

void apply_process_flags() {
  ACE_Log_Msg* log = ACE_LOG_MSG;
  log->set_flags(ACE_Log_Msg::OSTREAM);
  log->clr_flags(ACE_Log_Msg::STDERR);
}

struct Flags_Applier {
  Flags_Applier() { apply_process_flags(); }
};

void ensure_flags() {
  static Flags_Applier once;
  (void)once;
}

void emit(ACE_Log_Priority priority, const std::string& format, va_list args) {
  int saved_errno = errno;
  ensure_flags();
  Trace_Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.write_lock);
  ACE_Log_Msg* log = ACE_LOG_MSG;
  log->msg_ostream(s.stream.load());
  // "%p" describes the error number the back end holds: the thread's last error.
  log->errnum(saved_errno);
  errno = saved_errno;
  log->log(format.c_str(), priority, args);
  errno = saved_errno;
}

// Function names never carry '%', but a name must not become a conversion if one did.
void append_literal(std::string& out, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out += text[i];
    if (text[i] == '%') out += '%';
  }
}

}  // namespace

namespace detail {
int threshold() { return settings().level.load(std::memory_order_relaxed); }
}  // namespace detail

void set_debug(int level, std::ostream& stream, bool show_pid, bool show_thread) {
  ensure_flags();
  Trace_Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.write_lock);
  s.level = level;
  s.stream = &stream;
  s.show_pid = show_pid;
  s.show_thread = show_thread;
}

void set_debug_level(int level) {
  ensure_flags();
  Trace_Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.write_lock);
  s.level = level;
  s.stream = &std::cout;
}

int debug_level() { return settings().level.load(); }

void trace_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(LM_INFO, format, args);
  va_end(args);
}

Debug::Debug(const char* file, int line, const char* component, const char* signature,
             int level)
    : level_(level), line_(line), signature_(signature), component_(component), file_(file) {
  if (detail::threshold() >= TRACE_ENTRY && level >= TRACE_ENTRY) print("ENTERING");
  entered_ = true;
}

Debug& Debug::set(const char* file, int line, int level) {
  file_ = file;
  line_ = line;
  level_ = level;
  return *this;
}

void Debug::print(const char* format, ...) {
  if (detail::threshold() < level_) return;
  va_list args;
  va_start(args, format);
  write(format, args);
  va_end(args);
}

void Debug::write(const char* format, va_list args) {
  int saved_errno = errno;
  Trace_Settings& s = settings();
  // The entry line shows the full signature; later lines only the qualified name.
  std::size_t name_length = std::strlen(signature_);
  if (entered_) {
    const char* paren = std::strchr(signature_, '(');
    if (paren != nullptr) name_length = static_cast<std::size_t>(paren - signature_);
  }
  char component[16];
  std::snprintf(component, sizeof component, "%5s", component_);

  std::string line;
  line.reserve(64 + name_length + std::strlen(format));
  line += component;
  if (s.show_pid) line += ":%P";
  if (s.show_thread) line += ":%t";
  line += ">\t";
  if (name_length < 25) line.append(25 - name_length, ' ');
  append_literal(line, signature_, name_length);
  line += " -> ";
  line += format;
  line += '\n';
  errno = saved_errno;
  emit(LM_DEBUG, line, args);
}

}  // namespace teq
