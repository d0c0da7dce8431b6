// What reaches PlatformSmm from outside SMRAM: a caller's register image
// and microcode update on software SMI 0x44, and the flash contents of the
// microcode store and the NV variable store. Whatever the bytes, the
// handler returns, nothing outside the microcode store's flash changes,
// and the store check stays inside the volume.
#include <cstring>
#include <vector>

#include "PlatformSmm.h"
#include "fwsim.h"

namespace {

using zarn::fwsim::Firmware;
using zarn::fwsim::Smm;

constexpr UINT32 kRegsAt = 0x6000;
constexpr UINT32 kUpdateAt = 0x10000;

struct Board {
  Firmware fw;
  Smm smm{fw};
  std::vector<uint8_t> flash; /* the NV volume and the microcode store as loaded */
  Board() {
    if (fw.Run([&] { PlatformSmmEntryPoint(fw.image(), fw.st()); }) != Firmware::Outcome::Returned) __builtin_trap();
    flash.assign(Flash(NV_FV_BASE), Flash(MICROCODE_STORE_BASE + MICROCODE_STORE_SIZE));
  }
  uint8_t *Flash(UINT32 mapped) { return &fw.machine.spi.flash.bytes[mapped - fw.machine.FlashBase()]; }
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Board *board = new Board();
  Firmware &fw = board->fw;
  if (size < 1) return 0;
  std::memcpy(board->Flash(NV_FV_BASE), board->flash.data(), board->flash.size());
  fw.machine.spi.cycles.clear();
  fw.machine.read_budget = 4000000;
  fw.machine.cpu = {};
  mMicrocodeCache.Valid = FALSE;
  const uint8_t *in = data + 1;
  size_t n = size - 1;

  if (data[0] & 1) {
    // The NV volume as the flash holds it.
    std::memcpy(board->Flash(NV_FV_BASE), in, n < NV_FV_SIZE ? n : NV_FV_SIZE);
    EFI_STATUS status = EFI_ABORTED;
    NV_STORE_SUMMARY *before = mNvStoreSummary;
    Check(fw.Run([&] { status = CheckNvVariableStore(); }) == Firmware::Outcome::Returned);
    if (status == EFI_SUCCESS && mNvStoreSummary != before) {
      Check(mNvStoreSummary->EndOffset <= NV_FV_SIZE);
      board->smm.FreePool(mNvStoreSummary->Buffer);
      board->smm.FreePool(mNvStoreSummary);
      mNvStoreSummary = nullptr;
    }
    return 0;
  }

  // A register image, then the store's flash, then the caller's update.
  uint8_t regs[32] = {};
  std::memcpy(regs, in, n < 32 ? n : 32);
  regs[0] = 0x42;
  regs[1] = 0xD0;
  if (data[0] & 2) { // the update where the caller usually puts it
    UINT16 es = kUpdateAt >> 4, di = 0;
    std::memcpy(regs + 28, &es, 2);
    std::memcpy(regs + 20, &di, 2);
  }
  std::memcpy(fw.machine.low_ram.data() + kRegsAt, regs, sizeof(regs));
  size_t rest = n > 32 ? n - 32 : 0;
  size_t store = rest / 2 < MICROCODE_STORE_SIZE ? rest / 2 : MICROCODE_STORE_SIZE;
  std::memcpy(board->Flash(MICROCODE_STORE_BASE), in + 32, store);
  size_t update = rest - store < MICROCODE_MAX_SIZE + 16 ? rest - store : MICROCODE_MAX_SIZE + 16;
  std::memcpy(fw.machine.low_ram.data() + kUpdateAt, in + 32 + store, update);
  Check(fw.Run([&] { board->smm.SoftwareSmi(SW_SMI_BIOS_UPDATE, 0, kRegsAt); }) == Firmware::Outcome::Returned);
  // Every program and erase cycle went to the microcode store.
  UINT32 first = MICROCODE_STORE_BASE - (UINT32)fw.machine.FlashBase();
  for (const auto &c : fw.machine.spi.cycles) {
    if (c.op == 'P' || c.op == 'E') Check(c.address >= first && c.address < first + MICROCODE_STORE_SIZE);
  }
  return 0;
}
