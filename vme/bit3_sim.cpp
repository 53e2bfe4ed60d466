/*
 * Simulates Model 617 adaptors behind the bt_* operation table, so that the adaptor code runs
 * without hardware. A process-wide instance keeps the configuration, a status word per unit, the
 * open descriptors with their settings, and sparse memory per unit and space; one mutex guards all
 * of it. Each public operation takes the lock and then works only through the *Locked helpers.
 * CheckDescLocked runs first for descriptor operations, checking that the descriptor is open, that
 * its unit still exists, and whether an injected fault fires. Configure parses "NAME=VALUE;..."
 * text, and any refused item makes the whole configuration fall back to the defaults. Read and
 * Write stage 2- and 4-byte values through a big-endian buffer when swapping is set.
 */
#include "vme/bit3_sim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bit3 {
namespace {

// The position of a name here is the fails index that "unitU.fail=NAME" sets. get_info has no
// entry, so GetInfo cannot be made to fail by injection.
constexpr const char* kOpNames[Bit3Simulator::kOpCount] = {
    "gen_name", "open", "close", "set_info", "status", "chkerr",
    "clrerr",   "init", "reset", "read",     "write",  "strerror"};

// Indexed by the bt_gen_name logical device code (DPM 0, A16 1, A24 2, A32 3). Open maps a name
// back to its index through this table.
constexpr const char* kSpaceNames[Bit3Simulator::kSpaceCount] = {"DPM", "A16", "A24", "A32"};
// Size of each space in bytes. A32 needs 64 bits, which is why TransferLocked compares the end of
// a transfer as uint64.
constexpr std::uint64_t kSpaceSize[Bit3Simulator::kSpaceCount] = {
    0x20000, 0x10000, 0x1000000, 0x100000000ull};
// Address modifier a fresh descriptor starts with, as the adaptor's default.
constexpr unsigned long kDefaultAmod[Bit3Simulator::kSpaceCount] = {0, 0x2D, 0x3D, 0x0D};

constexpr char kNamePrefix[] = "bt617:";

struct ErrorText {
  bt_error_t code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {kSuccess, "Success"},
    {kErrIo, "Adaptor did not complete the request"},
    {kErrNoDevice, "No such Bit3 adaptor"},
    {kErrDescriptor, "Invalid Bit3 descriptor"},
    {kErrInvalid, "Invalid argument"},
    {kErrAccess, "Transfer not allowed by the open mode"},
    {kErrPower, "Remote bus power off or cable disconnected"},
    {kErrRemoteReset, "Remote bus was reset"},
    {kErrLrc, "Longitudinal redundancy check error"},
    {kErrTimeout, "Interface timeout"},
    {kErrBus, "VME bus error"},
    {kErrParity, "Interface parity error"},
    {kErrRange, "Address outside the VME space"},
    {kErrNotTransmitter, "Local node is not transmitter"},
};

// The error bits of the status word in the order bt_chkerr reports them.
struct PendingBit {
  std::uint32_t bit;
  bt_error_t code;
};
// The first set bit in this order decides the code. For example, a word with both the power bit
// and the bus error bit reports kErrPower.
constexpr PendingBit kPendingBits[] = {
    {kStatusRemoteReset, kErrRemoteReset}, {kStatusPower, kErrPower},
    {kStatusLrc, kErrLrc},                 {kStatusTimeout, kErrTimeout},
    {kStatusBusError, kErrBus},            {kStatusParity, kErrParity},
};

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whole text as a number: decimal, or hexadecimal after "0x". false when
// anything else is there or the value does not fit max.
bool ParseWhole(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty()) return false;
  int base = 10;
  std::size_t pos = 0;
  // "0x" followed by nothing stays in base 10 and then fails on the 'x'. So "0x" is refused, while
  // "0x1F" gives 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  std::uint64_t v = 0;
  for (; pos < text.size(); ++pos) {
    int digit;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    v = v * base + digit;
    // The range is checked after every digit. Since max never exceeds 2^32 here, v * 16 + 15
    // cannot overflow 64 bits before the check stops it.
    if (v > max) return false;
  }
  value = v;
  return true;
}

