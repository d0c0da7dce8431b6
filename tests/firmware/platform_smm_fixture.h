// A simulated board with PlatformSmm's inputs in place: the SMM
// environment beside the boot services, a formatted NV variable store in
// the flash, and helpers for the flash, the microcode store and the
// caller's side of the update interface in real-mode memory.
#ifndef ZARN_TESTS_FIRMWARE_PLATFORM_SMM_FIXTURE_H
#define ZARN_TESTS_FIRMWARE_PLATFORM_SMM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PlatformSmm.h"
#include "fwsim.h"

namespace zarn::fwsim::testing {

constexpr UINT16 kFvHeaderLength = 0x48;
constexpr UINT32 kStore = NV_FV_BASE + kFvHeaderLength;

// A microcode update in the published format, its sums made right.
struct UpdateShape {
  UINT32 revision = 0x400;
  UINT32 signature = 0x00030673;
  UINT32 flags = 0x02; // platform 1
  UINT32 total = 2048;
  UINT32 data = 2000;
  std::vector<std::pair<UINT32, UINT32>> extended; // (signature, flags)
};

inline std::vector<uint8_t> MakeUpdate(const UpdateShape &u) {
  std::vector<uint8_t> b(u.total, 0);
  UINT32 h[12] = {1, u.revision, 0x20201231, u.signature, 0, 1, u.flags, u.data, u.total, 0, 0, 0};
  if (u.data == 0) h[8] = 0;
  std::memcpy(b.data(), h, sizeof(h));
  for (size_t i = 48; i < 48 + (size_t)(u.data == 0 ? 2000 : u.data) && i < b.size(); i++) b[i] = (uint8_t)(i * 13 + u.revision);
  if (!u.extended.empty()) {
    size_t at = 48 + u.data;
    UINT32 count = (UINT32)u.extended.size();
    std::memcpy(&b[at], &count, 4);
    UINT32 sum = count;
    for (size_t i = 0; i < u.extended.size(); i++) {
      UINT32 e[3] = {u.extended[i].first, u.extended[i].second, 0};
      std::memcpy(&b[at + 20 + 12 * i], e, 12);
      sum += e[0] + e[1];
    }
    UINT32 check = 0u - sum;
    std::memcpy(&b[at + 4], &check, 4);
  }
  UINT32 sum = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    UINT32 w;
    std::memcpy(&w, &b[i], 4);
    sum += w;
  }
  UINT32 check = 0u - sum;
  std::memcpy(&b[16], &check, 4);
  return b;
}

// The register image of the update interface, as the caller sees it.
struct Registers {
  UINT32 eax = 0xD042, ebx = 0, ecx = 0, edx = 0;
  UINT16 si = 0, di = 0;
  UINT32 eflags = 0;
  UINT16 es = 0;
  UINT8 Status() const { return (UINT8)(eax >> 8); }
  bool Carry() const { return eflags & 1; }
};

class SmmBoard : public ::testing::Test {
 protected:
  static constexpr UINT32 kRegsAt = 0x6000;    // the caller's register image
  static constexpr UINT32 kUpdateAt = 0x10000; // ES:DI 1000:0000
  static constexpr UINT32 kReadAt = 0x40000;   // ES:DI 4000:0000

  SmmBoard() : smm(fw) { FormatNvStore(VARIABLE_STORE_HEALTHY, 0xFFFFFFFFu); }

  uint8_t *Flash(UINT32 mapped) { return &fw.machine.spi.flash.bytes[mapped - fw.machine.FlashBase()]; }
  std::vector<uint8_t> FlashRange(UINT32 mapped, size_t n) {
    return std::vector<uint8_t>(Flash(mapped), Flash(mapped) + n);
  }
  void FormatNvStore(UINT8 state, UINT32 size) {
    std::memcpy(Flash(NV_FV_BASE + EFI_FVH_HEADER_LENGTH_OFFSET), &kFvHeaderLength, 2);
    VARIABLE_STORE_HEADER h = {};
    h.Signature = gEfiVariableGuid;
    h.Size = size;
    h.Format = VARIABLE_STORE_FORMATTED;
    h.State = state;
    h.Reserved = 0xFFFF;
    h.Reserved1 = 0xFFFFFFFF;
    std::memcpy(Flash(kStore), &h, sizeof(h));
  }
  // The store: these updates packed from slot 0, the rest erased.
  void StoreUpdates(const std::vector<std::vector<uint8_t>> &updates) {
    std::memset(Flash(MICROCODE_STORE_BASE), 0xFF, MICROCODE_STORE_SIZE);
    size_t at = 0;
    for (auto &u : updates) {
      std::memcpy(Flash(MICROCODE_STORE_BASE) + at, u.data(), u.size());
      at += (u.size() + 2047) / 2048 * 2048;
    }
  }

  EFI_STATUS Entry() {
    EFI_STATUS status = EFI_ABORTED;
    EXPECT_EQ(fw.Run([&] { status = PlatformSmmEntryPoint(fw.image(), fw.st()); }), Firmware::Outcome::Returned);
    return status;
  }
  void RunEntry() {
    ASSERT_EQ(Entry(), EFI_SUCCESS);
    ASSERT_TRUE(fw.machine.faults.empty()) << fw.machine.faults.front();
  }

  // One call of the interface through software SMI 0x44.
  Registers Call(Registers in, UINT64 rsi = kRegsAt) {
    uint8_t *image = fw.machine.low_ram.data() + kRegsAt;
    std::memset(image, 0, 32);
    std::memcpy(image + 0, &in.eax, 4);
    std::memcpy(image + 4, &in.ebx, 4);
    std::memcpy(image + 8, &in.ecx, 4);
    std::memcpy(image + 12, &in.edx, 4);
    std::memcpy(image + 16, &in.si, 2);
    std::memcpy(image + 20, &in.di, 2);
    std::memcpy(image + 24, &in.eflags, 4);
    std::memcpy(image + 28, &in.es, 2);
    EFI_STATUS status = EFI_ABORTED;
    EXPECT_EQ(fw.Run([&] { status = smm.SoftwareSmi(SW_SMI_BIOS_UPDATE, 0, rsi); }), Firmware::Outcome::Returned);
    last_status = status;
    Registers out;
    std::memcpy(&out.eax, image + 0, 4);
    std::memcpy(&out.ebx, image + 4, 4);
    std::memcpy(&out.ecx, image + 8, 4);
    std::memcpy(&out.edx, image + 12, 4);
    std::memcpy(&out.si, image + 16, 2);
    std::memcpy(&out.di, image + 20, 2);
    std::memcpy(&out.eflags, image + 24, 4);
    std::memcpy(&out.es, image + 28, 2);
    return out;
  }
  Registers Write(const std::vector<uint8_t> &update) {
    std::memcpy(fw.machine.low_ram.data() + kUpdateAt, update.data(), update.size());
    Registers r;
    r.ebx = 1;
    r.ecx = 0x3000; // the caller's scratch segment, which the handler does not use
    r.es = kUpdateAt >> 4;
    return Call(r);
  }
  Registers Read(UINT16 slot) {
    Registers r;
    r.ebx = 3;
    r.si = slot;
    r.es = kReadAt >> 4;
    return Call(r);
  }

  Firmware fw;
  Smm smm;
  EFI_STATUS last_status = EFI_SUCCESS;
};

} // namespace zarn::fwsim::testing

#endif
