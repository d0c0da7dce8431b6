/* SioIsaAcpiDxe's private face: the Super I/O set-up recorded for S3, and
 * the ISA ACPI protocol with its device table on the LPC bridge. */
#ifndef SIO_ISA_ACPI_DXE_H
#define SIO_ISA_ACPI_DXE_H

#include "zarnefi/efi_lib.h"
#include "zarnefi/hw_access.h"
#include "zarnefi/protocol_isa.h"
#include "zarnefi/protocol_pci.h"

extern "C" EFI_STATUS EFIAPI SioIsaAcpiDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

/* ---- Super I/O configuration ---- */
#define SIO_INDEX_PORT 0x2E
#define SIO_DATA_PORT 0x2F
#define SIO_REG_CONFIG_CONTROL 0x02
#define SIO_REG_LOGICAL_DEVICE 0x07
#define SIO_REG_ACTIVATE 0x30
#define SIO_REG_BASE_HIGH 0x60
#define SIO_REG_BASE_LOW 0x61
#define SIO_REG_IRQ 0x70
#define SIO_INIT_PAIRS 29
#define KBC_COMMAND_PORT 0x64
#define KBC_SELF_TEST 0xAA

typedef struct {
  UINT8 Register;
  UINT8 Value;
} SIO_REGISTER_PAIR;
extern CONST SIO_REGISTER_PAIR kSioInitTable[SIO_INIT_PAIRS];

VOID SioEnterConfigMode(VOID);
VOID SioExitConfigMode(VOID);
VOID SioWriteRegister(IN UINT8 Register, IN UINT8 Value);
VOID SioDeactivateDevice(IN UINT8 LogicalDevice);

/* ---- ISA devices ---- */
#define ISA_DEVICE_COUNT 5
/* The rows, each laid out as the resource list it stands for, then a row with id 0. */
extern EFI_ISA_ACPI_RESOURCE_LIST mIsaDevices[ISA_DEVICE_COUNT + 1];
extern EFI_ISA_ACPI_PROTOCOL mIsaAcpi;
extern EFI_DRIVER_BINDING_PROTOCOL mSioDriverBinding;

VOID FindIsaDevice(IN EFI_ISA_ACPI_DEVICE_ID *Device, OUT EFI_ISA_ACPI_RESOURCE_LIST **Row,
                   OUT EFI_ISA_ACPI_RESOURCE_LIST **NextRow);
VOID IsaClearResources(IN UINT32 Hid);
/* The table afresh, every device with its resources (once per boot, at load). */
VOID IsaDevicesReset(VOID);

EFI_STATUS EFIAPI SioDriverBindingSupported(IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller,
                                            IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI SioDriverBindingStart(IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller,
                                        IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI SioDriverBindingStop(IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller,
                                       IN UINTN NumberOfChildren, IN EFI_HANDLE *ChildHandleBuffer);

EFI_STATUS EFIAPI IsaAcpiDeviceEnumerate(IN EFI_ISA_ACPI_PROTOCOL *This, OUT EFI_ISA_ACPI_DEVICE_ID **Device);
EFI_STATUS EFIAPI IsaAcpiGetCurResource(IN EFI_ISA_ACPI_PROTOCOL *This, IN EFI_ISA_ACPI_DEVICE_ID *Device,
                                        OUT EFI_ISA_ACPI_RESOURCE_LIST **ResourceList);
EFI_STATUS EFIAPI IsaAcpiInitDevice(IN EFI_ISA_ACPI_PROTOCOL *This, IN EFI_ISA_ACPI_DEVICE_ID *Device);
EFI_STATUS EFIAPI IsaAcpiInterfaceInit(IN EFI_ISA_ACPI_PROTOCOL *This);

#endif
