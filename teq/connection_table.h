// Connection_Table: the process-wide map from connection ids to connections, through which
// every Connection_Handle reaches its connection.
#pragma once

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace teq {

class IPC_Connection;

// Safe for concurrent use by every thread. A lookup pins the connection it returns: the
// connection's destruction (unregister_conn) waits until no pinned use remains, so a handle
// never reaches a connection that is being destroyed; after it, lookups answer nothing.
class Connection_Table {
 public:
  // A pinned use of a registered connection; empty when the id named none.
  class Ref {
   public:
    Ref() = default;
    Ref(Ref&& other) noexcept;
    Ref& operator=(Ref&& other) noexcept;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref();

    explicit operator bool() const { return con_ != nullptr; }
    IPC_Connection* operator->() const { return con_; }
    IPC_Connection* get() const { return con_; }

   private:
    friend class Connection_Table;
    Ref(Connection_Table* table, std::uint32_t id, IPC_Connection* con)
        : table_(table), id_(id), con_(con) {}
    void release();
    Connection_Table* table_ = nullptr;
    std::uint32_t id_ = 0;
    IPC_Connection* con_ = nullptr;
  };

  Connection_Table();
  // Traces the connections still registered; they belong to their owners, not to the table.
  ~Connection_Table();

  Connection_Table(const Connection_Table&) = delete;
  Connection_Table& operator=(const Connection_Table&) = delete;

  // The process table: created on first use, never destroyed (connections may outlive
  // static destruction).
  static Connection_Table& instance();

  // Id of con, drawing a new one (never 0, never one in use) when con is not yet registered.
  std::uint32_t register_conn(IPC_Connection* con);
  // Removes con, then waits until no pinned use of it remains. Must not be called by a thread
  // that holds a Ref on con.
  void unregister_conn(IPC_Connection* con);
  // Pinned connection registered under id, or an empty Ref.
  Ref get_connection(std::uint32_t id);

  std::size_t size() const;
  // Sets the id counter (the last id drawn); for tests of the roll-over.
  void set_counter(std::uint32_t value);

 private:
  struct Entry {
    IPC_Connection* con;
    int users;       // pinned uses
    bool retiring;   // being unregistered: lookups no longer see it
  };
  void unpin(std::uint32_t id);

  mutable ACE_Thread_Mutex lock_;
  ACE_Condition<ACE_Thread_Mutex> unpinned_;
  std::map<std::uint32_t, Entry> map_;                        // guarded by lock_
  std::unordered_map<IPC_Connection*, std::uint32_t> ids_;    // guarded by lock_
  std::uint32_t counter_ = 0;                                 // guarded by lock_
};

}  // namespace teq
