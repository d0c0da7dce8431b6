// The root bridge's I/O protocol: memory, I/O and configuration cycles
// within its apertures, DMA mapping below 4 GiB, and its attributes.
#include "ChipsetInitDxe.h"

// Carries a PCI root bridge's memory, port and configuration accesses to the CPU I/O protocol and
// hands DMA callers addresses below 4 GiB. InstallPciRootBridge fills the single mRootBridge
// instance and publishes its Io member; the entry points get from This back to that instance
// through RootBridgeFromThis. Memory and port calls meet in MemAccess and IoAccess, which check
// parameters and aperture before they use CpuIo. Polling, configuration access and CopyMem go back
// through This->Mem or This->Io one element at a time, so they pass the same checks. Map and Unmap
// form a pair around a bounce buffer.
PCI_ROOT_BRIDGE_INSTANCE mRootBridge;

namespace {

// The five bits are 0x02, 0x04, 0x08, 0x10 and 0x20, which add up to the asserted 0x3E.
// RootBridgeIoSetAttributes refuses a request that has a bit outside this set.
constexpr UINT64 kSupportedAttributes = EFI_PCI_ATTRIBUTE_ISA_IO | EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO |
                                        EFI_PCI_ATTRIBUTE_VGA_MEMORY | EFI_PCI_ATTRIBUTE_VGA_IO |
                                        EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO;
static_assert(kSupportedAttributes == 0x3E, "root-bridge attributes");
// The bits 0x80, 0x800 and 0x8000 add up to 0x8880. RootBridgeIoAllocateBuffer accepts them as
// hints without acting on them and refuses a request that carries other bits.
constexpr UINT64 kBufferAttributes = EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_ATTRIBUTE_MEMORY_CACHED |
                                     EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
static_assert(kBufferAttributes == 0x8880, "buffer attributes");
// An inclusive bound: given to AllocateMaxAddress, it lets the last allocated byte be 0xFFFFFFFF
// but nothing higher.
constexpr UINT64 kBelow4GbMax = 0xFFFFFFFFULL;

// Steps back from the embedded Io member to the instance around it, with the signature as the
// check. Callers compare the result with nullptr before they use it.
PCI_ROOT_BRIDGE_INSTANCE *RootBridgeFromThis(CONST EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) {
  return CR(This, PCI_ROOT_BRIDGE_INSTANCE, Io, PCI_ROOT_BRIDGE_SIGNATURE);
}

// FIFO widths are for a device port that is read or written repeatedly: the device address stays
// put while the buffer advances.
BOOLEAN IsFifo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width) {
  return Width >= EfiPciWidthFifoUint8 && Width <= EfiPciWidthFifoUint64;
}
// Fill widths are the reverse of FIFO: the device address advances while the same buffer element
// is used again.
BOOLEAN IsFill(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width) {
  return Width >= EfiPciWidthFillUint8 && Width <= EfiPciWidthFillUint64;
}
// The plain, FIFO and fill groups each list 8, 16, 32 and 64 bits in that order, so the low two
// bits of the enum give the power of two. EfiPciWidthFifoUint16 is 5, 5 & 3 is 1, and the element
// is 2 bytes.
UINTN ElementSize(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width) { return (UINTN)1 << (Width & 3); }

// The bytes an access covers (one element for FIFO widths); FALSE when the
// product overflows.
BOOLEAN AccessExtent(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINTN Count, UINT64 *Extent) {
  UINT64 size = ElementSize(Width);
  // Repeats at one address do not widen the range, so a FIFO access of 512 words still covers only
  // 2 bytes.
  if (IsFifo(Width)) {
    *Extent = Count == 0 ? 0 : size;
    return TRUE;
  }
  // Dividing the largest value avoids the very overflow being tested. With 8-byte elements the
  // largest count let through is 0x1FFFFFFFFFFFFFFF.
  if (Count > ~0ULL / size) return FALSE;
  *Extent = (UINT64)Count * size;
  return TRUE;
}

