// SMRAM access: opens, closes and locks the SMRAM ranges the earlier boot
// phase reported, through the SMRAM control register on the message bus.
#include "ChipsetInitDxe.h"

// Publishes the SMM access protocol over a private copy of the SMRAM descriptors found in a HOB.
// InstallSmmAccess2 checks and copies the list into mSmmAccess, and UninstallSmmAccess2 releases
// it. Open, Close and Lock change the control register first and then record the new state through
// UpdateStates, so the descriptors GetCapabilities returns follow the register. The order of use
// is open, close, lock: once locked, neither Open nor Close is accepted.
EFI_GUID gSmramDescriptorHobGuid = {0xEA27683A, 0xA9BB, 0xA9BB, {0xA3, 0x2D, 0x90, 0xB2, 0xD6, 0x0C, 0x03, 0xC2}};

SMM_ACCESS_PRIVATE_DATA mSmmAccess;

namespace {

SMM_ACCESS_PRIVATE_DATA *SmmAccessFromThis(CONST EFI_SMM_ACCESS2_PROTOCOL *This) {
  return CR(This, SMM_ACCESS_PRIVATE_DATA, SmmAccess, SMM_ACCESS_PRIVATE_DATA_SIGNATURE);
}

// Clear is applied before Set, so a bit in both ends up set. The overall state and the regions'
// states change together, which keeps the returned map in step with CurrentState.
VOID UpdateStates(SMM_ACCESS_PRIVATE_DATA *Private, UINT64 Clear, UINT64 Set) {
  Private->CurrentState = (Private->CurrentState & ~Clear) | Set;
  for (UINTN i = 0; i < Private->NumberRegions; i++) {
    Private->SmramDesc[i].RegionState = (Private->SmramDesc[i].RegionState & ~Clear) | Set;
  }
}

} // namespace

