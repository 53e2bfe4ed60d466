#include "teq/general.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Thread_Mutex.h>

namespace teq {

namespace {
struct Program_Identity {
  ACE_Thread_Mutex lock;
  Program_Info info;  // guarded by lock
};

// Never destroyed: connection threads may make a handshake while the
// process exits.
Program_Identity& identity() {
  static auto* instance = new Program_Identity;
  return *instance;
}
}  // namespace

void set_program_info(const std::string& name, const std::string& version,
                      const std::string& exe) {
  Program_Identity& id = identity();
  ACE_Guard<ACE_Thread_Mutex> guard(id.lock);
  id.info = Program_Info{name, version, exe};
}

Program_Info program_info() {
  Program_Identity& id = identity();
  ACE_Guard<ACE_Thread_Mutex> guard(id.lock);
  return id.info;
}

double time_now() {
  ACE_Time_Value now = ACE_OS::gettimeofday();
  return static_cast<double>(now.sec()) + static_cast<double>(now.usec()) / 1e6;
}

}  // namespace teq