// The access [Address, Address + Extent) lies in [Base, Limit]; no wrap.
BOOLEAN WithinAperture(UINT64 Address, UINT64 Extent, UINT64 Base, UINT64 Limit) {
  // This test must come first: it guarantees that Limit - Address below cannot go negative.
  if (Address < Base || Address > Limit) return FALSE;
  // An empty access has no last byte, and Extent - 1 would wrap to the largest value.
  if (Extent == 0) return TRUE;
  // Compares distances instead of forming Address + Extent, which could wrap. At 0xFFFFFFFC with
  // limit 0xFFFFFFFF, 4 bytes pass (3 <= 3) and 8 bytes fail (7 <= 3 is false).
  return Extent - 1 <= Limit - Address;
}

// The checks that memory, port and configuration accesses share. They run before the width is used
// for a shift and before the instance is dereferenced; a null Buffer is refused even when Count is
// zero.
EFI_STATUS CheckParameters(CONST EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           CONST VOID *Buffer) {
  if (RootBridgeFromThis(This) == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The cast to unsigned makes a negative enum value look huge, so one comparison covers both ends
  // of the range.
  if ((UINTN)Width >= (UINTN)EfiPciWidthMaximum) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Common body of memory reads and writes. The whole range is checked up front, so a transfer that
// would leave the aperture is refused before its first element moves.
EFI_STATUS MemAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, BOOLEAN Read, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                     UINT64 Address, UINTN Count, VOID *Buffer) {
  EFI_STATUS status = CheckParameters(This, Width, Buffer);
  if (EFI_ERROR(status)) return status;
  PCI_ROOT_BRIDGE_INSTANCE *rb = RootBridgeFromThis(This);
  UINT64 extent;
  if (!AccessExtent(Width, Count, &extent) || !WithinAperture(Address, extent, rb->MemBase, rb->MemLimit)) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested after the arguments, so a bad request gets EFI_INVALID_PARAMETER whether or not the CPU
  // I/O protocol is there.
  if (rb->CpuIo == nullptr) return EFI_NOT_READY;
  // The CPU I/O widths are numbered in the same order as the PCI ones, FIFO and fill included, so
  // a cast is enough and the repeat behaviour is left to CpuIo.
  EFI_CPU_IO_PROTOCOL_WIDTH w = (EFI_CPU_IO_PROTOCOL_WIDTH)Width;
  return Read ? rb->CpuIo->Mem.Read(rb->CpuIo, w, Address, Count, Buffer)
              : rb->CpuIo->Mem.Write(rb->CpuIo, w, Address, Count, Buffer);
}

// The port counterpart of MemAccess, with its own limit test and an alignment rule that memory
// accesses do not have here.
EFI_STATUS IoAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, BOOLEAN Read, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                    UINT64 Address, UINTN Count, VOID *Buffer) {
  EFI_STATUS status = CheckParameters(This, Width, Buffer);
  if (EFI_ERROR(status)) return status;
  PCI_ROOT_BRIDGE_INSTANCE *rb = RootBridgeFromThis(This);
  UINT64 extent;
  if (!AccessExtent(Width, Count, &extent) || Address < rb->IoBase) return EFI_INVALID_PARAMETER;
  // The last byte must lie below the I/O limit.
  if (Address >= rb->IoLimit || (extent != 0 && extent - 1 >= rb->IoLimit - Address)) return EFI_INVALID_PARAMETER;
  // Ports must be aligned to the element size, a power of two. A 4-byte access at 0xCFA gives
  // 0xCFA & 3 = 2 and is refused; at 0xCF8 it gives 0 and goes on.
  if ((Address & (ElementSize(Width) - 1)) != 0) return EFI_INVALID_PARAMETER;
  if (rb->CpuIo == nullptr) return EFI_NOT_READY;
  EFI_CPU_IO_PROTOCOL_WIDTH w = (EFI_CPU_IO_PROTOCOL_WIDTH)Width;
  return Read ? rb->CpuIo->Io.Read(rb->CpuIo, w, Address, Count, Buffer)
              : rb->CpuIo->Io.Write(rb->CpuIo, w, Address, Count, Buffer);
}

