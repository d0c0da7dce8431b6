// A generated update archive, unpacked into an update directory of an
// appliance, the way the appliance receives one.
#ifndef ZARN_TEST_SAMPLE_ARCHIVE_H
#define ZARN_TEST_SAMPLE_ARCHIVE_H

#include <string>
#include <vector>

#include "system/appliance.h"

namespace zarn::test {

struct SampleArchive {
    std::string dir = "/volume1/upd@te"; // update directory in the appliance
    int major = 6;
    int minor = 2;
    int build = 7400;
    std::string unique = "zarn_x86_64_nxm4"; // matches Appliance::LayOutSystem
    int grub_version = 4;                     // new boot-loader version
    bool bios = true;                         // ship "bios.ROM"
    std::size_t bios_bytes = 256 << 10;
    bool hda1 = true;                         // ship the system archive
    std::size_t kernel_bytes = 1 << 20;
    std::size_t ramdisk_bytes = 2 << 20;
    std::size_t system_bytes = 300000; // payload of the system archive
};

// The appliance's stand-ins for its own tools (cksum, sfdisk, the status
// dump tool) at their appliance paths.
void InstallStandIns(const Appliance &box);

// The archive's "VERSION" for spec (extractsize in KB).
std::string ArchiveVersionFile(const SampleArchive &spec, long extract_kb = 0);

// Writes dir's manifest over files as the build of an archive writes it:
// "vender" gets a second line under the boot partition's name "vendor".
void WriteArchiveManifest(const Appliance &box, const std::string &dir, const std::vector<std::string> &files);

// Writes the archive's files into spec.dir (with the real updater binary)
// and its manifest; the boot partition ("/dev/zarnboot2") gets the files of
// an older system, the factory partition ("/dev/zarnboot1") an older boot
// loader and GRUB_VERSION 3.
void MakeSampleArchive(Appliance &box, const SampleArchive &spec = {});

// A running system (build 7321, RAID system partition "/dev/md0"), its boot
// device, "/volume1" and the sample archive in "/volume1/upd@te".
void LayOutUpdatableAppliance(Appliance &box, const SampleArchive &spec = {});

// The files of a partition (name -> content), for before/after checks.
std::string PartitionListing(const Appliance &box, const std::string &device);

} // namespace zarn::test

#endif
