/*
 * Decides which peers may connect, from a comma-separated list of addresses, CIDR ranges and host
 * names. Parse checks the whole list before changing anything, turns every address into one
 * 16-byte form with IPv4 mapped into IPv6 so that one prefix comparison serves both families, and
 * resolves the names at once. Admits compares an accepted peer with the literal ranges and with
 * the names' last resolved addresses. On a miss it may start a thread that resolves the names
 * again and swaps in the result under mutex_. Parse and the destructor first join any resolve
 * still running, and ReportRefusal limits the reports for each refused address.
 */
#include "net/allowed_hosts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace net {

namespace {

using Address = std::array<std::uint8_t, 16>;

// The shortest time between two resolves started by Admits.
constexpr auto kResolveInterval = std::chrono::minutes(1);
// A refused address is reported again only after this long; entries older than this are also the
// ones pruned from the map.
constexpr auto kReportInterval = std::chrono::minutes(1);

Address Mapped(const in_addr& v4) {
  Address a{};
  a[10] = 0xff;
  a[11] = 0xff;
  std::memcpy(&a[12], &v4, 4);
  return a;
}

Address FromV6(const in6_addr& v6) {
  Address a{};
  std::memcpy(a.data(), &v6, 16);
  return a;
}

// False for null, for a family other than IPv4 or IPv6, or for a length too short for that
// family's struct; out is then left as it was.
bool FromSockaddr(const sockaddr* address, socklen_t length, Address& out) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    out = Mapped(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    return true;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    out = FromV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return true;
  }
  return false;
}

// Text that is all whitespace becomes empty, and Parse skips empty entries.
std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// An address, or an address with "/prefix"; false when entry is neither.
bool ReadRange(const std::string& entry, AddressRange& range) {
  // With no slash, slash is npos and substr keeps the whole entry.
  const std::size_t slash = entry.find('/');
  const std::string address = entry.substr(0, slash);
  in_addr v4{};
  in6_addr v6{};
  int max_prefix = 0;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    range.bytes = Mapped(v4);
    max_prefix = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    range.bytes = FromV6(v6);
    max_prefix = 128;
  } else {
    return false;
  }
  // With no "/prefix" the range is one exact address.
  int prefix = max_prefix;
  if (slash != std::string::npos) {
    const std::string digits = entry.substr(slash + 1);
    // Digits only, so a sign or a space after the slash is refused; three digits at most keeps
    // atoi's value small.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return false;
    }
    prefix = std::atoi(digits.c_str());
    if (prefix > max_prefix) return false;
  }
  // IPv4 prefixes count from the mapped address's last four bytes.
  range.prefix = max_prefix == 32 ? 96 + prefix : prefix;
  return true;
}

// A host name: labels of letters, digits and "-" joined by dots.
bool IsHostName(const std::string& entry) {
  // 253 and 63 are the DNS limits on a whole name and on one label.
  if (entry.empty() || entry.size() > 253) return false;
  bool letter = false;
  std::size_t label = 0;
  for (char c : entry) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '.') {
      // A leading dot or two dots in a row make an empty label; a trailing dot is refused after
      // the loop because label is then 0.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(u) && c != '-') return false;
    if (std::isalpha(u) || c == '-') letter = true;
    if (++label > 63) return false;
  }
  // All digits and dots is a mistyped address, not a name.
  return label > 0 && letter;
}

// The default Resolver. AF_UNSPEC asks for both IPv4 and IPv6 addresses, and SOCK_STREAM keeps
// getaddrinfo from listing each address once per socket type. A name that fails to resolve yields
// an empty list, so it admits nobody until a later resolve.
std::vector<Address> ResolveWithSystem(const std::string& name) {
  std::vector<Address> found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return found;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    Address address;
    if (FromSockaddr(a->ai_addr, a->ai_addrlen, address)) found.push_back(address);
  }
  // Reached only when getaddrinfo succeeded, since a failure returns before list is set.
  freeaddrinfo(list);
  return found;
}

}  // namespace

