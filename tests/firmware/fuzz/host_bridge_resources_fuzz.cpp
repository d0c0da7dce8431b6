// Resource lists handed to the host bridge by the PCI bus driver: whatever
// the bytes, SubmitResources and SetBusNumbers read nothing past the end
// tag, and a refused list changes no resource record.
#include <cstring>
#include <vector>

#include "ChipsetInitDxe.h"
#include "fwsim.h"

namespace {

using zarn::fwsim::Firmware;

struct Board {
  Firmware fw;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *hb = nullptr;
  EFI_HANDLE root = nullptr;
  Board() {
    std::vector<uint8_t> smram(8, 0);
    fw.SetHobList(zarn::fwsim::HobBuilder().Guid(gSmramDescriptorHobGuid, smram));
    if (ChipsetInitDxeEntryPoint(fw.image(), fw.st()) != EFI_SUCCESS) __builtin_trap();
    hb = (EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *)fw.Find(gEfiPciHostBridgeResourceAllocationProtocolGuid);
    fw.Find(gEfiPciRootBridgeIoProtocolGuid, &root);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Board *board = new Board();
  if (size < 1) return 0;
  // The list, then end tags enough that any walk stops inside the buffer.
  std::vector<uint8_t> list(data + 1, data + size);
  list.insert(list.end(), 2 * sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR), ACPI_END_TAG_DESCRIPTOR);
  PCI_RES_NODE before[TypeMax];
  std::memcpy(before, mRootBridge.ResAllocNode, sizeof before);
  EFI_STATUS status = (data[0] & 1) ? board->hb->SetBusNumbers(board->hb, board->root, list.data())
                                    : board->hb->SubmitResources(board->hb, board->root, list.data());
  if (status != EFI_SUCCESS && std::memcmp(before, mRootBridge.ResAllocNode, sizeof before) != 0) __builtin_trap();
  for (const PCI_RES_NODE &n : mRootBridge.ResAllocNode) {
    if (n.Status == ResSubmitted && (n.Length > 0xFFFFFFFFull || (n.Alignment & (n.Alignment + 1)) != 0)) {
      __builtin_trap();
    }
  }
  if (mRootBridge.ResAllocNode[TypeBus].Status == ResAllocated &&
      mRootBridge.ResAllocNode[TypeBus].Base + mRootBridge.ResAllocNode[TypeBus].Length > 256) {
    __builtin_trap();
  }
  // Back to a clean slate for the next input.
  board->hb->NotifyPhase(board->hb, EfiPciHostBridgeBeginEnumeration);
  for (int i = 0; i < TypeMax; i++) mRootBridge.ResAllocNode[i].Status = ResNone;
  return 0;
}