EFI_STATUS InstallSmmAccess2(VOID) {
  ZeroMem(&mSmmAccess, sizeof(mSmmAccess));
  CONST UINT8 *hob = (CONST UINT8 *)GetNextGuidHob(&gSmramDescriptorHobGuid, GetHobList());
  if (hob == nullptr) return EFI_NOT_FOUND;
  CONST UINT8 *data = hob + sizeof(EFI_HOB_GUID_TYPE);
  UINTN dataSize = GET_GUID_HOB_DATA_SIZE(hob);
  // The fixed part must be present before the count is read from it.
  if (dataSize < OFFSET_OF(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor)) return EFI_NOT_FOUND;
  UINT32 count;
  // Copied bytewise, so the HOB data needs no particular alignment.
  CopyMem(&count, data, sizeof(count));
  // The descriptors must lie inside the HOB that carries them.
  UINTN room = (dataSize - OFFSET_OF(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor)) / sizeof(EFI_SMRAM_DESCRIPTOR);
  // Comparing with the number that fits also bounds the multiplication below. If the room is two
  // descriptors, a count of 3 is refused.
  if (count > room) return EFI_NOT_FOUND;

  UINTN bytes = (UINTN)count * sizeof(EFI_SMRAM_DESCRIPTOR);
  // An empty list still gets a one-byte block, so a null pointer here means only that memory ran
  // out.
  mSmmAccess.SmramDesc = (EFI_SMRAM_DESCRIPTOR *)AllocatePool(EfiBootServicesData, bytes == 0 ? 1 : bytes);
  if (mSmmAccess.SmramDesc == nullptr) return EFI_OUT_OF_RESOURCES;
  // A private copy is needed because UpdateStates rewrites RegionState, which should not alter the
  // HOB.
  CopyMem(mSmmAccess.SmramDesc, data + OFFSET_OF(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor), bytes);
  mSmmAccess.NumberRegions = count;
  mSmmAccess.Signature = SMM_ACCESS_PRIVATE_DATA_SIGNATURE;
  mSmmAccess.CurrentState = EFI_SMRAM_CLOSED;
  mSmmAccess.SmmAccess.Open = SmmAccess2Open;
  mSmmAccess.SmmAccess.Close = SmmAccess2Close;
  mSmmAccess.SmmAccess.Lock = SmmAccess2Lock;
  mSmmAccess.SmmAccess.GetCapabilities = SmmAccess2GetCapabilities;
  mSmmAccess.SmmAccess.LockState = FALSE;
  mSmmAccess.SmmAccess.OpenState = FALSE;
  EFI_STATUS status = gBS->InstallMultipleProtocolInterfaces(&mSmmAccess.Handle, &gEfiSmmAccess2ProtocolGuid,
                                                             &mSmmAccess.SmmAccess, nullptr);
  if (EFI_ERROR(status)) {
    FreePool(mSmmAccess.SmramDesc);
    // Clearing Handle and the signature makes a later UninstallSmmAccess2 return at its first test
    // instead of freeing the list again.
    ZeroMem(&mSmmAccess, sizeof(mSmmAccess));
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

VOID UninstallSmmAccess2(VOID) {
  // A null handle means nothing is installed, so the call can be repeated or made after a failed
  // install.
  if (mSmmAccess.Handle == nullptr) return;
  gBS->UninstallMultipleProtocolInterfaces(mSmmAccess.Handle, &gEfiSmmAccess2ProtocolGuid, &mSmmAccess.SmmAccess,
                                           nullptr);
  FreePool(mSmmAccess.SmramDesc);
  ZeroMem(&mSmmAccess, sizeof(mSmmAccess));
}

// Makes SMRAM visible outside SMM. The other control bits are kept by the read-modify-write, and a
// locked state is refused before the register is touched.
EFI_STATUS EFIAPI SmmAccess2Open(EFI_SMM_ACCESS2_PROTOCOL *This) {
  SMM_ACCESS_PRIVATE_DATA *priv = SmmAccessFromThis(This);
  if (priv == nullptr) return EFI_INVALID_PARAMETER;
  if (priv->CurrentState & EFI_SMRAM_LOCKED) return EFI_DEVICE_ERROR;
  UINT32 control = MessageBusRead(MSG_PORT_BUNIT, MSG_REG_BUNIT_SMRAM_CONTROL);
  MessageBusWrite(MSG_PORT_BUNIT, MSG_REG_BUNIT_SMRAM_CONTROL, control | SMRAM_CONTROL_OPEN);
  UpdateStates(priv, EFI_SMRAM_CLOSED | EFI_ALLOCATED, EFI_SMRAM_OPEN);
  priv->SmmAccess.OpenState = TRUE;
  return EFI_SUCCESS;
}

// Undoes Open and sets EFI_ALLOCATED again in the states, which Open had cleared.
EFI_STATUS EFIAPI SmmAccess2Close(EFI_SMM_ACCESS2_PROTOCOL *This) {
  SMM_ACCESS_PRIVATE_DATA *priv = SmmAccessFromThis(This);
  if (priv == nullptr) return EFI_INVALID_PARAMETER;
  if (priv->CurrentState & EFI_SMRAM_LOCKED) return EFI_DEVICE_ERROR;
  // Read-modify-write: the register's other bits stay as they are.
  UINT32 control = MessageBusRead(MSG_PORT_BUNIT, MSG_REG_BUNIT_SMRAM_CONTROL);
  MessageBusWrite(MSG_PORT_BUNIT, MSG_REG_BUNIT_SMRAM_CONTROL, control & ~SMRAM_CONTROL_OPEN);
  UpdateStates(priv, EFI_SMRAM_OPEN, EFI_SMRAM_CLOSED | EFI_ALLOCATED);
  priv->SmmAccess.OpenState = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmAccess2Lock(EFI_SMM_ACCESS2_PROTOCOL *This) {
  SMM_ACCESS_PRIVATE_DATA *priv = SmmAccessFromThis(This);
  if (priv == nullptr) return EFI_INVALID_PARAMETER;
  // SMRAM must be closed first: after the lock, SmmAccess2Close returns an error, so an open
  // window could no longer be closed through this protocol.
  if (priv->SmmAccess.OpenState) return EFI_DEVICE_ERROR;
  UINT32 control = MessageBusRead(MSG_PORT_BUNIT, MSG_REG_BUNIT_SMRAM_CONTROL);
  MessageBusWrite(MSG_PORT_BUNIT, MSG_REG_BUNIT_SMRAM_CONTROL, control | SMRAM_CONTROL_LOCK);
  // Nothing is cleared, so the closed state stays recorded beside the locked one.
  UpdateStates(priv, 0, EFI_SMRAM_LOCKED);
  priv->SmmAccess.LockState = TRUE;
  return EFI_SUCCESS;
}

// Meant to be called twice: a first call with size 0 fails with the needed size, and a second one
// with a buffer that large gets the map. On success the size is set to the bytes copied.
EFI_STATUS EFIAPI SmmAccess2GetCapabilities(CONST EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *SmramMapSize,
                                            EFI_SMRAM_DESCRIPTOR *SmramMap) {
  SMM_ACCESS_PRIVATE_DATA *priv = SmmAccessFromThis(This);
  if (priv == nullptr || SmramMapSize == nullptr) return EFI_INVALID_PARAMETER;
  UINTN needed = priv->NumberRegions * sizeof(EFI_SMRAM_DESCRIPTOR);
  if (*SmramMapSize < needed) {
    *SmramMapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null map is acceptable only when there are no regions to copy.
  if (needed != 0 && SmramMap == nullptr) return EFI_INVALID_PARAMETER;
  CopyMem(SmramMap, priv->SmramDesc, needed);
  *SmramMapSize = needed;
  return EFI_SUCCESS;
}
