// A capture file written by a test, no capture privileges needed: the classic
// pcap format with Ethernet frames carrying IPv4 and TCP, each header with its
// real lengths, sequence and acknowledgement numbers and checksums, so that a
// reader (tshark) takes it for a capture of real TCP conversations.
//
// Not thread safe: one writer, one thread.
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace pcap {

// File header and record header (pcap version 2.4, written in host order; the
// magic tells a reader which order that is).
constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;
constexpr std::uint32_t kSnapLength = 262144;
constexpr std::uint32_t kLinkTypeEthernet = 1;

// Frame layout: Ethernet II, IPv4 without options, TCP without options.
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kTcpHeader = 20;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kIpv4VersionIhl = 0x45;  // version 4, 5 words
constexpr std::uint8_t kTimeToLive = 64;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint16_t kDontFragment = 0x4000;
constexpr std::uint8_t kTcpDataOffset = 5 << 4;  // 5 words, in the high nibble
constexpr std::uint16_t kTcpWindow = 65535;
// The largest payload of one segment on an Ethernet link.
constexpr std::size_t kMaxSegmentPayload = 1500 - kIpv4Header - kTcpHeader;

enum TcpFlags : std::uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10 };

struct Endpoint {
  std::uint32_t address;  // IPv4, host order
  std::uint16_t port;
  std::uint8_t mac_last;  // last byte of a locally administered MAC address
};

// Writes the file header at construction, then one record per Packet.
class Writer {
 public:
  explicit Writer(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {
    Put32(kMagicMicroseconds);
    Put16(kVersionMajor);
    Put16(kVersionMinor);
    Put32(0);  // time zone: UTC
    Put32(0);  // timestamp accuracy
    Put32(kSnapLength);
    Put32(kLinkTypeEthernet);
  }

  bool ok() const { return static_cast<bool>(out_); }

  // One frame, stamped one millisecond after the previous one.
  void Packet(const std::string& frame) {
    microseconds_ += 1000;
    Put32(static_cast<std::uint32_t>(kFirstSecond + microseconds_ / 1000000));
    Put32(static_cast<std::uint32_t>(microseconds_ % 1000000));
    Put32(static_cast<std::uint32_t>(frame.size()));  // captured
    Put32(static_cast<std::uint32_t>(frame.size()));  // on the wire
    out_.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    out_.flush();
  }

 private:
  static constexpr std::uint64_t kFirstSecond = 1700000000;

  void Put16(std::uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
  void Put32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }

  std::ofstream out_;
  std::uint64_t microseconds_ = 0;
};

// The Internet checksum (RFC 1071) of bytes, continued from sum.
inline std::uint32_t ChecksumAdd(std::uint32_t sum, const std::string& bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    sum += (static_cast<std::uint8_t>(bytes[i]) << 8) | static_cast<std::uint8_t>(bytes[i + 1]);
  if (bytes.size() % 2 == 1) sum += static_cast<std::uint8_t>(bytes.back()) << 8;
  return sum;
}
inline std::uint16_t ChecksumFold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// One TCP conversation between a client and a server, written as frames of a
// Writer: the three-way handshake, data segments from either side (each
// acknowledging all the other side has sent) and the closing exchange.
class TcpConversation {
 public:
  enum Side { kClient, kServer };

  TcpConversation(Writer& writer, Endpoint client, Endpoint server)
      : writer_(writer), ends_{client, server}, next_seq_{kClientIsn, kServerIsn} {}

  // SYN, SYN-ACK, ACK.
  void Open() {
    Segment(kClient, kSyn, "");
    Segment(kServer, kSyn | kAck, "");
    Segment(kClient, kAck, "");
  }

  // payload as one segment from side (at most kMaxSegmentPayload bytes).
  void Send(Side side, const std::string& payload) { Segment(side, kPsh | kAck, payload); }

  // FIN from the client, FIN from the server, the last ACK.
  void Close() {
    Segment(kClient, kFin | kAck, "");
    Segment(kServer, kFin | kAck, "");
    Segment(kClient, kAck, "");
  }

 private:
  static constexpr std::uint32_t kClientIsn = 1000;
  static constexpr std::uint32_t kServerIsn = 5000;

  static void Put8(std::string& s, std::uint8_t v) { s.push_back(static_cast<char>(v)); }
  static void Put16(std::string& s, std::uint16_t v) {
    Put8(s, static_cast<std::uint8_t>(v >> 8));
    Put8(s, static_cast<std::uint8_t>(v));
  }
  static void Put32(std::string& s, std::uint32_t v) {
    Put16(s, static_cast<std::uint16_t>(v >> 16));
    Put16(s, static_cast<std::uint16_t>(v));
  }
  static void PutMac(std::string& s, std::uint8_t last) {
    for (std::uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00}) Put8(s, b);
    Put8(s, last);
  }

  void Segment(Side side, std::uint8_t flags, const std::string& payload) {
    const Endpoint& from = ends_[side];
    const Endpoint& to = ends_[1 - side];
    const bool acks = (flags & kAck) != 0;
    const std::uint32_t seq = next_seq_[side];
    const std::uint32_t ack = acks ? next_seq_[1 - side] : 0;

    std::string tcp;
    Put16(tcp, from.port);
    Put16(tcp, to.port);
    Put32(tcp, seq);
    Put32(tcp, ack);
    Put8(tcp, kTcpDataOffset);
    Put8(tcp, flags);
    Put16(tcp, kTcpWindow);
    Put16(tcp, 0);  // checksum, filled below
    Put16(tcp, 0);  // urgent pointer
    tcp += payload;
    // The checksum covers the pseudo header (addresses, protocol, TCP length) too.
    std::string pseudo;
    Put32(pseudo, from.address);
    Put32(pseudo, to.address);
    Put8(pseudo, 0);
    Put8(pseudo, kProtocolTcp);
    Put16(pseudo, static_cast<std::uint16_t>(tcp.size()));
    const std::uint16_t tcp_sum = ChecksumFold(ChecksumAdd(ChecksumAdd(0, pseudo), tcp));
    tcp[16] = static_cast<char>(tcp_sum >> 8);
    tcp[17] = static_cast<char>(tcp_sum);

    std::string ip;
    Put8(ip, kIpv4VersionIhl);
    Put8(ip, 0);  // DSCP/ECN
    Put16(ip, static_cast<std::uint16_t>(kIpv4Header + tcp.size()));
    Put16(ip, ip_id_++);
    Put16(ip, kDontFragment);
    Put8(ip, kTimeToLive);
    Put8(ip, kProtocolTcp);
    Put16(ip, 0);  // checksum, filled below
    Put32(ip, from.address);
    Put32(ip, to.address);
    const std::uint16_t ip_sum = ChecksumFold(ChecksumAdd(0, ip));
    ip[10] = static_cast<char>(ip_sum >> 8);
    ip[11] = static_cast<char>(ip_sum);

    std::string frame;
    PutMac(frame, to.mac_last);
    PutMac(frame, from.mac_last);
    Put16(frame, kEtherTypeIpv4);
    writer_.Packet(frame + ip + tcp);

    // SYN and FIN each take one sequence number.
    next_seq_[side] = seq + static_cast<std::uint32_t>(payload.size()) +
                      ((flags & kSyn) != 0 ? 1 : 0) + ((flags & kFin) != 0 ? 1 : 0);
  }

  Writer& writer_;
  const Endpoint ends_[2];
  std::uint32_t next_seq_[2];
  std::uint16_t ip_id_ = 1;
};

}  // namespace pcap
