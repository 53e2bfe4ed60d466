/*
 * Tests net::AllowedHosts: parsing a host list of addresses, prefixes and names (through an
 * injected resolver), and admitting IPv4 and IPv6 peers given as sockaddr. It also checks that a
 * malformed list is refused without changing the previous one, that names are resolved again on a
 * timer, and that refusal reports are limited to once a minute. Times are passed explicitly from
 * Clock::now(), so the minute rules are checked without waiting.
 */
#include "net/allowed_hosts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

using net::AllowedHosts;
using Address = std::array<std::uint8_t, 16>;

// A peer's address as accept gives it.
struct Peer {
  // Tries IPv4 first; any other text must parse as IPv6, or the EXPECT fails and names the text.
  // address points into this object's own member.
  explicit Peer(const std::string& text) {
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      length = sizeof v4;
      address = reinterpret_cast<const sockaddr*>(&v4);
    } else {
      EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
      v6.sin6_family = AF_INET6;
      length = sizeof v6;
      address = reinterpret_cast<const sockaddr*>(&v6);
    }
  }
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address = nullptr;
  socklen_t length = 0;
};

Address V4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  Address out{};
  out[10] = out[11] = 0xff;
  std::memcpy(&out[12], &a, 4);
  return out;
}

TEST(AllowedHosts, AdmitsWhatTheListNames) {
  struct Case {
    const char* list;
    const char* peer;
    bool admitted;
  } cases[] = {
      {"", "203.0.113.9", true},  // unset: everybody, as before the setting
      {" , ", "203.0.113.9", true},
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"10.1.0.0/16, 192.0.2.7", "10.1.255.3", true},
      {"10.1.0.0/16", "10.2.0.1", false},
      {"10.1.2.3/0", "198.51.100.1", true},
      {"192.0.2.0/25", "192.0.2.127", true},
      {"192.0.2.0/25", "192.0.2.128", false},
      {"2001:db8::/32", "2001:db8:5::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      // An IPv4 peer on an IPv6 socket arrives mapped.
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"control-room.example", "198.51.100.20", true},  // resolved below
      {"control-room.example", "198.51.100.21", false},
  };
  // Only one name resolves; any other name gives an empty list.
  auto resolver = [](const std::string& name) {
    std::vector<Address> found;
    if (name == "control-room.example") found.push_back(V4("198.51.100.20"));
    return found;
  };
  for (const Case& c : cases) {
    AllowedHosts hosts;
    std::string error;
    ASSERT_EQ(hosts.Parse(c.list, error, resolver), 0) << c.list << ": " << error;
    Peer peer(c.peer);
    EXPECT_EQ(hosts.Admits(peer.address, peer.length), c.admitted) << c.list << " / " << c.peer;
  }
}

// Each bad entry follows a valid one, so the whole list must be refused. The error must quote the
// entry and name TAVO_ALLOW_HOSTS, and the earlier list must still admit 192.0.2.1.
TEST(AllowedHosts, AMalformedEntryIsNamedAndChangesNothing) {
  const char* malformed[] = {"10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/x", "10.0.0",
                             "host/8",      "bad_name", "a..b",     "1.2.3.4.5", "-/-"};
  for (const char* entry : malformed) {
    AllowedHosts hosts;
    std::string error;
    ASSERT_EQ(hosts.Parse("192.0.2.1", error), 0);
    EXPECT_EQ(hosts.Parse(std::string("192.0.2.7, ") + entry, error), 1) << entry;
    EXPECT_NE(error.find(std::string("\"") + entry + "\""), std::string::npos) << error;
    EXPECT_NE(error.find("TAVO_ALLOW_HOSTS"), std::string::npos) << error;
    Peer kept("192.0.2.1");
    EXPECT_TRUE(hosts.Admits(kept.address, kept.length)) << entry;
  }
}

// The count traces the rule. Parsing resolves once. Tries at 0 s and 30 s are refused without
// resolving. The try at 61 s is refused but starts a resolve, and WaitResolved joins it. Later
// tries are admitted. A stranger at 90 s, under a minute after that resolve, starts none, so the
// count stays 2.
TEST(AllowedHosts, NamesAreResolvedAgainAtMostOnceAMinuteForAnUnknownPeer) {
  int resolves = 0;
  Address current = V4("198.51.100.20");
  AllowedHosts hosts;
  std::string error;
  ASSERT_EQ(hosts.Parse("operator.example", error,
                        [&](const std::string&) {
                          ++resolves;
                          return std::vector<Address>{current};
                        }),
            0);
  ASSERT_EQ(resolves, 1);

  // The host moves; its new address is refused until a minute has passed...
  current = V4("198.51.100.99");
  Peer moved("198.51.100.99");
  const auto t0 = AllowedHosts::Clock::now();
  EXPECT_FALSE(hosts.Admits(moved.address, moved.length, t0));
  EXPECT_FALSE(hosts.Admits(moved.address, moved.length, t0 + std::chrono::seconds(30)));
  EXPECT_EQ(resolves, 1);
  // ...then its next try after a minute starts one resolve, on a thread of
  // its own, and the try after that gets in; a known peer never costs one.
  EXPECT_FALSE(hosts.Admits(moved.address, moved.length, t0 + std::chrono::seconds(61)));
  hosts.WaitResolved();
  EXPECT_TRUE(hosts.Admits(moved.address, moved.length, t0 + std::chrono::seconds(62)));
  EXPECT_TRUE(hosts.Admits(moved.address, moved.length, t0 + std::chrono::seconds(200)));
  EXPECT_EQ(resolves, 2);
  Peer stranger("203.0.113.1");
  EXPECT_FALSE(hosts.Admits(stranger.address, stranger.length, t0 + std::chrono::seconds(90)));
  hosts.WaitResolved();
  EXPECT_EQ(resolves, 2);
}

TEST(AllowedHosts, ARefusedAddressIsReportedOnceAMinute) {
  AllowedHosts hosts;
  const auto t0 = AllowedHosts::Clock::now();
  EXPECT_TRUE(hosts.ReportRefusal("192.0.2.9", t0));
  EXPECT_FALSE(hosts.ReportRefusal("192.0.2.9", t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(hosts.ReportRefusal("192.0.2.10", t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(hosts.ReportRefusal("192.0.2.9", t0 + std::chrono::seconds(61)));
}

}  // namespace
