// The Bit3 Model 617 vendor interface as Tavo uses it: the bt_* operations,
// their codes and the one seam every caller goes through.
//
// Bit3Adaptor is the only caller. It never calls a backend directly: it asks
// Bit3Vendor() for the operation table of the process, which is either the
// built-in crate simulator (default) or a vendor library loaded at run time
// from TAVO_BIT3_LIBRARY (bit3_loader.h). A loaded library must export the
// bt_* functions below by name, with these C signatures.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Vendor error code; 0 is success.
typedef std::int32_t bt_error_t;
// Open access path. kBit3NoDesc is never handed out, so bt_close rejects it.
typedef std::intptr_t bt_desc_t;

// What Tavo relies on of each operation (every one returns an error code, 0
// success, unless said otherwise):
//   bt_gen_name  device name of unit and logical device into name; returns
//                name, or nullptr when no name could be made
//   bt_open      fills *desc; access flags read 1, write 2, read/write 3
//   bt_get_info  current value of a setting (Tavo discards it)
//   bt_set_info  the setting takes effect for later transfers
//   bt_chkerr    nonzero when the adaptor has an error pending
//   bt_status    the adaptor status word (bits below)
//   bt_clrerr    pending errors cleared; bt_init adaptor initialised;
//   bt_reset     remote VME bus reset
//   bt_read/bt_write  one transfer of byte_count bytes; *transferred is set
//   bt_strerror  prefix and readable text of code into buffer; returns
//                buffer, or nullptr when there is no text
typedef char* (*bt_gen_name_fn)(int unit, int logical_device, char* name, std::size_t name_size);
typedef bt_error_t (*bt_open_fn)(bt_desc_t* desc, const char* name, int access_flags);
typedef bt_error_t (*bt_close_fn)(bt_desc_t desc);
typedef bt_error_t (*bt_get_info_fn)(bt_desc_t desc, int setting, unsigned long* value);
typedef bt_error_t (*bt_set_info_fn)(bt_desc_t desc, int setting, unsigned long value);
typedef bt_error_t (*bt_chkerr_fn)(bt_desc_t desc);
typedef bt_error_t (*bt_clrerr_fn)(bt_desc_t desc);
typedef bt_error_t (*bt_status_fn)(bt_desc_t desc, std::uint32_t* status_word);
typedef bt_error_t (*bt_init_fn)(bt_desc_t desc);
typedef bt_error_t (*bt_reset_fn)(bt_desc_t desc);
typedef bt_error_t (*bt_read_fn)(bt_desc_t desc, void* buffer, std::uint32_t vme_address,
                                 std::size_t byte_count, std::size_t* transferred);
typedef bt_error_t (*bt_write_fn)(bt_desc_t desc, const void* buffer, std::uint32_t vme_address,
                                  std::size_t byte_count, std::size_t* transferred);
typedef char* (*bt_strerror_fn)(bt_desc_t desc, bt_error_t code, const char* prefix, char* buffer,
                                std::size_t buffer_size);

}  // extern "C"

namespace bit3 {

inline constexpr bt_desc_t kBit3NoDesc = 0;

// Error codes of our vendor layer (texts come from bt_strerror).
inline constexpr bt_error_t kSuccess = 0;
inline constexpr bt_error_t kErrIo = 1;          // adaptor did not complete the call
inline constexpr bt_error_t kErrNoDevice = 2;    // no adaptor behind the name
inline constexpr bt_error_t kErrDescriptor = 3;  // not an open descriptor
inline constexpr bt_error_t kErrInvalid = 4;     // bad argument or setting
inline constexpr bt_error_t kErrAccess = 5;      // transfer not allowed by the open flags
inline constexpr bt_error_t kErrPower = 6;       // remote bus power off or cable
inline constexpr bt_error_t kErrRemoteReset = 7;
inline constexpr bt_error_t kErrLrc = 8;
inline constexpr bt_error_t kErrTimeout = 9;
inline constexpr bt_error_t kErrBus = 10;        // VME bus error
inline constexpr bt_error_t kErrParity = 11;
inline constexpr bt_error_t kErrRange = 12;      // address outside the space
inline constexpr bt_error_t kErrNotTransmitter = 13;

// Logical device codes for bt_gen_name.
inline constexpr int kDeviceDpm = 0;
inline constexpr int kDeviceA16 = 1;
inline constexpr int kDeviceA24 = 2;
inline constexpr int kDeviceA32 = 3;
inline constexpr std::size_t kDeviceNameSize = 32;

// Access flags for bt_open.
inline constexpr int kOpenRead = 1;
inline constexpr int kOpenWrite = 2;
inline constexpr int kOpenReadWrite = 3;

// Setting codes for the setting query and bt_set_info.
inline constexpr int kInfoBlock = 4;
inline constexpr int kInfoMmapAmod = 11;
inline constexpr int kInfoPioAmod = 13;
inline constexpr int kInfoSwap = 15;
inline constexpr unsigned long kSwapValue = 4;  // host order in, VME big-endian out

// Bits of the adaptor status word.
inline constexpr std::uint32_t kStatusTransmitter = 0x00020000;
inline constexpr std::uint32_t kStatusRemoteReset = 0x00080000;
inline constexpr std::uint32_t kStatusPower = 0x01000000;
inline constexpr std::uint32_t kStatusLrc = 0x02000000;
inline constexpr std::uint32_t kStatusTimeout = 0x04000000;
inline constexpr std::uint32_t kStatusBusError = 0x40000000;
inline constexpr std::uint32_t kStatusParity = 0x80000000;
inline constexpr std::uint32_t kStatusErrors = kStatusRemoteReset | kStatusPower | kStatusLrc |
                                               kStatusTimeout | kStatusBusError | kStatusParity;

inline constexpr std::size_t kErrorTextSize = 2048;

// The operation table of one backend. Every member is set.
struct Bit3Api {
  bt_gen_name_fn gen_name;
  bt_open_fn open;
  bt_close_fn close;
  bt_get_info_fn get_info;
  bt_set_info_fn set_info;
  bt_chkerr_fn chkerr;
  bt_clrerr_fn clrerr;
  bt_status_fn status;
  bt_init_fn init;
  bt_reset_fn reset;
  bt_read_fn read;
  bt_write_fn write;
  bt_strerror_fn strerror;
};

// The backend of the process. The first call chooses it: the library named by
// TAVO_BIT3_LIBRARY when that is set (a library that cannot be loaded gives a
// backend without adaptors, reported once with ShowError), else the built-in
// simulator. Thread safe; the table stays valid for the life of the process.
const Bit3Api& Bit3Vendor();

// Makes api the backend of the process; nullptr makes the next Bit3Vendor()
// choose again from the environment. For tests: no adaptor object may be open
// across the switch. Thread safe.
void UseBit3Vendor(const Bit3Api* api);

}  // namespace bit3
