// Invariant checks of the thread utilities and of TEQ: a failed check names the broken
// condition on standard error and ends the process. They guard programming errors, never input,
// and stay active in every build type.
#pragma once

namespace thread_util {

// Writes "Assertion failed: <text> (<file>:<line>)" and aborts. Never returns.
[[noreturn]] void assertion_failed(const char* text, const char* file, int line);

}  // namespace thread_util

// THREAD_UTIL_ASSERT(cond, "text"): text is the condition as the system names it.
#define THREAD_UTIL_ASSERT(cond, text)                                   \
  do {                                                                   \
    if (!(cond)) ::thread_util::assertion_failed(text, __FILE__, __LINE__); \
  } while (0)