// Reads one element until its masked value equals Value or the time runs out. *Result keeps the
// last value read, on a timeout as well, so a caller can see what the device showed.
EFI_STATUS Poll(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, BOOLEAN Memory, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  if (RootBridgeFromThis(This) == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  // Plain widths only: a poll reads a single element, for which FIFO and fill have no meaning.
  if ((UINTN)Width > (UINTN)EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  // The 64-bit result is cleared before each read because a narrower width fills only its low
  // bytes; the rest would otherwise keep old data and upset the comparison.
  auto read = [&](UINT64 *out) {
    *out = 0;
    return Memory ? This->Mem.Read(This, Width, Address, 1, out) : This->Io.Read(This, Width, Address, 1, out);
  };
  EFI_STATUS status = read(Result);
  if (EFI_ERROR(status)) return status;
  // With no delay the call amounts to one read and succeeds whether or not the value matched. The
  // metronome is therefore needed only past this point.
  if ((*Result & Mask) == Value || Delay == 0) return EFI_SUCCESS;
  EFI_METRONOME_ARCH_PROTOCOL *metronome = RootBridgeFromThis(This)->Metronome;
  // The period is a divisor just below, so zero has to be turned away here.
  if (metronome == nullptr || metronome->TickPeriod == 0) return EFI_NOT_READY;
  // Delay and TickPeriod both count 100 ns units. The division is rounded up, and one more tick is
  // added because the first wait may start in the middle of a tick. A delay of 25 with a period of
  // 10 gives 2 + 1 + 1 = 4 ticks.
  UINT64 ticks = Delay / metronome->TickPeriod + ((Delay % metronome->TickPeriod) != 0 ? 1 : 0) + 1;
  for (UINT64 i = 0; i < ticks; i++) {
    metronome->WaitForTick(metronome, 1);
    status = read(Result);
    if (EFI_ERROR(status)) return status;
    if ((*Result & Mask) == Value) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

} // namespace

// Builds the instance from scratch and publishes it with its device path on a new handle.
// mHostBridge.HostBridgeHandle must be set before this call, since it is copied into ParentHandle.
// Metronome and CpuIo are kept as pointers and have to outlive the instance.
EFI_STATUS InstallPciRootBridge(EFI_METRONOME_ARCH_PROTOCOL *Metronome, EFI_CPU_IO2_PROTOCOL *CpuIo) {
  // Clearing first matters beyond tidiness: a null Handle makes the install create a new handle,
  // and descriptor fields not set below rely on being zero.
  ZeroMem(&mRootBridge, sizeof(mRootBridge));
  mRootBridge.Signature = PCI_ROOT_BRIDGE_SIGNATURE;
  mRootBridge.BusBase = 0;
  mRootBridge.BusLimit = 255;
  mRootBridge.MemBase = 0;
  // The limit is inclusive. Configuration cycles travel through This->Mem, so the PCI_ECAM_BASE
  // window must stay inside this aperture or they will be refused.
  mRootBridge.MemLimit = 0xFFFFFFFFULL;
  mRootBridge.IoBase = 0;
  mRootBridge.IoLimit = 0xFFFF;
  mRootBridge.Supports = kSupportedAttributes;
  mRootBridge.Attributes = 0;
  mRootBridge.CpuIo = CpuIo;
  mRootBridge.Metronome = Metronome;
  for (UINTN i = 0; i < TypeMax; i++) mRootBridge.ResAllocNode[i].Type = i;

  PCI_ROOT_BRIDGE_DEVICE_PATH *dp = &mRootBridge.DevicePath;
  dp->AcpiDevicePath.Header.Type = ACPI_DEVICE_PATH;
  dp->AcpiDevicePath.Header.SubType = ACPI_DP;
  // Device path lengths are 16 bits stored low byte first. Both nodes are shorter than 256 bytes,
  // so the high byte is zero.
  dp->AcpiDevicePath.Header.Length[0] = (UINT8)sizeof(ACPI_HID_DEVICE_PATH);
  dp->AcpiDevicePath.Header.Length[1] = 0;
  // PNP0A03 is the ACPI hardware ID of a PCI host bridge; together with UID 0 it names this root
  // bridge in device paths.
  dp->AcpiDevicePath.HID = EISA_PNP_ID(0x0A03);
  dp->AcpiDevicePath.UID = 0;
  dp->EndDevicePath.Type = END_DEVICE_PATH_TYPE;
  dp->EndDevicePath.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  dp->EndDevicePath.Length[0] = (UINT8)sizeof(EFI_DEVICE_PATH_PROTOCOL);
  dp->EndDevicePath.Length[1] = 0;

  // One descriptor per resource type, indexed like ResAllocNode so that RootBridgeIoConfiguration
  // can copy from one to the other by the same index.
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *cfg = mRootBridge.Configuration.Desc;
  for (UINTN i = 0; i < TypeMax; i++) {
    cfg[i].Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    cfg[i].Len = ACPI_QWORD_DESCRIPTOR_LENGTH;
  }
  cfg[TypeIo].ResType = ACPI_ADDRESS_SPACE_TYPE_IO;
  // ResType stays zero for the four memory types, which is the ACPI value for memory. The
  // granularity of 32 or 64 tells a reader which address width the range belongs to.
  cfg[TypeMem32].AddrSpaceGranularity = 32;
  cfg[TypePMem32].AddrSpaceGranularity = 32;
  cfg[TypePMem32].SpecificFlag = EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE;
  cfg[TypeMem64].AddrSpaceGranularity = 64;
  cfg[TypePMem64].AddrSpaceGranularity = 64;
  cfg[TypePMem64].SpecificFlag = EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE;
  cfg[TypeBus].ResType = ACPI_ADDRESS_SPACE_TYPE_BUS;
  // The end tag lets a caller walk the list without knowing TypeMax.
  mRootBridge.Configuration.End.Desc = ACPI_END_TAG_DESCRIPTOR;

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *io = &mRootBridge.Io;
  io->ParentHandle = mHostBridge.HostBridgeHandle;
  io->PollMem = RootBridgeIoPollMem;
  io->PollIo = RootBridgeIoPollIo;
  io->Mem.Read = RootBridgeIoMemRead;
  io->Mem.Write = RootBridgeIoMemWrite;
  io->Io.Read = RootBridgeIoIoRead;
  io->Io.Write = RootBridgeIoIoWrite;
  io->Pci.Read = RootBridgeIoPciRead;
  io->Pci.Write = RootBridgeIoPciWrite;
  io->CopyMem = RootBridgeIoCopyMem;
  io->Map = RootBridgeIoMap;
  io->Unmap = RootBridgeIoUnmap;
  io->AllocateBuffer = RootBridgeIoAllocateBuffer;
  io->FreeBuffer = RootBridgeIoFreeBuffer;
  io->Flush = NoOpSuccess;
  io->GetAttributes = RootBridgeIoGetAttributes;
  io->SetAttributes = RootBridgeIoSetAttributes;
  io->Configuration = RootBridgeIoConfiguration;
  io->SegmentNumber = 0;

  // The interfaces go in as one call, so a failure leaves neither of them installed. Everything
  // above has to be filled in by now, because drivers may be told of the protocol during the call.
  EFI_STATUS status = gBS->InstallMultipleProtocolInterfaces(&mRootBridge.Handle, &gEfiDevicePathProtocolGuid,
                                                             &mRootBridge.DevicePath, &gEfiPciRootBridgeIoProtocolGuid,
                                                             &mRootBridge.Io, nullptr);
  if (EFI_ERROR(status)) {
    mRootBridge.Handle = nullptr;
    // With the signature gone, the instance no longer matches what RootBridgeFromThis looks for.
    mRootBridge.Signature = 0;
  }
  return status;
}

EFI_STATUS EFIAPI RootBridgeIoPollMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                      UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(This, TRUE, Width, Address, Mask, Value, Delay, Result);
}

EFI_STATUS EFIAPI RootBridgeIoPollIo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                     UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(This, FALSE, Width, Address, Mask, Value, Delay, Result);
}

EFI_STATUS EFIAPI RootBridgeIoMemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                      UINT64 Address, UINTN Count, VOID *Buffer) {
  return MemAccess(This, TRUE, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI RootBridgeIoMemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                       VOID *Buffer) {
  return MemAccess(This, FALSE, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI RootBridgeIoIoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                     UINT64 Address, UINTN Count, VOID *Buffer) {
  return IoAccess(This, TRUE, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI RootBridgeIoIoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                      UINT64 Address, UINTN Count, VOID *Buffer) {
  return IoAccess(This, FALSE, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI RootBridgeIoPciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                      UINT64 Address, UINTN Count, VOID *Buffer) {
  return RootBridgeIoPciAccess(This, TRUE, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI RootBridgeIoPciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                       VOID *Buffer) {
  return RootBridgeIoPciAccess(This, FALSE, Width, Address, Count, Buffer);
}

// Turns a configuration address into a memory address in the ECAM window and moves the elements
// one by one through This->Mem. An error midway stops the loop, and elements already transferred
// stay transferred.
EFI_STATUS RootBridgeIoPciAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, BOOLEAN Read,
                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                 VOID *Buffer) {
  EFI_STATUS status = CheckParameters(This, Width, Buffer);
  if (EFI_ERROR(status)) return status;
  // Masking with 3 refuses 64-bit elements in the plain, FIFO and fill groups alike.
  if ((Width & 3) == EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  // The upper half of the address carries an extended register number. When it is non-zero it
  // replaces the low 8-bit register field, which can reach only the first 256 bytes.
  UINT32 extended = (UINT32)(Address >> 32);
  UINT64 reg = extended != 0 ? extended : (Address & 0xFF);
  UINT64 function = (Address >> 8) & 0xFF;
  UINT64 device = (Address >> 16) & 0xFF;
  UINT64 bus = (Address >> 24) & 0xFF;
  // One function's 4 KB of configuration space, and nothing past it.
  UINT64 extent;
  // The order counts: reg is known to be at most 0xFFF before 0x1000 - reg is formed. From
  // register 0xFFC, 4 bytes fit and 8 do not.
  if (device > 31 || function > 7 || reg > 0xFFF || !AccessExtent(Width, Count, &extent) ||
      extent > 0x1000 - reg) {
    return EFI_INVALID_PARAMETER;
  }
  // ECAM gives each function 4 KB, each device 32 KB and each bus 1 MB. Bus 2, device 31, function
  // 3, register 0x100 gives 0x200000 | 0xF8000 | 0x3000 = 0x2FB000, and 0x2FB100 with the
  // register.
  UINT64 offset = (bus << 20) | (device << 15) | (function << 12);
  offset += reg;
  UINTN size = ElementSize(Width);
  // Reduces FIFO and fill widths to the plain width of the same size, since the repeat rules are
  // applied by the two increments in the loop.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH element = (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)(Width & 3);
  UINT8 *buffer = (UINT8 *)Buffer;
  for (UINTN i = 0; i < Count; i++) {
    status = Read ? This->Mem.Read(This, element, PCI_ECAM_BASE + offset, 1, buffer)
                  : This->Mem.Write(This, element, PCI_ECAM_BASE + offset, 1, buffer);
    if (EFI_ERROR(status)) return status;
    if (!IsFifo(Width)) offset += size;
    if (!IsFill(Width)) buffer += size;
  }
  return EFI_SUCCESS;
}

// Copies within the bridge's memory space, one element read and written at a time through a local
// value. Both ranges are checked element by element in MemAccess, so a failure can leave the
// destination partly written.
EFI_STATUS EFIAPI RootBridgeIoCopyMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                      UINT64 DestAddress, UINT64 SrcAddress, UINTN Count) {
  if (RootBridgeFromThis(This) == nullptr || (UINTN)Width > (UINTN)EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  if (DestAddress == SrcAddress) return EFI_SUCCESS;
  UINT64 size = ElementSize(Width);
  UINT64 extent;
  if (!AccessExtent(Width, Count, &extent)) return EFI_INVALID_PARAMETER;
  // A destination that starts inside the source must be filled from its end, or early writes would
  // destroy elements not yet read. Copying 16 bytes from 0x1000 to 0x1004 has a distance of 4 < 16
  // and runs backwards.
  BOOLEAN backwards = DestAddress > SrcAddress && DestAddress - SrcAddress < extent;
  for (UINTN i = 0; i < Count; i++) {
    UINT64 index = backwards ? Count - 1 - i : i;
    UINT64 value = 0;
    EFI_STATUS status = This->Mem.Read(This, Width, SrcAddress + index * size, 1, &value);
    if (EFI_ERROR(status)) return status;
    status = This->Mem.Write(This, Width, DestAddress + index * size, 1, &value);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// Gives a bus master an address it can reach with 32 bits. Memory already below 4 GiB is used
// directly; otherwise a bounce buffer stands in, and Unmap must be called to copy data back and
// release it.
EFI_STATUS EFIAPI RootBridgeIoMap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                                  UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  if (RootBridgeFromThis(This) == nullptr || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr || (UINTN)Operation >= (UINTN)EfiPciOperationMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_PHYSICAL_ADDRESS host = (EFI_PHYSICAL_ADDRESS)(UINTN)HostAddress;
  // Subtracting from 4 GiB avoids an overflowing sum. At host 0xFFFFF000, 0x1000 bytes are used
  // directly and 0x1001 bytes need a bounce buffer. The null mapping set here tells Unmap there is
  // nothing to undo.
  if (host <= BASE_4GB && *NumberOfBytes <= BASE_4GB - host) {
    *DeviceAddress = host;
    *Mapping = nullptr;
    return EFI_SUCCESS;
  }
  // A common buffer is used by processor and device at the same time. A bounce buffer is
  // synchronised only at Map and Unmap, so it cannot serve.
  if (Operation == EfiPciOperationBusMasterCommonBuffer || Operation == EfiPciOperationBusMasterCommonBuffer64) {
    return EFI_UNSUPPORTED;
  }
  MAP_INFO *map = (MAP_INFO *)AllocatePool(EfiBootServicesData, sizeof(MAP_INFO));
  if (map == nullptr) {
    *NumberOfBytes = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  map->Operation = Operation;
  map->NumberOfBytes = *NumberOfBytes;
  map->NumberOfPages = EFI_SIZE_TO_PAGES(*NumberOfBytes);
  map->HostAddress = host;
  // An in-out value: the highest acceptable address going in, the allocated address coming out.
  map->MappedHostAddress = kBelow4GbMax;
  EFI_STATUS status =
      gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, map->NumberOfPages, &map->MappedHostAddress);
  if (EFI_ERROR(status)) {
    // The record is not yet known to the caller, so it must be freed here.
    FreePool(map);
    *NumberOfBytes = 0;
    return status;
  }
  // Bus master read means the device reads memory, so the data has to be in the bounce buffer
  // before the caller starts the transfer.
  if (Operation == EfiPciOperationBusMasterRead || Operation == EfiPciOperationBusMasterRead64) {
    CopyMem((VOID *)(UINTN)map->MappedHostAddress, HostAddress, map->NumberOfBytes);
  }
  *DeviceAddress = map->MappedHostAddress;
  *Mapping = map;
  return EFI_SUCCESS;
}

// Ends a mapping made by RootBridgeIoMap. The token is the MAP_INFO pointer itself and is freed
// here, so it must come from Map and be passed in once.
EFI_STATUS EFIAPI RootBridgeIoUnmap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID *Mapping) {
  if (RootBridgeFromThis(This) == nullptr) return EFI_INVALID_PARAMETER;
  if (Mapping == nullptr) return EFI_SUCCESS;
  MAP_INFO *map = (MAP_INFO *)Mapping;
  // Data the device wrote sits in the bounce buffer until now. The copy has to precede FreePages,
  // and the record goes last because both steps read it.
  if (map->Operation == EfiPciOperationBusMasterWrite || map->Operation == EfiPciOperationBusMasterWrite64) {
    CopyMem((VOID *)(UINTN)map->HostAddress, (VOID *)(UINTN)map->MappedHostAddress, map->NumberOfBytes);
  }
  gBS->FreePages(map->MappedHostAddress, map->NumberOfPages);
  FreePool(map);
  return EFI_SUCCESS;
}

// Allocates pages usable for DMA without a bounce buffer. Type is not consulted: the allocation is
// bounded by 4 GiB whatever the caller passes, so Map will later return the same address.
EFI_STATUS EFIAPI RootBridgeIoAllocateBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type,
                                             EFI_MEMORY_TYPE MemoryType, UINTN Pages, VOID **HostAddress,
                                             UINT64 Attributes) {
  if (RootBridgeFromThis(This) == nullptr || HostAddress == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & ~kBufferAttributes) != 0) return EFI_UNSUPPORTED;
  if (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData) return EFI_INVALID_PARAMETER;
  EFI_PHYSICAL_ADDRESS address = kBelow4GbMax;
  EFI_STATUS status = gBS->AllocatePages(AllocateMaxAddress, MemoryType, Pages, &address);
  if (EFI_ERROR(status)) return status;
  *HostAddress = (VOID *)(UINTN)address;
  return EFI_SUCCESS;
}

// Pages must be the count given to RootBridgeIoAllocateBuffer; the status of FreePages goes
// straight to the caller.
EFI_STATUS EFIAPI RootBridgeIoFreeBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  if (RootBridgeFromThis(This) == nullptr) return EFI_INVALID_PARAMETER;
  return gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)HostAddress, Pages);
}

// Serves as the protocol's Flush entry, which succeeds without touching hardware.
EFI_STATUS EFIAPI NoOpSuccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) { return EFI_SUCCESS; }