bool ParseOnOff(const std::string& text, bool& on) {
  std::string v = Lower(text);
  if (v == "on") {
    on = true;
    return true;
  }
  if (v == "off") {
    on = false;
    return true;
  }
  return false;
}

// One "unitU.KEY=VALUE" item into config; empty on success, else the reason.
std::string ParseUnitItem(const std::string& key, const std::string& value,
                          Bit3Simulator::Config& config) {
  std::size_t dot = key.find('.');
  std::uint64_t unit = 0;
  // The unit number lies between "unit" and the first dot. dot == 4 means no number was given, as
  // in "unit.power". The "0x" test allows decimal unit numbers only, even though ParseWhole
  // accepts hexadecimal.
  if (dot == std::string::npos || dot == 4 ||
      !ParseWhole(key.substr(4, dot - 4), Bit3Simulator::kMaxUnits - 1, unit) ||
      key.substr(4, 2) == "0x") {
    return "unit number must be 0 to " + std::to_string(Bit3Simulator::kMaxUnits - 1);
  }
  Bit3Simulator::UnitConfig& u = config.unit[unit];
  std::string setting = key.substr(dot + 1);
  if (setting == "power") {
    bool on = true;
    // Parsed into a temporary, so a refused value leaves the unit's earlier power setting in
    // place.
    if (!ParseOnOff(value, on)) return "power must be on or off";
    u.powered = on;
  } else if (setting == "sticky") {
    if (!ParseOnOff(value, u.sticky)) return "sticky must be on or off";
  } else if (setting == "status") {
    std::uint64_t word = 0;
    if (!ParseWhole(value, 0xffffffffu, word)) return "status must be a 32-bit number";
    u.status = static_cast<std::uint32_t>(word);
  } else if (setting == "rom") {
    std::uint64_t address = 0;
    if (!ParseWhole(value, 0xffffffffu, address)) return "rom must be a 32-bit address";
    // Each rom item adds one address. Repeating the item collects several addresses, and a
    // duplicate changes nothing.
    u.rom.insert(static_cast<std::uint32_t>(address));
  } else if (setting == "fail") {
    std::size_t colon = value.find(':');
    std::string op = value.substr(0, colon);
    // "op" alone fails once, "op:N" fails N times (1 to 1000000), and "op:*" fails on every call.
    // A later fail item for the same operation overwrites the count.
    int count = 1;
    if (colon != std::string::npos) {
      std::string n = value.substr(colon + 1);
      std::uint64_t parsed = 0;
      if (n == "*") {
        count = Bit3Simulator::kFailAlways;
      } else if (ParseWhole(n, 1000000, parsed) && parsed > 0) {
        count = static_cast<int>(parsed);
      } else {
        return "fail count must be a positive number or *";
      }
    }
    const auto* found = std::find(std::begin(kOpNames), std::end(kOpNames), op);
    if (found == std::end(kOpNames)) return "unknown operation <" + op + ">";
    u.fails[found - std::begin(kOpNames)] = count;
  } else {
    return "unknown setting <" + setting + ">";
  }
  return {};
}

}  // namespace

Bit3Simulator& Bit3Simulator::Instance() {
  static Bit3Simulator simulator;
  return simulator;
}

std::vector<std::string> Bit3Simulator::Parse(const std::string& text, Config& config) {
  std::vector<std::string> errors;
  // Config is reset first, so every setting that is not given keeps its default, even when config
  // was filled before.
  config = Config{};
  std::size_t start = 0;
  // The "<=" lets the last item, which has no trailing ';', be read. Empty text gives one empty
  // item, which is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = Trim(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    std::string reason;
    if (eq == std::string::npos) {
      reason = "expected NAME=VALUE";
    } else {
      std::string key = Trim(item.substr(0, eq));
      std::string value = Trim(item.substr(eq + 1));
      if (key == "units") {
        std::uint64_t units = 0;
        // units may be 0, which gives no adaptors: every Open is then refused with kErrNoDevice.
        if (ParseWhole(value, kMaxUnits, units)) {
          config.units = static_cast<int>(units);
        } else {
          reason = "units must be 0 to " + std::to_string(kMaxUnits);
        }
      } else if (key.rfind("unit", 0) == 0) {
        reason = ParseUnitItem(key, value, config);
      } else {
        reason = "unknown setting <" + key + ">";
      }
    }
    if (!reason.empty()) errors.push_back(item + ": " + reason);
  }
  return errors;
}

