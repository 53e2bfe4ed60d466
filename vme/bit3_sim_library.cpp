// The crate simulator as a loadable vendor library: the bt_* entry points by
// name, as a vendor library for TAVO_BIT3_LIBRARY must export them. Only these
// are visible; the simulator inside is this library's own. It reads
// TAVO_BIT3_SIM on first use and, having no console of its own, writes refused
// items to standard error.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vme/bit3_sim.h"

#define BT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bit3::Bit3Simulator& Sim() {
  static std::once_flag once;
  std::call_once(once, [] {
    bit3::Bit3Simulator& sim = bit3::Bit3Simulator::Instance();
    if (sim.configured()) return;
    const char* text = std::getenv("TAVO_BIT3_SIM");
    for (const std::string& item : sim.Configure(text != nullptr ? text : "")) {
      std::fprintf(stderr, "Bit3 Simulator: Refused Item in TAVO_BIT3_SIM: %s\n", item.c_str());
    }
  });
  return bit3::Bit3Simulator::Instance();
}

}  // namespace

BT_EXPORT char* bt_gen_name(int unit, int logical_device, char* name, std::size_t name_size) {
  return Sim().GenName(unit, logical_device, name, name_size);
}
BT_EXPORT bt_error_t bt_open(bt_desc_t* desc, const char* name, int access_flags) {
  return Sim().Open(desc, name, access_flags);
}
BT_EXPORT bt_error_t bt_close(bt_desc_t desc) { return Sim().Close(desc); }
BT_EXPORT bt_error_t bt_get_info(bt_desc_t desc, int setting, unsigned long* value) {
  return Sim().GetInfo(desc, setting, value);
}
BT_EXPORT bt_error_t bt_set_info(bt_desc_t desc, int setting, unsigned long value) {
  return Sim().SetInfo(desc, setting, value);
}
BT_EXPORT bt_error_t bt_chkerr(bt_desc_t desc) { return Sim().ChkErr(desc); }
BT_EXPORT bt_error_t bt_clrerr(bt_desc_t desc) { return Sim().ClrErr(desc); }
BT_EXPORT bt_error_t bt_status(bt_desc_t desc, std::uint32_t* word) {
  return Sim().Status(desc, word);
}
BT_EXPORT bt_error_t bt_init(bt_desc_t desc) { return Sim().Init(desc); }
BT_EXPORT bt_error_t bt_reset(bt_desc_t desc) { return Sim().Reset(desc); }
BT_EXPORT bt_error_t bt_read(bt_desc_t desc, void* buffer, std::uint32_t vme_address,
                             std::size_t byte_count, std::size_t* transferred) {
  return Sim().Read(desc, buffer, vme_address, byte_count, transferred);
}
BT_EXPORT bt_error_t bt_write(bt_desc_t desc, const void* buffer, std::uint32_t vme_address,
                              std::size_t byte_count, std::size_t* transferred) {
  return Sim().Write(desc, buffer, vme_address, byte_count, transferred);
}
BT_EXPORT char* bt_strerror(bt_desc_t desc, bt_error_t code, const char* prefix, char* buffer,
                            std::size_t buffer_size) {
  return Sim().StrError(desc, code, prefix, buffer, buffer_size);
}
