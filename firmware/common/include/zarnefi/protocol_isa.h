/* The UEFI driver model's EFI_DRIVER_BINDING_PROTOCOL and the Framework
 * EFI_ISA_ACPI_PROTOCOL through which an ISA bus driver learns the ISA
 * devices behind an LPC bridge and their resources. */
#ifndef ZARNEFI_PROTOCOL_ISA_H
#define ZARNEFI_PROTOCOL_ISA_H

#include "zarnefi/efi_tables.h"

/* ---- Driver binding ---- */
typedef struct _EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;
/* A probe that must leave the controller as it found it, since the firmware may call it many times
   and for controllers that the driver then declines. */
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                         IN EFI_HANDLE ControllerHandle,
                                                         IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
/* Runs after Supported has accepted the same controller and remaining path; this is where the
   driver takes the device over. */
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     IN EFI_HANDLE ControllerHandle,
                                                     IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
/* With NumberOfChildren above zero, only the children in ChildHandleBuffer are stopped; a later
   call with zero releases the controller itself, and the buffer is then not used. */
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                    IN EFI_HANDLE ControllerHandle, IN UINTN NumberOfChildren,
                                                    IN EFI_HANDLE *ChildHandleBuffer OPTIONAL);
struct _EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  /* Among drivers that could bind the same controller, the higher Version is tried first. Four
     bytes of padding follow, which puts ImageHandle at offset 32. */
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24, "driver binding");
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48, "driver binding");

/* ---- ISA ACPI ---- */
#define EFI_ISA_ACPI_RESOURCE_END_OF_LIST 0
#define EFI_ISA_ACPI_RESOURCE_IO 1
#define EFI_ISA_ACPI_RESOURCE_MEMORY 2
#define EFI_ISA_ACPI_RESOURCE_DMA 3
#define EFI_ISA_ACPI_RESOURCE_INTERRUPT 4

/* One range with both ends included: the eight ports of a serial port at 0x3F8 are StartRange
   0x3F8 and EndRange 0x3FF. A single interrupt or DMA channel has the same number in both. */
typedef struct {
  UINT32 Type;
  UINT32 Attribute;
  UINT32 StartRange;
  UINT32 EndRange;
} EFI_ISA_ACPI_RESOURCE;
/* HID is a compressed EISA identifier, so PNP0501 is stored as 0x050141D0; UID tells apart two
   devices with the same HID. */
typedef struct {
  UINT32 HID;
  UINT32 UID;
} EFI_ISA_ACPI_DEVICE_ID;
typedef struct {
  EFI_ISA_ACPI_DEVICE_ID Device;
  /* Points to an array that carries no count: walk it until an item whose Type is
     EFI_ISA_ACPI_RESOURCE_END_OF_LIST. A list built without that item would be read past its end. */
  EFI_ISA_ACPI_RESOURCE *ResourceItem;
} EFI_ISA_ACPI_RESOURCE_LIST;
static_assert(sizeof(EFI_ISA_ACPI_RESOURCE) == 16, "ISA ACPI resource");
static_assert(sizeof(EFI_ISA_ACPI_RESOURCE_LIST) == 16, "ISA ACPI resource list");

typedef struct _EFI_ISA_ACPI_PROTOCOL EFI_ISA_ACPI_PROTOCOL;
/* Device is also read on entry: a null *Device asks for the first device, and passing back the
   last result asks for the next, until an error status ends the loop. */
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_DEVICE_ENUMERATE)(IN EFI_ISA_ACPI_PROTOCOL *This,
                                                          OUT EFI_ISA_ACPI_DEVICE_ID **Device);
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_SET_DEVICE_POWER)(IN EFI_ISA_ACPI_PROTOCOL *This,
                                                          IN EFI_ISA_ACPI_DEVICE_ID *Device, IN BOOLEAN OnOff);
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_GET_CUR_RESOURCE)(IN EFI_ISA_ACPI_PROTOCOL *This,
                                                          IN EFI_ISA_ACPI_DEVICE_ID *Device,
                                                          OUT EFI_ISA_ACPI_RESOURCE_LIST **ResourceList);
/* The signature matches that of GetCurResource, so the compiler would not notice the two being
   swapped; this one reports the possible settings, the other the current ones. */
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_GET_POS_RESOURCE)(IN EFI_ISA_ACPI_PROTOCOL *This,
                                                          IN EFI_ISA_ACPI_DEVICE_ID *Device,
                                                          OUT EFI_ISA_ACPI_RESOURCE_LIST **ResourceList);
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_SET_RESOURCE)(IN EFI_ISA_ACPI_PROTOCOL *This,
                                                      IN EFI_ISA_ACPI_DEVICE_ID *Device,
                                                      IN EFI_ISA_ACPI_RESOURCE_LIST *ResourceList);
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_ENABLE_DEVICE)(IN EFI_ISA_ACPI_PROTOCOL *This,
                                                       IN EFI_ISA_ACPI_DEVICE_ID *Device, IN BOOLEAN Enable);
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_INIT_DEVICE)(IN EFI_ISA_ACPI_PROTOCOL *This,
                                                     IN EFI_ISA_ACPI_DEVICE_ID *Device);
typedef EFI_STATUS(EFIAPI *EFI_ISA_ACPI_INTERFACE_INIT)(IN EFI_ISA_ACPI_PROTOCOL *This);
/* Callers reach each function by its slot, so the order of the members is part of the interface
   and must not change. */
struct _EFI_ISA_ACPI_PROTOCOL {
  EFI_ISA_ACPI_DEVICE_ENUMERATE DeviceEnumerate;
  EFI_ISA_ACPI_SET_DEVICE_POWER SetPower;
  EFI_ISA_ACPI_GET_CUR_RESOURCE GetCurResource;
  EFI_ISA_ACPI_GET_POS_RESOURCE GetPosResource;
  EFI_ISA_ACPI_SET_RESOURCE SetResource;
  EFI_ISA_ACPI_ENABLE_DEVICE EnableDevice;
  EFI_ISA_ACPI_INIT_DEVICE InitDevice;
  EFI_ISA_ACPI_INTERFACE_INIT InterfaceInit;
};
static_assert(sizeof(EFI_ISA_ACPI_PROTOCOL) == 64, "ISA ACPI");

extern EFI_GUID gEfiDriverBindingProtocolGuid;
extern EFI_GUID gEfiIsaAcpiProtocolGuid;

#endif
