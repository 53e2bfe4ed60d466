/*
 * Picks the one Bit3 backend of the process and builds the absent backend it can fall back on.
 * Bit3Vendor takes a process-wide lock and, on its first call, has ChooseLocked look at
 * TAVO_BIT3_LIBRARY. A set, nonempty path is opened with dlopen and every bt_* symbol is resolved
 * into a table. When that load fails, the absent table is used. When the variable is unset, the
 * simulator is configured from TAVO_BIT3_SIM unless it already was, and its table is used.
 * UseBit3Vendor replaces or clears the choice under the same lock, so the next Bit3Vendor call
 * chooses again.
 */
#include "vme/bit3_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "output/show.h"
#include "vme/bit3_sim.h"

namespace bit3 {
namespace {

// An empty value counts as unset, so the simulator is chosen.
constexpr char kLibraryVariable[] = "TAVO_BIT3_LIBRARY";
constexpr char kSimulatorVariable[] = "TAVO_BIT3_SIM";

// The backend of the process, chosen once (the vendor library is a
// process-wide singleton, like the DLL it stands for).
struct VendorChoice {
  std::mutex mutex;
  const Bit3Api* api = nullptr;  // guarded by mutex
  Bit3Api loaded{};              // guarded by mutex; entry points of a loaded library
};

// A function-local static, so the mutex and the choice exist before the first Bit3Vendor call,
// whatever the order of static initialisation.
VendorChoice& Choice() {
  static VendorChoice choice;
  return choice;
}

template <typename Fn>
bool Resolve(void* library, const char* name, Fn& fn, const std::string& path) {
  // Clears any earlier dlerror state, so a leftover message from a previous dl call is not taken
  // for this lookup.
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    ShowError("Bit3 Vendor Library <" + path + ">: Missing Entry Point " + name);
    return false;
  }
  fn = reinterpret_cast<Fn>(symbol);
  return true;
}

// The absent backend: names can be built, nothing can be opened.
char* AbsentGenName(int unit, int logical_device, char* name, std::size_t name_size) {
  // Names follow the pattern "absent:unit:device". A truncated name gives nullptr, just as a name
  // that could not be made does, so bt_open never sees a partial name.
  if (name == nullptr || name_size == 0) return nullptr;
  int written = std::snprintf(name, name_size, "absent:%d:%d", unit, logical_device);
  return written < 0 || static_cast<std::size_t>(written) >= name_size ? nullptr : name;
}
// Every name fails here with kErrNoDevice. AbsentStrError words that code as "library not loaded"
// and every other code as a bad descriptor.
bt_error_t AbsentOpen(bt_desc_t*, const char*, int) { return kErrNoDevice; }
bt_error_t AbsentDesc(bt_desc_t) { return kErrDescriptor; }
bt_error_t AbsentGetInfo(bt_desc_t, int, unsigned long*) { return kErrDescriptor; }
bt_error_t AbsentSetInfo(bt_desc_t, int, unsigned long) { return kErrDescriptor; }
bt_error_t AbsentStatus(bt_desc_t, std::uint32_t*) { return kErrDescriptor; }
bt_error_t AbsentRead(bt_desc_t, void*, std::uint32_t, std::size_t, std::size_t*) {
  return kErrDescriptor;
}
bt_error_t AbsentWrite(bt_desc_t, const void*, std::uint32_t, std::size_t, std::size_t*) {
  return kErrDescriptor;
}
char* AbsentStrError(bt_desc_t, bt_error_t code, const char* prefix, char* buffer,
                     std::size_t size) {
  if (buffer == nullptr || size == 0) return nullptr;
  const char* text = code == kErrNoDevice ? "Bit3 vendor library not loaded"
                                          : "Invalid Bit3 descriptor";
  std::snprintf(buffer, size, "%s%s", prefix != nullptr ? prefix : "", text);
  return buffer;
}

const Bit3Api& ChooseLocked(VendorChoice& choice) {
  const char* path = std::getenv(kLibraryVariable);
  if (path != nullptr && *path != '\0') {
    // On failure, choice.loaded is left as it was, and the error lines for the library have
    // already been written.
    if (LoadBit3Library(path, choice.loaded) == 0) {
      ShowText(std::string("Using Bit3 Vendor Library <") + path + ">");
      return choice.loaded;
    }
    // The absent table stays chosen for the rest of the run. A new choice is made only after
    // UseBit3Vendor(nullptr).
    ShowError("No Bit3 Adaptor can be used in this run");
    return Bit3AbsentApi();
  }
  // Skips a configuration that a test made earlier, so TAVO_BIT3_SIM is read only when the
  // simulator has never been configured.
  if (!Bit3Simulator::Instance().configured()) {
    const char* text = std::getenv(kSimulatorVariable);
    ConfigureBit3Simulator(text != nullptr ? text : "", kSimulatorVariable);
  }
  return Bit3SimApi();
}

}  // namespace

