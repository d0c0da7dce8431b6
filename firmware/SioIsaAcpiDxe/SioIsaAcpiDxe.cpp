// SioIsaAcpiDxe's entry point and the Super I/O set-up. Every byte written
// to the configuration ports is also recorded in the S3 boot script, so
// resume replays the same set-up.
#include "SioIsaAcpiDxe.h"

CONST SIO_REGISTER_PAIR kSioInitTable[] = {
    {0x07, 0x00}, {0x60, 0x03}, {0x61, 0xF0}, {0x30, 0x01},
    {0x07, 0x03}, {0x60, 0x03}, {0x61, 0x78}, {0x70, 0x07}, {0x30, 0x01},
    {0x07, 0x01}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
    {0x07, 0x05}, {0x70, 0x01}, {0x72, 0x0C}, {0x30, 0x01},
    {0x07, 0x06}, {0x70, 0x0C}, {0x30, 0x01},
    {0x07, 0x07}, {0x60, 0x06}, {0x61, 0x80}, {0x30, 0x01},
    {0x07, 0x04}, {0x60, 0x06}, {0x61, 0xC0}, {0x30, 0x01},
};
static_assert(ARRAY_SIZE(kSioInitTable) == SIO_INIT_PAIRS, "the Super I/O init table");

namespace {

constexpr UINT8 kEnterKey[] = {0x87, 0x01, 0x55, 0x55};
// Logical devices the entry point turns off once the set-up is done.
constexpr UINT8 kLoadDeactivations[] = {0, 6, 5, 6, 3};

VOID SioOut(UINTN Port, UINT8 Value) {
  IoWrite8(Port, Value);
  S3BootScriptSaveIoWrite(EfiBootScriptWidthUint8, Port, 1, &Value);
}

} // namespace

EFI_DRIVER_BINDING_PROTOCOL mSioDriverBinding;

VOID SioEnterConfigMode(VOID) {
  for (UINT8 key : kEnterKey) SioOut(SIO_INDEX_PORT, key);
}

VOID SioWriteRegister(UINT8 Register, UINT8 Value) {
  SioOut(SIO_INDEX_PORT, Register);
  SioOut(SIO_DATA_PORT, Value);
}

VOID SioExitConfigMode(VOID) { SioWriteRegister(SIO_REG_CONFIG_CONTROL, 0x02); }

VOID SioDeactivateDevice(UINT8 LogicalDevice) {
  SioEnterConfigMode();
  SioWriteRegister(SIO_REG_LOGICAL_DEVICE, LogicalDevice);
  SioWriteRegister(SIO_REG_ACTIVATE, 0x00);
  SioWriteRegister(SIO_REG_BASE_HIGH, 0x00);
  SioWriteRegister(SIO_REG_BASE_LOW, 0x00);
  SioExitConfigMode();
}

extern "C" EFI_STATUS EFIAPI SioIsaAcpiDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EfiLibInitialize(ImageHandle, SystemTable);
  IsaDevicesReset();
  mSioDriverBinding.Supported = SioDriverBindingSupported;
  mSioDriverBinding.Start = SioDriverBindingStart;
  mSioDriverBinding.Stop = SioDriverBindingStop;
  mSioDriverBinding.Version = 1;
  mSioDriverBinding.ImageHandle = ImageHandle;
  mSioDriverBinding.DriverBindingHandle = ImageHandle;
  EFI_HANDLE handle = ImageHandle;
  EFI_STATUS status =
      gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiDriverBindingProtocolGuid, &mSioDriverBinding, nullptr);

  SioEnterConfigMode();
  for (CONST SIO_REGISTER_PAIR &pair : kSioInitTable) SioWriteRegister(pair.Register, pair.Value);
  SioExitConfigMode();

  // Replayed on resume only: the keyboard controller's self-test.
  UINT8 selfTest = KBC_SELF_TEST;
  S3BootScriptSaveIoWrite(EfiBootScriptWidthUint8, KBC_COMMAND_PORT, 1, &selfTest);

  for (UINT8 device : kLoadDeactivations) SioDeactivateDevice(device);
  return status;
}
