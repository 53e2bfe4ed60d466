/*
 * Maps connection ids to IPC_Connection pointers under one mutex, with a reverse map from pointer
 * to id, so registering a pointer twice returns its first id. get_connection hands out a move-only
 * Ref that counts as a user of its entry, and the Ref's destruction calls unpin. unregister_conn
 * marks the entry retiring, which makes later lookups fail, and waits on unpinned_ until the users
 * drop to zero before erasing. A thread that still holds a Ref to the connection it unregisters
 * therefore waits forever.
 */
#include "teq/connection_table.h"

#include "teq/debug.h"

#include <ace/Guard_T.h>

#include <cstdint>

namespace teq {

namespace {
// Truncates the pointer to unsigned for %x trace output only.
unsigned ptr_bits(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace

Connection_Table::Ref::Ref(Ref&& other) noexcept
    : table_(other.table_), id_(other.id_), con_(other.con_) {
  // Clearing the source's pointers keeps its destructor from unpinning the same entry a second
  // time.
  other.table_ = nullptr;
  other.con_ = nullptr;
}

Connection_Table::Ref& Connection_Table::Ref::operator=(Ref&& other) noexcept {
  if (this != &other) {
    // The pin this Ref already holds is dropped before it takes over the other's.
    release();
    table_ = other.table_;
    id_ = other.id_;
    con_ = other.con_;
    other.table_ = nullptr;
    other.con_ = nullptr;
  }
  return *this;
}

Connection_Table::Ref::~Ref() { release(); }

void Connection_Table::Ref::release() {
  if (table_ != nullptr && con_ != nullptr) table_->unpin(id_);
  table_ = nullptr;
  con_ = nullptr;
}

// unpinned_ is bound to lock_, so a wait releases the table lock while it sleeps.
Connection_Table::Connection_Table() : unpinned_(lock_) {
  TEQ_TRACE("Connection_Table::Connection_Table()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Create Connection MAP");
}

Connection_Table::~Connection_Table() {
  TEQ_TRACE("Connection_Table::~Connection_Table()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Delete Connection MAP");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  for (auto& [id, entry] : map_)
    TEQ_DEBUG(TRACE_LIFECYCLE, "Connection is still in the MAP - ID=%u  prt=%x - delete it", id,
              ptr_bits(entry.con));
}

Connection_Table& Connection_Table::instance() {
  // Allocated on first use and never deleted, so the table outlives static destruction.
  static Connection_Table* table = new Connection_Table;
  return *table;
}

std::uint32_t Connection_Table::register_conn(IPC_Connection* con) {
  TEQ_TRACE("Connection_Table::register_conn(IPC_Connection* con)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto known = ids_.find(con);
  if (known != ids_.end()) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Connection was already in the MAP - ID=%u  prt=%x", known->second,
              ptr_bits(con));
    return known->second;
  }
  std::uint32_t id;
  // Ids skip 0 and any id still in use. Example: counter_ 0xFFFFFFFF increments to 0, which is
  // rejected, and the next id tried is 1.
  do {
    if (counter_ == 0xFFFFFFFFu) TEQ_DEBUG(TRACE_ERROR, "The Connection ID ROLL Over - BE WARE ");
    id = ++counter_;
  } while (id == 0 || map_.count(id) != 0);
  map_.emplace(id, Entry{con, 0, false});
  ids_.emplace(con, id);
  TEQ_DEBUG(TRACE_LIFECYCLE, "Connection was added to the MAP - ID=%u  prt=%x", id, ptr_bits(con));
  return id;
}

void Connection_Table::unregister_conn(IPC_Connection* con) {
  TEQ_TRACE("Connection_Table::unregister_conn(IPC_Connection* con)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto known = ids_.find(con);
  if (known == ids_.end()) return;
  std::uint32_t id = known->second;
  ids_.erase(known);
  auto entry = map_.find(id);
  // Marking the entry retiring first stops new pins, and the loop then waits until every
  // outstanding Ref is released.
  entry->second.retiring = true;
  while (entry->second.users > 0) unpinned_.wait();
  map_.erase(entry);
  TEQ_DEBUG(TRACE_LIFECYCLE, "Connection was deleted from the MAP - ID=%u  prt=%x", id, ptr_bits(con));
}

Connection_Table::Ref Connection_Table::get_connection(std::uint32_t id) {
  TEQ_TRACE("Connection_Table::get_connection(unsigned id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto entry = map_.find(id);
  // A retiring entry counts as absent, though it is still in the map.
  if (entry == map_.end() || entry->second.retiring) {
    TEQ_DEBUG(TRACE_DETAIL, "Connection was NOT found in the MAP - ID=%u ", id);
    return Ref();
  }
  ++entry->second.users;
  TEQ_DEBUG(TRACE_TRAFFIC, "Connection was found in the MAP - ID=%u  prt=%x", id,
            ptr_bits(entry->second.con));
  return Ref(this, id, entry->second.con);
}

void Connection_Table::unpin(std::uint32_t id) {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto entry = map_.find(id);
  if (entry == map_.end()) return;
  // Only the last unpin of a retiring entry wakes the waiters; an unpin for an id already erased
  // is ignored.
  if (--entry->second.users == 0 && entry->second.retiring) unpinned_.broadcast();
}

std::size_t Connection_Table::size() const {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return map_.size();
}

// The next id registered is value + 1, with 0 and ids in use skipped.
void Connection_Table::set_counter(std::uint32_t value) {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  counter_ = value;
}

}  // namespace teq