std::vector<std::string> Bit3Simulator::Configure(const std::string& text) {
  Config config;
  std::vector<std::string> errors = Parse(text, config);
  // The whole text is refused together: ApplyLocked gets the defaults and still marks the
  // simulator configured, so ChooseLocked will not configure it again.
  if (!errors.empty()) config = Config{};
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyLocked(config);
  return errors;
}

bool Bit3Simulator::configured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configured_;
}

void Bit3Simulator::ClearMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& unit : memory_) {
    // Dropping the pages makes every later read return 0 until the address is written again.
    for (Space& space : unit) space.pages.clear();
  }
}

void Bit3Simulator::ApplyLocked(const Config& config) {
  config_ = config;
  configured_ = true;
  lastFailedUnit_ = -1;
  // Descriptors that are still open stay open. Their units get clean status words, and their fault
  // counts come from the new configuration.
  for (int u = 0; u < kMaxUnits; ++u) word_[u] = CleanWordLocked(u);
}

bool Bit3Simulator::TakeFaultLocked(int unit, Op op) {
  if (unit < 0 || unit >= kMaxUnits) return false;
  // Counts are consumed from config_ itself. For example, "read:2" fails the first two reads and
  // lets the third through. Configuring again restores the counts.
  int& left = config_.unit[unit].fails[op];
  if (left == kFailAlways) return true;
  if (left > 0) {
    --left;
    return true;
  }
  return false;
}

bt_error_t Bit3Simulator::FailLocked(int unit, bt_error_t code) {
  // Records the unit of the last failure, so that StrError can apply that unit's strerror fault
  // when the call had no valid descriptor.
  if (code != kSuccess) lastFailedUnit_ = unit;
  return code;
}

Bit3Simulator::Desc* Bit3Simulator::FindLocked(bt_desc_t desc) {
  auto it = descs_.find(desc);
  return it == descs_.end() ? nullptr : &it->second;
}

// The common start of every operation on a descriptor: the descriptor must be
// open, its adaptor must still exist, and an injected fault answers first.
bt_error_t Bit3Simulator::CheckDescLocked(bt_desc_t desc, Op op, Desc** found) {
  Desc* d = FindLocked(desc);
  if (d == nullptr) return kErrDescriptor;
  *found = d;
  // A descriptor can outlive its unit when a later Configure lowers units. Such a descriptor then
  // fails every operation with kErrNoDevice until it is closed.
  if (d->unit >= config_.units) return FailLocked(d->unit, kErrNoDevice);
  // Callers pass kOpCount to skip injection here. GetInfo has no injectable fault, and
  // TransferLocked injects its own bus error instead of kErrIo.
  if (op != kOpCount && TakeFaultLocked(d->unit, op)) return FailLocked(d->unit, kErrIo);
  return kSuccess;
}

// Status word of an initialised adaptor: transmitter, plus the power bit of
// an unpowered crate.
std::uint32_t Bit3Simulator::CleanWordLocked(int unit) const {
  // For example, an unpowered crate gives 0x00020000 | 0x01000000 = 0x01020000.
  return kStatusTransmitter | (config_.unit[unit].powered ? 0 : kStatusPower);
}

