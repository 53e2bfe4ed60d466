// Who may connect to the station's run-control and remote-console ports: the
// setting TAVO_ALLOW_HOSTS, a comma-separated list of host names, addresses
// (IPv4 or IPv6) and CIDR ranges ("10.1.0.0/16"). Unset, every host is
// admitted. Set, a connection from any other address is closed before its
// handshake.
//
// Host names are resolved when the list is read and again, at most once a
// minute, when an address that is not on the list arrives: on a thread of its
// own, so that a slow name server never holds up the accepting thread; a host
// whose address changed gets in on its next try. Thread safe: the servers'
// accepting threads ask at once.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net {

inline constexpr char kAllowHostsSetting[] = "TAVO_ALLOW_HOSTS";

// An address or a range of them: IPv4 addresses are kept as IPv4-mapped IPv6
// (::ffff:a.b.c.d), so one comparison serves both families.
struct AddressRange {
  std::array<std::uint8_t, 16> bytes{};
  int prefix = 128;  // leading bits that must match

  bool Contains(const std::array<std::uint8_t, 16>& address) const;
};

class AllowedHosts {
 public:
  using Clock = std::chrono::steady_clock;
  // Resolves a host name to its addresses (empty when it does not resolve).
  using Resolver = std::function<std::vector<std::array<std::uint8_t, 16>>(const std::string&)>;

  // Every host admitted.
  AllowedHosts();
  // Waits for a resolve in progress.
  ~AllowedHosts();
  AllowedHosts(const AllowedHosts&) = delete;
  AllowedHosts& operator=(const AllowedHosts&) = delete;

  // Reads text as TAVO_ALLOW_HOSTS holds it (empty: every host admitted) and
  // resolves its names with resolver (getaddrinfo when none). 0; 1 when an
  // entry is malformed (the list is left as it was, error names the entry).
  int Parse(const std::string& text, std::string& error, Resolver resolver = {});

  // True when every host is admitted (the setting is unset or empty).
  bool AdmitsAll() const;
  // Whether a peer at address (as accept gives it) may connect. Never waits:
  // a refusal may start resolving the names again (see above).
  bool Admits(const sockaddr* address, socklen_t length, Clock::time_point now = Clock::now());
  // Waits until no resolve is in progress (tests).
  void WaitResolved();
  // For a refused peer: true the first time in a minute for its address, so
  // that a peer retrying in a loop is reported once a minute.
  bool ReportRefusal(const std::string& address_text, Clock::time_point now = Clock::now());

  // The text of an address as accept gives it ("192.0.2.7", "2001:db8::1").
  static std::string AddressText(const sockaddr* address, socklen_t length);

 private:
  bool Matches(const std::array<std::uint8_t, 16>& address) const;

  mutable std::mutex mutex_;
  bool admits_all_ = true;
  std::vector<AddressRange> ranges_;           // from addresses and CIDR entries
  std::vector<std::string> names_;             // host name entries
  std::vector<AddressRange> resolved_;         // the names' addresses at the last resolve
  Clock::time_point last_resolve_{};
  bool resolving_ = false;
  Resolver resolver_;
  std::thread resolving_thread_;  // the last resolve started by Admits
  std::map<std::string, Clock::time_point> reported_;  // refused address -> last report
};

// Reads TAVO_ALLOW_HOSTS from the process's environment into hosts. 0; 1 when
// it is malformed (error names the entry). Start-up, before other threads.
int ReadAllowedHosts(AllowedHosts& hosts, std::string& error);

}  // namespace net