// Compares whole bytes with memcmp, then the top rest bits of the next byte through a mask. For
// prefix 100 (an IPv4 /4): whole 12, rest 4, mask 0xf0. For prefix 128, whole is 16 and rest is 0,
// so bytes[16] is never read; prefix 0 matches every address.
bool AddressRange::Contains(const Address& address) const {
  const int whole = prefix / 8;
  if (std::memcmp(bytes.data(), address.data(), static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = prefix % 8;
  if (rest == 0) return true;
  const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (bytes[whole] & mask) == (address[whole] & mask);
}

// admits_all_ starts true, so a new object admits every host until Parse reads a non-empty list.
AllowedHosts::AllowedHosts() : resolver_(ResolveWithSystem) {}

// Entries are collected in locals, so a malformed entry returns 1 with the current list untouched.
int AllowedHosts::Parse(const std::string& text, std::string& error, Resolver resolver) {
  WaitResolved();
  std::vector<AddressRange> ranges;
  std::vector<std::string> names;
  std::size_t start = 0;
  // The <= reads the last entry after the final comma, or the whole text when there is none.
  // "a,,b," gives "a", two empty entries that are skipped, and "b"; empty text gives one empty
  // entry.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = Trim(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    AddressRange range;
    if (ReadRange(entry, range)) {
      ranges.push_back(range);
    } else if (IsHostName(entry)) {
      names.push_back(entry);
    } else {
      error = std::string(kAllowHostsSetting) + ": \"" + entry +
              "\" is not a host name, an address or an address range";
      return 1;
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // A list made only of commas and spaces also admits every host.
  admits_all_ = ranges.empty() && names.empty();
  ranges_ = std::move(ranges);
  names_ = std::move(names);
  resolved_.clear();
  resolver_ = resolver ? std::move(resolver) : Resolver(ResolveWithSystem);
  reported_.clear();
  // Names are resolved here while mutex_ is held, so Admits on other threads waits for the name
  // server until Parse returns.
  for (const std::string& name : names_) {
    for (const Address& a : resolver_(name)) resolved_.push_back({a, 128});
  }
  // Admits starts no resolve within kResolveInterval of this one.
  last_resolve_ = Clock::now();
  return 0;
}

bool AllowedHosts::AdmitsAll() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return admits_all_;
}

// The caller must hold mutex_.
bool AllowedHosts::Matches(const Address& address) const {
  auto contains = [&](const AddressRange& r) { return r.Contains(address); };
  return std::any_of(ranges_.begin(), ranges_.end(), contains) ||
         std::any_of(resolved_.begin(), resolved_.end(), contains);
}

AllowedHosts::~AllowedHosts() { WaitResolved(); }

// Takes the thread out under the lock but joins it without the lock: the thread needs mutex_ to
// publish its result, so joining under the lock would never end.
void AllowedHosts::WaitResolved() {
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done = std::move(resolving_thread_);
  }
  if (done.joinable()) done.join();
}

bool AllowedHosts::Admits(const sockaddr* address, socklen_t length, Clock::time_point now) {
  Address peer;
  std::lock_guard<std::mutex> lock(mutex_);
  if (admits_all_) return true;
  if (!FromSockaddr(address, length, peer)) return false;
  if (Matches(peer)) return true;
  // Not on the list as last resolved: resolve the names again if a minute has
  // passed and no resolve is under way; this peer is refused all the same.
  if (names_.empty() || resolving_ || now - last_resolve_ < kResolveInterval) return false;
  // Both are set before the thread starts, so refusals arriving meanwhile start no second resolve.
  resolving_ = true;
  last_resolve_ = now;
  // A joinable std::thread must not be overwritten, so the previous thread is handed to the new
  // one, which joins it first.
  std::thread previous = std::move(resolving_thread_);
  // The names and the resolver are copied, so the thread resolves without holding mutex_.
  resolving_thread_ = std::thread([this, names = names_, resolver = resolver_,
                                   previous = std::move(previous)]() mutable {
    if (previous.joinable()) previous.join();
    std::vector<AddressRange> resolved;
    for (const std::string& name : names) {
      for (const Address& a : resolver(name)) resolved.push_back({a, 128});
    }
    std::lock_guard<std::mutex> done(mutex_);
    resolved_ = std::move(resolved);
    resolving_ = false;
  });
  return false;
}

bool AllowedHosts::ReportRefusal(const std::string& address_text, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = reported_.find(address_text);
  if (it != reported_.end() && now - it->second < kReportInterval) return false;
  // Forget addresses not seen for a while, so that the map stays small.
  if (reported_.size() > 1024) {
    for (auto i = reported_.begin(); i != reported_.end();) {
      i = now - i->second >= kReportInterval ? reported_.erase(i) : std::next(i);
    }
  }
  reported_[address_text] = now;
  return true;
}

// The text stays "?" for null, for another family or for a length too short.
std::string AllowedHosts::AddressText(const sockaddr* address, socklen_t length) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address != nullptr && address->sa_family == AF_INET &&
      length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address != nullptr && address->sa_family == AF_INET6 &&
             length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

// An unset variable reads as empty text, so every host is admitted.
int ReadAllowedHosts(AllowedHosts& hosts, std::string& error) {
  const char* text = std::getenv(kAllowHostsSetting);
  return hosts.Parse(text != nullptr ? text : "", error);
}

}  // namespace net
