// Thread starts that fail on demand: while a RefusedThreadStarts lives,
// every library thread start (thread_util::Thread::start) fails as it does
// when the system has no memory or threads left.
#pragma once

#include <cerrno>
#include <cstddef>

#include "thread_util/thread.h"

namespace test_support {

// One at a time; threads already running are not touched.
class RefusedThreadStarts {
 public:
  RefusedThreadStarts() { previous_ = thread_util::set_spawn_function(&Refuse); }
  ~RefusedThreadStarts() { thread_util::set_spawn_function(previous_); }
  RefusedThreadStarts(const RefusedThreadStarts&) = delete;
  RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;

 private:
  static int Refuse(ACE_THR_FUNC, void*, ACE_thread_t*, std::size_t) {
    errno = EAGAIN;
    return -1;
  }
  thread_util::Spawn_Function previous_ = nullptr;
};

}  // namespace test_support