int LoadBit3Library(const std::string& path, Bit3Api& api) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    ShowError("Bit3 Vendor Library <" + path + ">: Could not load: " +
              (why != nullptr ? why : "unknown reason"));
    return 1;
  }
  // Never unloaded: descriptors and texts of the library live as long as the
  // process may use them.
  Bit3Api found{};
  // Resolve is called before "&& ok", so every missing entry point still gets its own error line
  // instead of the checks stopping at the first one.
  bool ok = Resolve(library, "bt_gen_name", found.gen_name, path);
  ok = Resolve(library, "bt_open", found.open, path) && ok;
  ok = Resolve(library, "bt_close", found.close, path) && ok;
  ok = Resolve(library, "bt_get_info", found.get_info, path) && ok;
  ok = Resolve(library, "bt_set_info", found.set_info, path) && ok;
  ok = Resolve(library, "bt_chkerr", found.chkerr, path) && ok;
  ok = Resolve(library, "bt_clrerr", found.clrerr, path) && ok;
  ok = Resolve(library, "bt_status", found.status, path) && ok;
  ok = Resolve(library, "bt_init", found.init, path) && ok;
  ok = Resolve(library, "bt_reset", found.reset, path) && ok;
  ok = Resolve(library, "bt_read", found.read, path) && ok;
  ok = Resolve(library, "bt_write", found.write, path) && ok;
  ok = Resolve(library, "bt_strerror", found.strerror, path) && ok;
  // api is written only when all thirteen symbols resolved, so a caller's table is never left half
  // filled.
  if (!ok) return 1;
  api = found;
  return 0;
}

int ConfigureBit3Simulator(const std::string& text, const char* origin) {
  // Refused items are written one per line. Configure has already fallen back to the defaults, and
  // this function only reports that.
  std::vector<std::string> refused = Bit3Simulator::Instance().Configure(text);
  for (const std::string& item : refused) {
    ShowError(std::string("Bit3 Simulator: Refused Item in ") + origin + ": " + item);
  }
  if (refused.empty()) return 0;
  ShowError("Bit3 Simulator: Using Defaults (2 Adaptors, Crates Powered)");
  return 1;
}

const Bit3Api& Bit3AbsentApi() {
  // Members are given in Bit3Api order. close, chkerr, clrerr, init and reset share AbsentDesc,
  // because each of them has the signature bt_error_t(bt_desc_t).
  static const Bit3Api api = {AbsentGenName, AbsentOpen,   AbsentDesc,    AbsentGetInfo,
                              AbsentSetInfo, AbsentDesc,   AbsentDesc,    AbsentStatus,
                              AbsentDesc,    AbsentDesc,   AbsentRead,    AbsentWrite,
                              AbsentStrError};
  return api;
}

const Bit3Api& Bit3Vendor() {
  VendorChoice& choice = Choice();
  // The lock is held while ChooseLocked runs, including its loading and its messages. Concurrent
  // first callers therefore wait, and all of them get the same table.
  std::lock_guard<std::mutex> lock(choice.mutex);
  if (choice.api == nullptr) choice.api = &ChooseLocked(choice);
  return *choice.api;
}

void UseBit3Vendor(const Bit3Api* api) {
  VendorChoice& choice = Choice();
  std::lock_guard<std::mutex> lock(choice.mutex);
  // Only the pointer changes. A loaded table stays in choice.loaded, and a library is never
  // closed.
  choice.api = api;
}

}  // namespace bit3
