// The check of the NV variable store that the entry point runs: the store
// must be formatted and healthy; a store whose size was never written gets
// it; the variables are summed by kind. The walk never leaves the store.
#include "PlatformSmm.h"

NV_STORE_SUMMARY *mNvStoreSummary = nullptr;

namespace {

BOOLEAN AllOnes32(UINT32 v) { return v == 0xFFFFFFFFu; }

VOID FreeBoth(NV_STORE_SUMMARY *Summary, UINT8 *Buffer) {
  SmmFreePool(Buffer);
  SmmFreePool(Summary);
}

} // namespace

EFI_STATUS CheckNvVariableStore(VOID) {
  auto *summary = (NV_STORE_SUMMARY *)SmmAllocatePool(EfiRuntimeServicesData, sizeof(NV_STORE_SUMMARY));
  auto *buffer = (UINT8 *)SmmAllocatePool(EfiRuntimeServicesData, NV_STORE_BUFFER_SIZE);
  if (summary == nullptr || buffer == nullptr) {
    FreeBoth(summary, buffer);
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(summary, sizeof(*summary));
  SetMem(buffer, NV_STORE_BUFFER_SIZE, 0xFF);
  VARIABLE_STORE_HEADER fresh = {};
  fresh.Signature = gEfiVariableGuid;
  fresh.Size = NV_STORE_FRESH_SIZE;
  fresh.Format = VARIABLE_STORE_FORMATTED;
  fresh.State = VARIABLE_STORE_HEALTHY;
  CopyMem(buffer, &fresh, sizeof(fresh));

  // The store follows the volume's header; a header length that leaves no
  // room for a store header is a broken volume.
  UINT16 headerLength;
  PhysicalRead(NV_FV_BASE + EFI_FVH_HEADER_LENGTH_OFFSET, &headerLength, sizeof(headerLength));
  if (headerLength < EFI_FVH_HEADER_LENGTH_OFFSET + 2 ||
      (UINT32)headerLength + sizeof(VARIABLE_STORE_HEADER) > NV_FV_SIZE) {
    FreeBoth(summary, buffer);
    return EFI_VOLUME_CORRUPTED;
  }
  UINT32 store = NV_FV_BASE + headerLength;
  VARIABLE_STORE_HEADER header;
  PhysicalRead(store, &header, sizeof(header));
  if (!CompareGuid(&header.Signature, &gEfiVariableGuid) || header.Format != VARIABLE_STORE_FORMATTED ||
      header.State != VARIABLE_STORE_HEALTHY) {
    FreeBoth(summary, buffer);
    return EFI_VOLUME_CORRUPTED;
  }

  UINT32 room = NV_FV_SIZE - headerLength;
  if (AllOnes32(header.Size)) {
    UINT32 size = room;
    UINTN length = sizeof(size);
    EFI_STATUS status = SpiFlashAccess(SpiProgram, store + OFFSET_OF(VARIABLE_STORE_HEADER, Size), &length, &size);
    if (EFI_ERROR(status)) {
      FreeBoth(summary, buffer);
      return status;
    }
    header.Size = size;
  }
  // The walk is bounded by the store's size and by the volume.
  UINT32 limit = header.Size < room ? header.Size : room;

  // Headers sit at 4-byte-aligned addresses from the end of the store header.
  UINT64 end = (UINT64)store + limit;
  UINT64 at = ((UINT64)store + sizeof(VARIABLE_STORE_HEADER) + 3) & ~3ull;
  while (at + sizeof(VARIABLE_HEADER) <= end) {
    VARIABLE_HEADER v;
    PhysicalRead(at, &v, sizeof(v));
    if (v.StartId != VARIABLE_DATA) break;
    if (v.State == 0xFF || AllOnes32(v.Attributes) || AllOnes32(v.NameSize) || AllOnes32(v.DataSize)) {
      at += sizeof(VARIABLE_HEADER);
      continue;
    }
    UINT64 next = (at + sizeof(VARIABLE_HEADER) + (UINT64)v.NameSize + v.DataSize + 3) & ~3ull;
    if (next > end) break; // a variable past the store's end is not counted
    if ((v.Attributes & (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) ==
        (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) {
      summary->HwErrorTotal += next - at;
    } else {
      summary->OtherTotal += next - at;
    }
    at = next;
  }
  summary->Buffer = buffer;
  summary->StoreAddress = store;
  summary->EndOffset = at - store;
  mNvStoreSummary = summary;
  return EFI_SUCCESS;
}
