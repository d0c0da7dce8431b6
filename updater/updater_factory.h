// The factory partition (partition 1 of the boot device): boot loader, EFI
// startup script and flash-image updater, with their manifests.
#ifndef ZARN_UPDATER_FACTORY_H
#define ZARN_UPDATER_FACTORY_H

#include "updater_base.h"

// Items of the factory partition, as bits of the item update's result.
enum {
    UPDT_FACTORY_LOADER = 1,  // "ZarnBootLoader.efi" into "EFI/boot/"
    UPDT_FACTORY_SCRIPT = 2,  // "startup.nsh"
    UPDT_FACTORY_FLASHER = 4, // "FvUpdateSpi.efi"
};

// The gates, decided from what they read. Loader versions are taken from
// the "GRUB_VERSION" texts: 1 to 99 as given; anything else, or no text
// (nullptr), is unknown: 9999 on the partition (never older), -1 in the
// archive (never newer).
int UPDTFactoryOldLoaderVersion(const char *text);
int UPDTFactoryNewLoaderVersion(const char *text);
// The loader is copied on builds up to 5598, or when the archive's version
// is newer than the partition's (5599 when the archive has no loader).
bool UPDTFactoryLoaderDue(int build, int old_version, int new_version);
// The startup script is copied on builds up to 2215 that the archive
// brings one to.
bool UPDTFactoryScriptDue(int build, bool in_archive);
// The flash-image updater is copied on builds up to 3760, on the boards
// that take it (hw: the hardware version), when the archive brings one.
bool UPDTFactoryFlasherDue(int build, bool in_archive, const char *hw);

// Copies the items that the running system and the archive call for, from
// the run's update directory: the bits of the items
// copied, 0 when nothing was copied or a precondition failed, -1 when a
// manifest step (or the copy of the boot loader) failed.
int UPDTFactoryItemsUpdate(const UPDTRun &run);

// Checks the mounted factory partition against the manifests of the items
// in mask: 0, or -1.
extern "C" int ZARNFactoryVerifyPatch(int mask);

// Item update and verification, up to five attempts: 0, 21, or the last
// negative item result. Sets *group_abort in group mode when a
// verification fails.
int UPDTFactoryUpdate(const UPDTRun &run, int *group_abort);

// Group mode with ".update_zarnboot1": kernel, ramdisk and loader
// configuration onto the factory partition, up to five attempts: 0, or -1
// when every attempt failed.
int UPDTFactoryGroupCopy(const UPDTRun &run);

#endif