// Either output may be null when the caller wants just the other, but not both.
EFI_STATUS EFIAPI RootBridgeIoGetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supported,
                                            UINT64 *Attributes) {
  PCI_ROOT_BRIDGE_INSTANCE *rb = RootBridgeFromThis(This);
  if (rb == nullptr || (Supported == nullptr && Attributes == nullptr)) return EFI_INVALID_PARAMETER;
  if (Supported != nullptr) *Supported = rb->Supports;
  if (Attributes != nullptr) *Attributes = rb->Attributes;
  return EFI_SUCCESS;
}

// Replaces the whole attribute set, so a caller must pass the bits it wants to keep. ResourceBase
// and ResourceLength are not used.
EFI_STATUS EFIAPI RootBridgeIoSetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 Attributes,
                                            UINT64 *ResourceBase, UINT64 *ResourceLength) {
  PCI_ROOT_BRIDGE_INSTANCE *rb = RootBridgeFromThis(This);
  if (rb == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & ~rb->Supports) != 0) return EFI_UNSUPPORTED;
  // An unchanged set returns here, before the register is written and another boot script entry is
  // added.
  if (Attributes == rb->Attributes) return EFI_SUCCESS;
  if (Attributes & EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO) {
    // Decode the primary IDE ports: bit 15 of the IDE timing register of 0/31/1.
    UINT16 timing = (UINT16)(PciCf8Read16(0, 31, 1, 0x40) | BIT15);
    PciCf8Write16(0, 31, 1, 0x40, timing);
    // Chipset registers lose their contents in S3, so the same 16-bit write is recorded for replay
    // on resume.
    S3BootScriptSavePciCfgWrite(EfiBootScriptWidthUint16, EFI_PCI_ADDRESS(0, 31, 1, 0x40), 1, &timing);
  }
  rb->Attributes = Attributes;
  return EFI_SUCCESS;
}

// Refreshes the descriptor list from the resource nodes and returns a pointer into the instance.
// The list is not a copy: the caller must not free it, and a later call updates it in place.
EFI_STATUS EFIAPI RootBridgeIoConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources) {
  PCI_ROOT_BRIDGE_INSTANCE *rb = RootBridgeFromThis(This);
  if (rb == nullptr || Resources == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < TypeMax; i++) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *desc = &rb->Configuration.Desc[i];
    CONST PCI_RES_NODE *node = &rb->ResAllocNode[i];
    if (node->Status == ResAllocated) {
      desc->AddrRangeMin = node->Base;
      desc->AddrLen = node->Length;
      // The maximum is inclusive: base 0x80000000 with length 0x10000000 ends at 0x8FFFFFFF.
      desc->AddrRangeMax = node->Base + node->Length - 1;
    }
  }
  *Resources = &rb->Configuration;
  return EFI_SUCCESS;
}