char* Bit3Simulator::GenName(int unit, int logical_device, char* name, std::size_t name_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The fault fires before the arguments are checked, and it is keyed by the unit number as given.
  // TakeFaultLocked ignores units outside the range.
  if (TakeFaultLocked(unit, kGenName)) {
    lastFailedUnit_ = unit;
    return nullptr;
  }
  if (name == nullptr || unit < 0 || logical_device < 0 || logical_device >= kSpaceCount) {
    return nullptr;
  }
  // A buffer too small for the name is left as it was.
  const std::string built = kNamePrefix + std::to_string(unit) + ":" + kSpaceNames[logical_device];
  // For example, unit 1 with logical device 2 builds "bt617:1:A24", which is 11 characters, so
  // name_size must be at least 12.
  if (built.size() >= name_size) return nullptr;
  std::memcpy(name, built.c_str(), built.size() + 1);
  return name;
}

bt_error_t Bit3Simulator::Open(bt_desc_t* desc, const char* name, int access_flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (desc == nullptr || name == nullptr) return kErrInvalid;
  // Name: prefix, unit, ":", space.
  const std::size_t prefix = std::strlen(kNamePrefix);
  if (std::strncmp(name, kNamePrefix, prefix) != 0) return kErrInvalid;
  std::string rest(name + prefix);
  std::size_t colon = rest.find(':');
  std::uint64_t unit = 0;
  // The unit may be written in hexadecimal here. A unit above kMaxUnits - 1 gives kErrNoDevice
  // without recording a failing unit.
  if (colon == std::string::npos || !ParseWhole(rest.substr(0, colon), kMaxUnits - 1, unit)) {
    return kErrNoDevice;
  }
  const int u = static_cast<int>(unit);
  const auto* space = std::find_if(std::begin(kSpaceNames), std::end(kSpaceNames),
                                   [&](const char* s) { return rest.substr(colon + 1) == s; });
  if (space == std::end(kSpaceNames)) return FailLocked(u, kErrNoDevice);
  if (access_flags < kOpenRead || access_flags > kOpenReadWrite) return FailLocked(u, kErrInvalid);
  // The injected open fault is checked before the unit count, so it also fires for a unit beyond
  // config_.units.
  if (TakeFaultLocked(u, kOpen)) return FailLocked(u, kErrIo);
  if (u >= config_.units) return FailLocked(u, kErrNoDevice);

  // Only these four settings exist on a descriptor. GetInfo and SetInfo refuse any other setting
  // code with kErrInvalid. Swap starts at 0, so no swapping happens until it is set to kSwapValue.
  Desc d{u, static_cast<int>(space - std::begin(kSpaceNames)), access_flags, {}};
  d.settings[kInfoSwap] = 0;
  d.settings[kInfoBlock] = 0;
  d.settings[kInfoMmapAmod] = kDefaultAmod[d.device];
  d.settings[kInfoPioAmod] = kDefaultAmod[d.device];
  // Opening loads the configured status bits into the unit's word, so a "status" item appears only
  // after an open, until Init, Reset or ClrErr clean it. This affects every descriptor on the
  // unit.
  word_[u] = config_.unit[u].status | (config_.unit[u].powered ? 0 : kStatusPower);
  *desc = nextDesc_++;
  descs_.emplace(*desc, std::move(d));
  return kSuccess;
}

bt_error_t Bit3Simulator::Close(bt_desc_t desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = FindLocked(desc);
  if (d == nullptr) return kErrDescriptor;
  const int unit = d->unit;
  // The path is released even when the close reports a failure, so that a
  // failing close cannot leak descriptors.
  descs_.erase(desc);
  if (TakeFaultLocked(unit, kClose)) return FailLocked(unit, kErrIo);
  return kSuccess;
}

bt_error_t Bit3Simulator::GetInfo(bt_desc_t desc, int setting, unsigned long* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kOpCount, &d)) return err;
  auto it = d->settings.find(setting);
  if (it == d->settings.end() || value == nullptr) return FailLocked(d->unit, kErrInvalid);
  *value = it->second;
  return kSuccess;
}

