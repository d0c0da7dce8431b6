// The chipset's I/O and memory ranges in the GCD maps, and the caching of
// the memory below 1 MB.
#include "ChipsetInitDxe.h"

namespace {

// One row for AddChipsetRange. Kind decides whether GcdType is read as a GCD memory type or a GCD
// I/O type, Alignment is passed on as the GCD bit count, and Runtime has an effect on memory rows
// only.
typedef struct {
  UINT8 Kind; /* 1 memory, otherwise I/O */
  UINT32 GcdType;
  UINT64 Base;
  UINT64 Length;
  UINTN Alignment;
  BOOLEAN Runtime;
} CHIPSET_RANGE;

constexpr UINT8 kMemoryRange = 1;

// Each row is claimed at its exact base, so Alignment stays 0. The last row covers 0xFED20000 up
// to and including 0xFED9FFFF.
constexpr CHIPSET_RANGE kChipsetMmio[] = {
    {kMemoryRange, EfiGcdMemoryTypeMemoryMappedIo, 0xFEC00000ULL, 0x1000, 0, FALSE},
    {kMemoryRange, EfiGcdMemoryTypeMemoryMappedIo, 0xFED00000ULL, 0x400, 0, FALSE},
    {kMemoryRange, EfiGcdMemoryTypeMemoryMappedIo, 0xFED20000ULL, 0x80000, 0, FALSE},
};

// Indexed by the three-bit code read in SetupGcdMemoryMap, so eight entries cover every value.
// Code 5 gives 32 MB.
constexpr UINT32 kStolenSize[8] = {0, 1 * SIZE_1MB, 4 * SIZE_1MB, 8 * SIZE_1MB, 16 * SIZE_1MB,
                                   32 * SIZE_1MB, 48 * SIZE_1MB, 64 * SIZE_1MB};

// Nothing in the memory map there yet: no descriptor, or a non-existent one.
BOOLEAN MemorySpaceAbsent(EFI_PHYSICAL_ADDRESS Base) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR desc;
  EFI_STATUS status = gDS->GetMemorySpaceDescriptor(Base, &desc);
  // Errors other than EFI_NOT_FOUND fall through to FALSE, so a failed lookup counts as occupied
  // and the caller adds nothing.
  if (status == EFI_NOT_FOUND) return TRUE;
  return !EFI_ERROR(status) && desc.GcdMemoryType == EfiGcdMemoryTypeNonExistent;
}

// A range has to be added to the map before it can be allocated. The allocation in the name of
// this image keeps later GCD searches from handing the range out. Status codes are ignored, so a
// refused row does not stop the rows after it.
VOID AddChipsetRange(CONST CHIPSET_RANGE *Row) {
  EFI_PHYSICAL_ADDRESS base = Row->Base;
  if (Row->Kind == kMemoryRange) {
    UINT64 caps = EFI_MEMORY_UC | (Row->Runtime ? EFI_MEMORY_RUNTIME : 0);
    gDS->AddMemorySpace((EFI_GCD_MEMORY_TYPE)Row->GcdType, Row->Base, Row->Length, caps);
    gDS->AllocateMemorySpace(EfiGcdAllocateAddress, (EFI_GCD_MEMORY_TYPE)Row->GcdType, Row->Alignment, Row->Length,
                             &base, gImageHandle, nullptr);
    if (Row->Runtime) gDS->SetMemorySpaceAttributes(Row->Base, Row->Length, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC);
  } else {
    gDS->AddIoSpace((EFI_GCD_IO_TYPE)Row->GcdType, Row->Base, Row->Length);
    gDS->AllocateIoSpace(EfiGcdAllocateAddress, (EFI_GCD_IO_TYPE)Row->GcdType, Row->Alignment, Row->Length, &base,
                         gImageHandle, nullptr);
  }
}

} // namespace

EFI_STATUS SetupGcdMemoryMap(VOID) {
  if (gDS == nullptr) return EFI_NOT_READY;
  // Adds ports 0x1000 to 0xFFFF, which the root bridge's I/O allocation can later draw from.
  gDS->AddIoSpace(EfiGcdIoTypeIo, 0x1000, 0xF000);

  // The PCI memory window from the top of low memory up to the ECAM window.
  UINT32 boundary = MessageBusRead(MSG_PORT_BUNIT, MSG_REG_BUNIT_BOUNDARY) & 0xF8000000u;
  // The mask leaves a multiple of 128 MB: a register value of 0x80000003 gives 0x80000000. The
  // comparison keeps the unsigned length below from wrapping or being zero.
  if (boundary < PCI_MMIO_WINDOW_TOP) {
    gDS->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, boundary, PCI_MMIO_WINDOW_TOP - boundary, 0);
  }

  // These 256 MB are allocated as well as added, so the host bridge's search for free MMIO cannot
  // place a device on top of configuration space.
  EFI_PHYSICAL_ADDRESS ecam = PCI_ECAM_BASE;
  gDS->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, PCI_ECAM_BASE, 0x10000000, EFI_MEMORY_UC);
  gDS->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x10000000, &ecam, gImageHandle,
                           nullptr);

  // Graphics stolen memory, only with a graphics device present.
  if (MmioRead32(PCI_ECAM_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, 0)) != 0xFFFFFFFFu) {
    // Bits 4 to 6 select the size: a register byte of 0x50 gives code 5, hence 32 MB.
    UINT32 code = (MmioRead8(PCI_ECAM_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, R_IGD_GGC)) >> 4) & 7;
    UINT32 bsm = MmioRead32(PCI_ECAM_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, R_IGD_BSM));
    if (code != 0 && MemorySpaceAbsent(bsm)) {
      gDS->AddMemorySpace(EfiGcdMemoryTypeReserved, bsm, kStolenSize[code], EFI_MEMORY_UC);
    }
    // The megabyte below the stolen memory is tested on its own, whatever the code was. The lower
    // bound on bsm keeps the subtraction from wrapping.
    if (bsm >= SIZE_1MB && MemorySpaceAbsent(bsm - SIZE_1MB)) {
      gDS->AddMemorySpace(EfiGcdMemoryTypeReserved, bsm - SIZE_1MB, SIZE_1MB, EFI_MEMORY_UC);
    }
  }

  // Write-back covers 0 to 0x9FFFF, uncached covers 0xA0000 to 0xBFFFF.
  gDS->SetMemorySpaceAttributes(0, 0xA0000, EFI_MEMORY_WB);
  gDS->SetMemorySpaceAttributes(0xA0000, 0x20000, EFI_MEMORY_UC);

  for (UINTN i = 0; i < ARRAY_SIZE(kChipsetMmio); i++) AddChipsetRange(&kChipsetMmio[i]);
  return EFI_SUCCESS;
}
