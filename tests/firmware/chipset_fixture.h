// A simulated board with ChipsetInitDxe's inputs in place: the SMRAM HOB,
// a video ROM, the standard protocols. Helpers reach the installed
// protocols and the machine's registers.
#ifndef ZARN_TESTS_FIRMWARE_CHIPSET_FIXTURE_H
#define ZARN_TESTS_FIRMWARE_CHIPSET_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ChipsetInitDxe.h"
#include "fwsim.h"

namespace zarn::fwsim::testing {

// Lays out a 32-bit count, four zero bytes, then the descriptors from byte 8. The count is stored
// as given and may disagree with descs.size(). Two 32-byte descriptors make 72 bytes.
inline std::vector<uint8_t> SmramHobData(const std::vector<EFI_SMRAM_DESCRIPTOR> &descs, UINT32 count) {
  std::vector<uint8_t> data(8 + descs.size() * sizeof(EFI_SMRAM_DESCRIPTOR), 0);
  std::memcpy(data.data(), &count, 4);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!descs.empty()) std::memcpy(data.data() + 8, descs.data(), descs.size() * sizeof(EFI_SMRAM_DESCRIPTOR));
  return data;
}

inline const std::vector<EFI_SMRAM_DESCRIPTOR> kSmram = {
    {0x7B000000, 0x7B000000, 0x00800000, EFI_SMRAM_CLOSED | EFI_CACHEABLE},
    {0xA0000, 0xA0000, 0x20000, EFI_SMRAM_CLOSED},
};

// An Intel video ROM image with a VBT of vbt_length bytes.
inline std::vector<uint8_t> IntelVideoRom(UINT16 vbt_length = 0x200, UINT16 vendor = 0x8086) {
  std::vector<uint8_t> rom(0x8000, 0);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  UINT16 pcir = 0x40, vbt = 0x1000;
  std::memcpy(&rom[0x18], &pcir, 2);
  std::memcpy(&rom[0x1A], &vbt, 2);
  std::memcpy(&rom[pcir], "PCIR", 4);
  std::memcpy(&rom[pcir + 4], &vendor, 2);
  rom[pcir + 0x0D] = 0x00;
  rom[pcir + 0x0E] = 0x00;
  rom[pcir + 0x0F] = 0x03;
  std::memcpy(&rom[vbt], "$VBT", 4);
  std::memcpy(&rom[vbt + 0x18], &vbt_length, 2);
  // The pattern starts past the header fields, with 0xE0 at 0x20 and 0xE7 at 0x21, so a copy
  // shifted by a few bytes shows. The second bound matters for a large vbt_length: the ROM has
  // room for only 0x7000 bytes from 0x1000.
  for (size_t i = 0x20; i < vbt_length && vbt + i < rom.size(); i++) rom[vbt + i] = (uint8_t)(i * 7);
  return rom;
}

// The constructor puts every input in place, and a test may then change fw before it calls Entry
// or RunEntry. The helpers that look up protocols or the OpRegion give useful results only after
// that call.
class ChipsetBoard : public ::testing::Test {
 protected:
  explicit ChipsetBoard(FirmwareOptions options = {}) : fw(options) {
    fw.SetHobList(HobBuilder().Guid(gSmramDescriptorHobGuid, SmramHobData(kSmram, 2)));
    fw.machine.video_rom = IntelVideoRom();
    if (fw.global_nvs != nullptr) fw.global_nvs[GLOBAL_NVS_PANEL_BYTE_OFFSET] = 0x5A;
  }

  EFI_STATUS Entry() {
    // Holds a failure from the start, so a run that ends before the entry returns cannot pass for
    // a success.
    EFI_STATUS status = EFI_ABORTED;
    Firmware::Outcome outcome =
        fw.Run([&] { status = ChipsetInitDxeEntryPoint(fw.image(), fw.st()); });
    EXPECT_EQ(outcome, Firmware::Outcome::Returned);
    return status;
  }
  // Separate from Entry because the ASSERT macros need a function returning void.
  void RunEntry() {
    ASSERT_EQ(Entry(), EFI_SUCCESS);
    ASSERT_TRUE(fw.machine.faults.empty()) << fw.machine.faults.front();
  }
  template <class T> T *Protocol(EFI_GUID &guid, EFI_HANDLE *handle = nullptr) {
    return static_cast<T *>(fw.Find(guid, handle));
  }
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *HostBridge() {
    return Protocol<EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL>(gEfiPciHostBridgeResourceAllocationProtocolGuid);
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge(EFI_HANDLE *handle = nullptr) {
    return Protocol<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(gEfiPciRootBridgeIoProtocolGuid, handle);
  }
  EFI_HANDLE RootHandle() {
    EFI_HANDLE h = nullptr;
    RootBridge(&h);
    return h;
  }
  UINT32 Rcba32(UINT32 off) { return fw.machine.rcba.Get32(off); }
  UINT32 Msg(UINT8 port, UINT32 reg) { return fw.machine.msgbus.Get(port, reg); }
  // The NVS field holds a 32-bit address, so the region must lie below 4 GiB; memcpy avoids
  // relying on the field's alignment.
  UINT8 *OpRegion() {
    UINT32 a;
    std::memcpy(&a, fw.global_nvs + GLOBAL_NVS_OPREGION_ADDRESS_OFFSET, 4);
    return (UINT8 *)(uintptr_t)a;
  }

  Firmware fw;
};

} // namespace zarn::fwsim::testing

#endif