bt_error_t Bit3Simulator::SetInfo(bt_desc_t desc, int setting, unsigned long value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kSetInfo, &d)) return err;
  auto it = d->settings.find(setting);
  if (it == d->settings.end()) return FailLocked(d->unit, kErrInvalid);
  it->second = value;
  return kSuccess;
}

bt_error_t Bit3Simulator::ChkErr(bt_desc_t desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kChkErr, &d)) return err;
  const std::uint32_t word = word_[d->unit];
  // A word without the transmitter bit reports kErrNotTransmitter before any error bit is looked
  // at.
  if ((word & kStatusTransmitter) == 0) return FailLocked(d->unit, kErrNotTransmitter);
  for (const PendingBit& p : kPendingBits) {
    if (word & p.bit) return FailLocked(d->unit, p.code);
  }
  return kSuccess;
}

bt_error_t Bit3Simulator::ClrErr(bt_desc_t desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kClrErr, &d)) return err;
  if (!config_.unit[d->unit].sticky) {
    // Clears the error bits and keeps the others, then puts the power bit back for an unpowered
    // crate. For example, 0x41020000 on an unpowered unit becomes 0x01020000. A sticky unit keeps
    // its word, yet the call still succeeds.
    word_[d->unit] = (word_[d->unit] & ~kStatusErrors) | (CleanWordLocked(d->unit) & kStatusPower);
  }
  return kSuccess;
}

bt_error_t Bit3Simulator::Status(bt_desc_t desc, std::uint32_t* word) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kStatus, &d)) return err;
  if (word == nullptr) return FailLocked(d->unit, kErrInvalid);
  *word = word_[d->unit];
  return kSuccess;
}

bt_error_t Bit3Simulator::Init(bt_desc_t desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kInit, &d)) return err;
  // A sticky unit keeps its pending errors through init. Only Reset clears them.
  if (!config_.unit[d->unit].sticky) word_[d->unit] = CleanWordLocked(d->unit);
  return kSuccess;
}

bt_error_t Bit3Simulator::Reset(bt_desc_t desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kReset, &d)) return err;
  // Sticky is ignored here: a reset always leaves the clean word.
  word_[d->unit] = CleanWordLocked(d->unit);
  return kSuccess;
}

std::uint8_t Bit3Simulator::PeekLocked(Space& space, std::uint32_t address) {
  // Memory is sparse. An address whose page was never written reads 0, and no page is created for
  // it.
  auto it = space.pages.find(address / kPageSize);
  return it == space.pages.end() ? 0 : it->second[address % kPageSize];
}

void Bit3Simulator::PokeLocked(Space& space, std::uint32_t address, std::uint8_t value) {
  auto& page = space.pages[address / kPageSize];
  if (!page) page = std::make_unique<std::uint8_t[]>(kPageSize);  // zero-filled
  page[address % kPageSize] = value;
}

// Moves count bytes between bytes (in VME order) and the memory at address.
bt_error_t Bit3Simulator::TransferLocked(bt_desc_t desc, Op op, std::uint8_t* bytes,
                                         std::uint32_t address, std::size_t count) {
  Desc* d = nullptr;
  if (bt_error_t err = CheckDescLocked(desc, kOpCount, &d)) return err;
  const int unit = d->unit;
  // This runs before the access, power and range checks, so an injected transfer fault fires even
  // for a transfer that would otherwise be refused.
  if (TakeFaultLocked(unit, op)) {
    // As a real bus error does, the failed cycle leaves an error pending.
    word_[unit] |= kStatusBusError;
    return FailLocked(unit, kErrBus);
  }
  // Read/write descriptors (flags 3) have both bits. A read-only descriptor that writes gets
  // kErrAccess.
  const int needed = op == kRead ? kOpenRead : kOpenWrite;
  if ((d->flags & needed) == 0) return FailLocked(unit, kErrAccess);
  if (!config_.unit[unit].powered) return FailLocked(unit, kErrPower);
  // A zero-length transfer succeeds even with a null buffer or an address at the very end of the
  // space.
  if (count == 0) return kSuccess;
  if (bytes == nullptr) return FailLocked(unit, kErrInvalid);
  // For example, in A16 (0x10000 bytes) a 2-byte transfer at 0xFFFF ends at 0x10001 and gets
  // kErrRange.
  if (static_cast<std::uint64_t>(address) + count > kSpaceSize[d->device]) {
    return FailLocked(unit, kErrRange);
  }
  // Only the start address is matched. A read there returns all 0xff bytes, and a write there is
  // dropped while still reporting success.
  if (config_.unit[unit].rom.count(address) != 0) {
    if (op == kRead) std::memset(bytes, 0xff, count);
    return kSuccess;
  }
  Space& space = memory_[unit][d->device];
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    if (op == kRead) {
      bytes[i] = PeekLocked(space, at);
    } else {
      PokeLocked(space, at, bytes[i]);
    }
  }
  return kSuccess;
}

