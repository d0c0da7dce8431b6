// The SMM services of an SMM driver: the SMM system table, SMRAM pool, the
// SMM protocol database, and the SMRAM map that caller buffers are checked
// against.
#include "zarnefi/efi_lib.h"
#include "zarnefi/efi_smm.h"
#include "zarnefi/protocol_smm.h"

// Null until SmmLibInitialize succeeds in finding it; the wrappers below then return null or do
// nothing.
EFI_SMM_SYSTEM_TABLE2 *gSmst = nullptr;

namespace {
// Null means no map was loaded, and SmmIsBufferOutsideSmram then refuses every buffer.
EFI_SMRAM_DESCRIPTOR *mSmramRanges = nullptr;
UINTN mSmramRangeCount = 0;

// A copy of the SMRAM map in SMRAM, so that nothing outside can change it.
VOID LoadSmramRanges() {
  mSmramRanges = nullptr;
  mSmramRangeCount = 0;
  EFI_SMM_ACCESS2_PROTOCOL *access = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmmAccess2ProtocolGuid, nullptr, (VOID **)&access)) || access == nullptr) {
    return;
  }
  UINTN size = 0;
  // The first call, with size 0, must fail as too small and report the size needed, which has to
  // be a whole number of descriptors.
  if (access->GetCapabilities(access, &size, nullptr) != EFI_BUFFER_TOO_SMALL || size == 0 ||
      size % sizeof(EFI_SMRAM_DESCRIPTOR) != 0) {
    return;
  }
  auto *ranges = (EFI_SMRAM_DESCRIPTOR *)SmmAllocatePool(EfiRuntimeServicesData, size);
  if (ranges == nullptr) return;
  if (EFI_ERROR(access->GetCapabilities(access, &size, ranges))) {
    SmmFreePool(ranges);
    return;
  }
  // Published only after the second call has filled the copy, so a failure leaves no half-read
  // map.
  mSmramRanges = ranges;
  mSmramRangeCount = size / sizeof(EFI_SMRAM_DESCRIPTOR);
}
} // namespace

EFI_STATUS SmmLibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EfiLibInitialize(ImageHandle, SystemTable);
  gSmst = nullptr;
  mSmramRanges = nullptr;
  mSmramRangeCount = 0;
  EFI_SMM_BASE2_PROTOCOL *base = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, (VOID **)&base);
  if (EFI_ERROR(status) || base == nullptr) return EFI_NOT_FOUND;
  status = base->GetSmstLocation(base, &gSmst);
  if (EFI_ERROR(status) || gSmst == nullptr) {
    gSmst = nullptr;
    return EFI_NOT_FOUND;
  }
  // Needs gSmst, so it follows the table lookup. A null result is passed on as well, which keeps
  // the boot services from being searched later.
  S3BootScriptUseProtocol((CONST EFI_S3_SAVE_STATE_PROTOCOL *)SmmLocateProtocol(&gEfiS3SmmSaveStateProtocolGuid));
  LoadSmramRanges();
  return EFI_SUCCESS;
}

BOOLEAN SmmIsBufferOutsideSmram(EFI_PHYSICAL_ADDRESS Address, UINT64 Length) {
  if (mSmramRanges == nullptr) return FALSE;
  // Address 0xFFFFFFFFFFFFF000 with Length 0x1000 is refused, as its end does not fit in 64 bits.
  if (Length > ~(UINT64)0 - Address) return FALSE; // wraps
  UINT64 end = Address + Length;
  for (UINTN i = 0; i < mSmramRangeCount; i++) {
    UINT64 start = mSmramRanges[i].CpuStart;
    UINT64 size = mSmramRanges[i].PhysicalSize;
    // A range running past the top is capped there instead of wrapping to a small limit that would
    // match nothing.
    UINT64 limit = size > ~(UINT64)0 - start ? ~(UINT64)0 : start + size;
    // Ends are exclusive: with SMRAM at 0x1000, a buffer at 0xF00 of 0x100 bytes passes and one of
    // 0x101 bytes does not.
    if (Address < limit && end > start) return FALSE;
    // Catches an empty buffer at the very start of a range, where end equals start and the test
    // above misses it.
    if (Length == 0 && Address >= start && Address < limit) return FALSE;
  }
  return TRUE;
}

VOID *SmmAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *buffer = nullptr;
  if (gSmst == nullptr || EFI_ERROR(gSmst->SmmAllocatePool(Type, Size, &buffer))) return nullptr;
  return buffer;
}

VOID SmmFreePool(VOID *Buffer) {
  if (gSmst != nullptr && Buffer != nullptr) gSmst->SmmFreePool(Buffer);
}

VOID *SmmLocateProtocol(EFI_GUID *Guid) {
  VOID *iface = nullptr;
  if (gSmst == nullptr || EFI_ERROR(gSmst->SmmLocateProtocol(Guid, nullptr, &iface))) return nullptr;
  return iface;
}
