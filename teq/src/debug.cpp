#include "teq/debug.h"

#include <ace/Log_Msg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace teq {

namespace {

// The trace settings: written at start-up, read by every library thread.
struct Trace_Settings {
  std::atomic<int> level{0};
  std::atomic<std::ostream*> stream{&std::cout};
  std::atomic<bool> show_pid{false};
  std::atomic<bool> show_thread{false};
  // Bumped by every change, so that each thread re-applies the stream to its own ACE_Log_Msg.
  std::atomic<unsigned> generation{1};
};

Trace_Settings& settings() {
  static auto* instance = new Trace_Settings;  // never destroyed, as the identity
  return *instance;
}

thread_local unsigned applied_generation = 0;

// ACE_Log_Msg is per thread: point this thread's instance at the configured stream.
ACE_Log_Msg* log_for_this_thread() {
  ACE_Log_Msg* log = ACE_LOG_MSG;
  unsigned generation = settings().generation.load();
  if (applied_generation != generation) {
    log->msg_ostream(settings().stream.load());
    applied_generation = generation;
  }
  return log;
}

void apply_process_flags() {
  ACE_Log_Msg* log = ACE_LOG_MSG;
  log->msg_ostream(settings().stream.load());
  log->set_flags(ACE_Log_Msg::OSTREAM);
  log->clr_flags(ACE_Log_Msg::STDERR);
  applied_generation = settings().generation.load();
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
  ACE_Log_Msg* log = log_for_this_thread();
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
  Trace_Settings& s = settings();
  s.level = level;
  s.stream = &stream;
  s.show_pid = show_pid;
  s.show_thread = show_thread;
  ++s.generation;
  ensure_flags();
  apply_process_flags();
}

void set_debug_level(int level) {
  Trace_Settings& s = settings();
  s.level = level;
  if (s.stream.load() != &std::cout) {
    s.stream = &std::cout;
    ++s.generation;
  }
  ensure_flags();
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