namespace {

// With byte swapping set, a 2- or 4-byte transfer is one D16 or D32 cycle of
// a host-order value: VME holds it most significant byte first.
bool SwapsValue(unsigned long swap, std::size_t count) {
  // Any other swap value, or a count of 1 or 3, moves the bytes unchanged.
  return swap == kSwapValue && (count == 2 || count == 4);
}

void HostToVme(const void* value, std::size_t count, std::uint8_t* bytes) {
  std::uint32_t v = 0;
  if (count == 2) {
    std::uint16_t h;
    std::memcpy(&h, value, 2);
    v = h;
  } else {
    std::memcpy(&v, value, 4);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Most significant byte first. For example, 0x1234 with count 2 gives the bytes 0x12, 0x34.
    bytes[i] = static_cast<std::uint8_t>(v >> (8 * (count - 1 - i)));
  }
}

void VmeToHost(const std::uint8_t* bytes, std::size_t count, void* value) {
  std::uint32_t v = 0;
  // The inverse of HostToVme. The bytes 0x12 0x34 0x56 0x78 become the host value 0x12345678.
  for (std::size_t i = 0; i < count; ++i) v = (v << 8) | bytes[i];
  if (count == 2) {
    std::uint16_t h = static_cast<std::uint16_t>(v);
    std::memcpy(value, &h, 2);
  } else {
    std::memcpy(value, &v, 4);
  }
}

}  // namespace

bt_error_t Bit3Simulator::Read(bt_desc_t desc, void* buffer, std::uint32_t address,
                               std::size_t count, std::size_t* transferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zeroed first, so every failing path reports that no bytes moved.
  if (transferred != nullptr) *transferred = 0;
  Desc* d = FindLocked(desc);
  const bool swap = d != nullptr && SwapsValue(d->settings[kInfoSwap], count);
  std::uint8_t vme[4];
  std::uint8_t* bytes = swap ? vme : static_cast<std::uint8_t*>(buffer);
  // Keeps a null buffer visible to TransferLocked, so a nonzero count is refused with kErrInvalid
  // instead of being read into the staging buffer.
  if (swap && buffer == nullptr) bytes = nullptr;
  bt_error_t err = TransferLocked(desc, kRead, bytes, address, count);
  if (err != kSuccess) return err;
  // The staging buffer is converted to host order only after the transfer succeeded, so a failed
  // read leaves the caller's buffer untouched.
  if (swap && count > 0) VmeToHost(vme, count, buffer);
  if (transferred != nullptr) *transferred = count;
  return kSuccess;
}

bt_error_t Bit3Simulator::Write(bt_desc_t desc, const void* buffer, std::uint32_t address,
                                std::size_t count, std::size_t* transferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (transferred != nullptr) *transferred = 0;
  Desc* d = FindLocked(desc);
  const bool swap = d != nullptr && SwapsValue(d->settings[kInfoSwap], count);
  std::uint8_t vme[4];
  std::uint8_t* bytes = nullptr;
  if (buffer != nullptr) {
    if (swap) {
      HostToVme(buffer, count, vme);
      bytes = vme;
    } else {
      // Only read through: TransferLocked never writes into bytes for a write.
      bytes = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer));
    }
  }
  bt_error_t err = TransferLocked(desc, kWrite, bytes, address, count);
  if (err != kSuccess) return err;
  if (transferred != nullptr) *transferred = count;
  return kSuccess;
}

