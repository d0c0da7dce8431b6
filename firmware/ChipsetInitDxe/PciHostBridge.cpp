// The board's single PCI host bridge: bus numbering and the resource
// allocation of its one root bridge, from the GCD maps.
#include "ChipsetInitDxe.h"

PCI_HOST_BRIDGE_INSTANCE mHostBridge;

namespace {

// Steps back from the embedded ResAlloc member to the instance around it, which is why the
// protocol structure must stay inside PCI_HOST_BRIDGE_INSTANCE.
PCI_HOST_BRIDGE_INSTANCE *HostBridgeFromThis(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This) {
  return CR(This, PCI_HOST_BRIDGE_INSTANCE, ResAlloc, PCI_HOST_BRIDGE_SIGNATURE);
}

// The null test matters after UninstallPciBridges, which nulls mRootBridge.Handle: without it, a
// null handle would compare equal and be accepted.
BOOLEAN IsOurRootBridge(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, EFI_HANDLE RootBridgeHandle) {
  return HostBridgeFromThis(This) != nullptr && RootBridgeHandle != nullptr &&
         RootBridgeHandle == mRootBridge.Handle;
}

// Returns a node to the state "nothing requested". It only resets the bookkeeping; space held in
// the GCD maps has to be freed beforehand, as FreeResources does.
VOID ClearNode(UINTN Index) {
  PCI_RES_NODE *node = &mRootBridge.ResAllocNode[Index];
  node->Type = Index;
  node->Base = 0;
  node->Length = 0;
  node->Alignment = 0;
  node->Status = ResNone;
}

// GCD alignment (a bit count) of an alignment mask 2^N - 1: N when the
// highest set bit lies below the space's width, else 0.
UINTN GcdAlignment(UINT64 Alignment, UINTN Width) {
  INTN n = -1;
  for (INTN bit = 63; bit >= 0; bit--) {
    if (Alignment & (1ULL << bit)) {
      n = bit;
      break;
    }
  }
  // Mask 0xFFF has bit 11 as its highest, giving 12, a 4 KB alignment. Mask 0 leaves n at -1 and
  // gives 0. For 16-bit I/O, 0xFFFF gives 16, but 0xFFFFF has bit 19 set and gives 0.
  return (n >= 0 && (UINTN)n < Width) ? (UINTN)n + 1 : 0;
}

// Doubles as the loop condition when a submitted list is walked: the first entry that fails it
// must be the end tag.
BOOLEAN IsQwordDescriptor(CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Desc) {
  return Desc->Desc == ACPI_ADDRESS_SPACE_DESCRIPTOR && Desc->Len == ACPI_QWORD_DESCRIPTOR_LENGTH;
}

// A submitted descriptor the host bridge can take, or EFI_INVALID_PARAMETER.
EFI_STATUS CheckSubmittedDescriptor(CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Desc) {
  if (Desc->AddrLen > 0xFFFFFFFFULL) return EFI_INVALID_PARAMETER;
  // AddrRangeMax carries an alignment mask, and x & (x + 1) is zero only for 2^N - 1: 0xFFF
  // passes, 0x17FF leaves 0x1000 and is refused. With the upper limit, the largest mask accepted
  // is 0x7FFFFFFF.
  if (Desc->AddrRangeMax > 0xFFFFFFFEULL || (Desc->AddrRangeMax & (Desc->AddrRangeMax + 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Desc->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM) {
    if (Desc->AddrSpaceGranularity != 32) return EFI_INVALID_PARAMETER;
    // Prefetchable memory is combined with memory: a separate request is refused.
    if (Desc->SpecificFlag == EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE &&
        (mHostBridge.AllocationAttributes & EFI_PCI_HOST_BRIDGE_COMBINE_MEM_PMEM) != 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// Turns submitted requests into GCD allocations, I/O before memory. Only nodes in ResSubmitted are
// handled, so when memory fails after I/O has succeeded, the I/O node stays allocated and a
// repeated call does not allocate it twice. FreeResources gives it back.
EFI_STATUS AllocateResources() {
  if (!mHostBridge.ResourceSubmitted) return EFI_NOT_READY;
  PCI_RES_NODE *io = &mRootBridge.ResAllocNode[TypeIo];
  if (io->Status == ResSubmitted) {
    EFI_PHYSICAL_ADDRESS base = 0;
    EFI_STATUS status = gDS->AllocateIoSpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdIoTypeIo,
                                             GcdAlignment(io->Alignment, 16), io->Length, &base, gImageHandle,
                                             nullptr);
    if (EFI_ERROR(status)) {
      // Length survives only when space ran out, so HostBridgeGetProposedResources can still
      // report the size asked for. The node remains ResSubmitted and is therefore reported as not
      // satisfied.
      if (status != EFI_OUT_OF_RESOURCES) io->Length = 0;
      return status;
    }
    io->Base = base;
    io->Status = ResAllocated;
  }
  PCI_RES_NODE *mem = &mRootBridge.ResAllocNode[TypeMem32];
  if (mem->Status == ResSubmitted) {
    EFI_PHYSICAL_ADDRESS base = 0;
    // Searches upwards through the memory-mapped I/O space that SetupGcdMemoryMap added. Ranges
    // already allocated there, such as the ECAM window, are passed over.
    EFI_STATUS status = gDS->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo,
                                                 GcdAlignment(mem->Alignment, 32), mem->Length, &base,
                                                 gImageHandle, nullptr);
    if (EFI_ERROR(status)) {
      if (status != EFI_OUT_OF_RESOURCES) mem->Length = 0;
      // The PCI bus driver answers this by dropping devices and trying again;
      // resetting here would only reset again on every boot.
      return EFI_OUT_OF_RESOURCES;
    }
    mem->Base = base;
    mem->Status = ResAllocated;
  }
  return EFI_SUCCESS;
}

// Releases what AllocateResources obtained and makes a new enumeration possible. A node whose
// release fails keeps its base, length and ResAllocated state, and the other node is still tried.
// If both fail, the memory status is the one returned.
EFI_STATUS FreeResources() {
  EFI_STATUS result = EFI_SUCCESS;
  PCI_RES_NODE *io = &mRootBridge.ResAllocNode[TypeIo];
  if (io->Status == ResAllocated) {
    EFI_STATUS status = gDS->FreeIoSpace(io->Base, io->Length);
    if (EFI_ERROR(status)) {
      result = status;
    } else {
      ClearNode(TypeIo);
    }
  }
  PCI_RES_NODE *mem = &mRootBridge.ResAllocNode[TypeMem32];
  if (mem->Status == ResAllocated) {
    EFI_STATUS status = gDS->FreeMemorySpace(mem->Base, mem->Length);
    if (EFI_ERROR(status)) {
      result = status;
    } else {
      ClearNode(TypeMem32);
    }
  }
  // AllocateResources now answers EFI_NOT_READY until resources are submitted again, even if a
  // release failed.
  mHostBridge.ResourceSubmitted = FALSE;
  mHostBridge.CanRestarted = TRUE;
  return result;
}

} // namespace

EFI_STATUS InstallPciHostBridge(VOID) {
  ZeroMem(&mHostBridge, sizeof(mHostBridge));
  // The signature is set before the protocol is published, because HostBridgeFromThis looks for it
  // on every call.
  mHostBridge.Signature = PCI_HOST_BRIDGE_SIGNATURE;
  mHostBridge.CanRestarted = TRUE;
  mHostBridge.ResourceSubmitted = FALSE;
  // With this attribute set, CheckSubmittedDescriptor refuses separate prefetchable requests, so
  // the bus driver has to fold them into ordinary memory.
  mHostBridge.AllocationAttributes = EFI_PCI_HOST_BRIDGE_COMBINE_MEM_PMEM;
  mHostBridge.ResAlloc.NotifyPhase = HostBridgeNotifyPhase;
  mHostBridge.ResAlloc.GetNextRootBridge = HostBridgeGetNextRootBridge;
  mHostBridge.ResAlloc.GetAllocAttributes = HostBridgeGetAllocAttributes;
  mHostBridge.ResAlloc.StartBusEnumeration = HostBridgeStartBusEnumeration;
  mHostBridge.ResAlloc.SetBusNumbers = HostBridgeSetBusNumbers;
  mHostBridge.ResAlloc.SubmitResources = HostBridgeSubmitResources;
  mHostBridge.ResAlloc.GetProposedResources = HostBridgeGetProposedResources;
  mHostBridge.ResAlloc.PreprocessController = HostBridgePreprocessController;
  // The nodes belong to mRootBridge, not to the structure cleared above, so they need their own
  // reset.
  for (UINTN i = 0; i < TypeMax; i++) ClearNode(i);
  EFI_STATUS status = gBS->InstallMultipleProtocolInterfaces(
      &mHostBridge.HostBridgeHandle, &gEfiPciHostBridgeResourceAllocationProtocolGuid, &mHostBridge.ResAlloc, nullptr);
  if (EFI_ERROR(status)) {
    // A null handle tells UninstallPciBridges that there is no host bridge protocol to remove.
    mHostBridge.HostBridgeHandle = nullptr;
    mHostBridge.Signature = 0;
  }
  return status;
}

EFI_STATUS EFIAPI HostBridgeNotifyPhase(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                        EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PHASE Phase) {
  if (HostBridgeFromThis(This) == nullptr) return EFI_INVALID_PARAMETER;
  switch (Phase) {
  case EfiPciHostBridgeBeginEnumeration:
    // Once bus allocation has begun or resource allocation has ended, enumeration cannot start
    // over until the FreeResources phase has set CanRestarted again.
    if (!mHostBridge.CanRestarted) return EFI_NOT_READY;
    for (UINTN i = 0; i < TypeMax; i++) ClearNode(i);
    mHostBridge.ResourceSubmitted = FALSE;
    mHostBridge.CanRestarted = TRUE;
    return EFI_SUCCESS;
  case EfiPciHostBridgeBeginBusAllocation:
  case EfiPciHostBridgeEndResourceAllocation:
    mHostBridge.CanRestarted = FALSE;
    return EFI_SUCCESS;
  // These phases need no work here: bus numbers arrive through HostBridgeSetBusNumbers and
  // requests through HostBridgeSubmitResources.
  case EfiPciHostBridgeEndBusAllocation:
  case EfiPciHostBridgeBeginResourceAllocation:
  case EfiPciHostBridgeSetResources:
  case EfiPciHostBridgeEndEnumeration:
    return EFI_SUCCESS;
  case EfiPciHostBridgeAllocateResources:
    return AllocateResources();
  case EfiPciHostBridgeFreeResources:
    return FreeResources();
  default:
    return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS EFIAPI HostBridgeGetNextRootBridge(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                              EFI_HANDLE *RootBridgeHandle) {
  if (HostBridgeFromThis(This) == nullptr || RootBridgeHandle == nullptr) return EFI_INVALID_PARAMETER;
  // Iteration over a single root bridge: null yields its handle, that handle ends the walk with
  // EFI_NOT_FOUND, and a foreign handle is an error.
  if (*RootBridgeHandle == nullptr) {
    *RootBridgeHandle = mRootBridge.Handle;
    return EFI_SUCCESS;
  }
  return *RootBridgeHandle == mRootBridge.Handle ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HostBridgeGetAllocAttributes(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                               EFI_HANDLE RootBridgeHandle, UINT64 *Attributes) {
  if (!IsOurRootBridge(This, RootBridgeHandle) || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  *Attributes = mHostBridge.AllocationAttributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostBridgeStartBusEnumeration(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                                EFI_HANDLE RootBridgeHandle, VOID **Configuration) {
  if (!IsOurRootBridge(This, RootBridgeHandle) || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  // One bus descriptor followed by an end tag, in a single pool block. Nothing here keeps or frees
  // the buffer, so it passes to the caller. Fields not set below stay zero.
  UINT8 *buffer = (UINT8 *)AllocateZeroPool(
      EfiBootServicesData, sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *desc = (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)buffer;
  desc->Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  desc->Len = ACPI_QWORD_DESCRIPTOR_LENGTH;
  desc->ResType = ACPI_ADDRESS_SPACE_TYPE_BUS;
  desc->AddrRangeMin = mRootBridge.BusBase;
  // Both limits are inclusive, hence the + 1: buses 0 to 255 give a length of 256.
  desc->AddrLen = mRootBridge.BusLimit - mRootBridge.BusBase + 1;
  EFI_ACPI_END_TAG_DESCRIPTOR *end = (EFI_ACPI_END_TAG_DESCRIPTOR *)(desc + 1);
  end->Desc = ACPI_END_TAG_DESCRIPTOR;
  end->Checksum = 0;
  *Configuration = buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostBridgeSetBusNumbers(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                          EFI_HANDLE RootBridgeHandle, VOID *Configuration) {
  if (!IsOurRootBridge(This, RootBridgeHandle) || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *desc = (CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Configuration;
  if (!IsQwordDescriptor(desc) || desc->ResType != ACPI_ADDRESS_SPACE_TYPE_BUS) return EFI_INVALID_PARAMETER;
  // Exactly one descriptor is accepted, so the end tag must follow it directly.
  if (((CONST EFI_ACPI_END_TAG_DESCRIPTOR *)(desc + 1))->Desc != ACPI_END_TAG_DESCRIPTOR) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 base = desc->AddrRangeMin;
  UINT64 count = desc->AddrLen;
  // The tests on base come first, so that BusLimit - base cannot wrap, and comparing count with
  // the room left avoids overflow in base + count. With buses 0 to 255 and base 16, at most 240
  // are accepted.
  if (base < mRootBridge.BusBase || base > mRootBridge.BusLimit ||
      count > mRootBridge.BusLimit - base + 1) {
    return EFI_INVALID_PARAMETER;
  }
  PCI_RES_NODE *bus = &mRootBridge.ResAllocNode[TypeBus];
  // The bus range is only recorded. It takes no GCD space, and FreeResources leaves this node
  // alone; the next BeginEnumeration phase clears it.
  bus->Base = base;
  bus->Length = count;
  bus->Status = ResAllocated;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostBridgeSubmitResources(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                            EFI_HANDLE RootBridgeHandle, VOID *Configuration) {
  if (!IsOurRootBridge(This, RootBridgeHandle) || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  // Every descriptor is checked before any is applied: a refused list
  // changes nothing.
  CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *first = (CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Configuration;
  // After the loop, desc stands on the entry that ended it. That entry is checked to be the end
  // tag and then serves as the bound of the second pass.
  CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *desc = first;
  for (; IsQwordDescriptor(desc); desc++) {
    if (EFI_ERROR(CheckSubmittedDescriptor(desc))) return EFI_INVALID_PARAMETER;
  }
  if (((CONST EFI_ACPI_END_TAG_DESCRIPTOR *)desc)->Desc != ACPI_END_TAG_DESCRIPTOR) return EFI_INVALID_PARAMETER;
  for (CONST EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *d = first; d != desc; d++) {
    PCI_RES_NODE *node = nullptr;
    if (d->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM) {
      node = &mRootBridge.ResAllocNode[TypeMem32];
    } else if (d->ResType == ACPI_ADDRESS_SPACE_TYPE_IO) {
      node = &mRootBridge.ResAllocNode[TypeIo];
    } else {
      // Other resource types, such as bus ranges, are skipped without an error.
      continue;
    }
    // There is one node per type, so a second descriptor of the same type replaces the first
    // instead of adding to it. AddrRangeMax is stored as the alignment mask that GcdAlignment
    // later converts.
    node->Length = d->AddrLen;
    node->Alignment = d->AddrRangeMax;
    node->Status = ResSubmitted;
    mHostBridge.ResourceSubmitted = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostBridgeGetProposedResources(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                                 EFI_HANDLE RootBridgeHandle, VOID **Configuration) {
  if (!IsOurRootBridge(This, RootBridgeHandle) || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  UINTN count = 0;
  for (UINTN i = TypeIo; i < TypeBus; i++) {
    if (mRootBridge.ResAllocNode[i].Status != ResNone) count++;
  }
  // With nothing submitted or allocated there is no proposal to report, and no buffer is
  // allocated.
  if (count == 0) return EFI_INVALID_PARAMETER;
  // The count equals the number of loop passes below only while TypeIo is 0 and TypeBus directly
  // follows the memory kinds in the enumeration.
  UINTN records = TypeBus; // I/O and the four memory kinds
  UINT8 *buffer = (UINT8 *)AllocateZeroPool(EfiBootServicesData, records * sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) +
                                                                     sizeof(EFI_ACPI_END_TAG_DESCRIPTOR));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *desc = (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)buffer;
  for (UINTN i = TypeIo; i < TypeBus; i++, desc++) {
    CONST PCI_RES_NODE *node = &mRootBridge.ResAllocNode[i];
    desc->Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    desc->Len = ACPI_QWORD_DESCRIPTOR_LENGTH;
    desc->GenFlag = 0;
    // Only these two kinds are ever requested from the GCD maps. The others still get a record,
    // marked as nonexistent and with length 0, so the list has the same shape on each call.
    if (i == TypeIo || i == TypeMem32) {
      desc->ResType = i == TypeIo ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM;
      desc->AddrSpaceGranularity = i == TypeIo ? 0 : 32;
      desc->AddrRangeMin = node->Base;
      // The translation offset field carries the allocation status here, not an offset. A node in
      // any state other than ResAllocated is reported as EFI_RESOURCE_LESS.
      desc->AddrTranslationOffset = node->Status == ResAllocated ? EFI_RESOURCE_SATISFIED : EFI_RESOURCE_LESS;
      desc->AddrLen = node->Length;
    } else {
      desc->ResType = ACPI_ADDRESS_SPACE_TYPE_MEM;
      desc->AddrSpaceGranularity = (i == TypePMem32) ? 32 : 64;
      desc->SpecificFlag = (i == TypePMem32 || i == TypePMem64)
                               ? EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE
                               : 0;
      desc->AddrTranslationOffset = EFI_RESOURCE_NONEXISTENT;
      desc->AddrLen = 0;
    }
  }
  // The loop has advanced desc past the last record, which is where the end tag belongs.
  EFI_ACPI_END_TAG_DESCRIPTOR *end = (EFI_ACPI_END_TAG_DESCRIPTOR *)desc;
  end->Desc = ACPI_END_TAG_DESCRIPTOR;
  end->Checksum = 0;
  *Configuration = buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostBridgePreprocessController(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                                 EFI_HANDLE RootBridgeHandle,
                                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS PciAddress,
                                                 EFI_PCI_CONTROLLER_RESOURCE_ALLOCATION_PHASE Phase) {
  // No controller needs preparation, so only the handle is validated; PciAddress and Phase are not
  // looked at.
  return IsOurRootBridge(This, RootBridgeHandle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Takes down the root bridge first, then the host bridge that hands out its handle. Each half is
// skipped when its handle is null, so the function also suits a partly completed installation and
// a repeated call.
VOID UninstallPciBridges(VOID) {
  if (mRootBridge.Handle != nullptr) {
    // The interface pointers have to be the same ones that were installed, or the uninstall does
    // not find them.
    gBS->UninstallMultipleProtocolInterfaces(mRootBridge.Handle, &gEfiDevicePathProtocolGuid, &mRootBridge.DevicePath,
                                             &gEfiPciRootBridgeIoProtocolGuid, &mRootBridge.Io, nullptr);
    mRootBridge.Handle = nullptr;
    mRootBridge.Signature = 0;
  }
  if (mHostBridge.HostBridgeHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(mHostBridge.HostBridgeHandle,
                                             &gEfiPciHostBridgeResourceAllocationProtocolGuid, &mHostBridge.ResAlloc,
                                             nullptr);
    mHostBridge.HostBridgeHandle = nullptr;
    mHostBridge.Signature = 0;
  }
}