char* Bit3Simulator::StrError(bt_desc_t desc, bt_error_t code, const char* prefix, char* buffer,
                              std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The text describes the failure just met: an injected strerror fault of
  // that adaptor applies, also when the call that failed had no descriptor.
  Desc* d = FindLocked(desc);
  const int unit = d != nullptr ? d->unit : lastFailedUnit_;
  // With no valid descriptor and no failure recorded, lastFailedUnit_ is -1 and no fault fires. A
  // nullptr result here makes the caller fall back to its own text.
  if (TakeFaultLocked(unit, kStrError)) return nullptr;
  if (buffer == nullptr || size == 0) return nullptr;
  const auto* found = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                   [&](const ErrorText& e) { return e.code == code; });
  std::string text = prefix != nullptr ? prefix : "";
  if (found != std::end(kErrorTexts)) {
    text += found->text;
  } else {
    // Codes without an entry in the table still give text, such as "Unknown Bit3 error 99", so
    // unknown codes never return nullptr.
    text += "Unknown Bit3 error " + std::to_string(code);
  }
  // Text longer than size is cut to fit, and the result is always terminated inside the buffer.
  std::snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

namespace {

Bit3Simulator& Sim() { return Bit3Simulator::Instance(); }

// The operation table needs plain function pointers, so these free functions forward each call to
// the process instance.
char* SimGenName(int unit, int logical_device, char* name, std::size_t name_size) {
  return Sim().GenName(unit, logical_device, name, name_size);
}
bt_error_t SimOpen(bt_desc_t* desc, const char* name, int access_flags) {
  return Sim().Open(desc, name, access_flags);
}
bt_error_t SimClose(bt_desc_t desc) { return Sim().Close(desc); }
bt_error_t SimGetInfo(bt_desc_t desc, int setting, unsigned long* value) {
  return Sim().GetInfo(desc, setting, value);
}
bt_error_t SimSetInfo(bt_desc_t desc, int setting, unsigned long value) {
  return Sim().SetInfo(desc, setting, value);
}
bt_error_t SimChkErr(bt_desc_t desc) { return Sim().ChkErr(desc); }
bt_error_t SimClrErr(bt_desc_t desc) { return Sim().ClrErr(desc); }
bt_error_t SimStatus(bt_desc_t desc, std::uint32_t* word) { return Sim().Status(desc, word); }
bt_error_t SimInit(bt_desc_t desc) { return Sim().Init(desc); }
bt_error_t SimReset(bt_desc_t desc) { return Sim().Reset(desc); }
bt_error_t SimRead(bt_desc_t desc, void* buffer, std::uint32_t address, std::size_t count,
                   std::size_t* transferred) {
  return Sim().Read(desc, buffer, address, count, transferred);
}
bt_error_t SimWrite(bt_desc_t desc, const void* buffer, std::uint32_t address, std::size_t count,
                    std::size_t* transferred) {
  return Sim().Write(desc, buffer, address, count, transferred);
}
char* SimStrError(bt_desc_t desc, bt_error_t code, const char* prefix, char* buffer,
                  std::size_t size) {
  return Sim().StrError(desc, code, prefix, buffer, size);
}

}  // namespace

const Bit3Api& Bit3SimApi() {
  // Members are given in Bit3Api order: gen_name, open, close, get_info, set_info, chkerr, clrerr,
  // status, init, reset, read, write, strerror.
  static const Bit3Api api = {SimGenName, SimOpen,  SimClose, SimGetInfo, SimSetInfo,
                              SimChkErr,  SimClrErr, SimStatus, SimInit,   SimReset,
                              SimRead,    SimWrite, SimStrError};
  return api;
}

}  // namespace bit3
