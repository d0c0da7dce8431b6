// Disks for the disk-layer tests, at the edge of the machine only.
//
// SysfsTree lays the kernel's disk files inside an appliance: tmpfs mounts
// over "/sys/block", "/sys/devices", "/sys/class/scsi_host" and
// "/sys/class/net", and in them the real topology with its relative links
// (/sys/block/sda -> ../devices/pci0000:00/.../block/sda), so realpath, ".."
// walks and component stripping behave as on the appliance.
//
// FixtureDisks (inside an InAppliance body) answers the disk layer's ioctl
// seam for device nodes the test names, as the kernel and the disk would:
// HDIO_GET_IDENTITY, HDIO_DRIVE_CMD, SCSI_IOCTL_SEND_COMMAND (the Marvell
// vendor block) and SG_IO (ATA PASS-THROUGH(16) and the SCSI commands), with
// byte-exact pages, and records every command block it was sent. A node it
// does not know gets ENOTTY, so no command ever reaches a real device.
#ifndef ZARN_TEST_DISK_FIXTURE_H
#define ZARN_TEST_DISK_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/must.h"
#include "hw_seams.h"
#include "zarn/smart.h"

namespace zarn::test {

using Page = std::array<std::uint8_t, 512>;
using Bytes = std::vector<std::uint8_t>;

// ---- sysfs ----

// A PCI function's identifier files, and dwords of its configuration space.
struct PciIds {
    std::string vendor{}, device{};                   // "0x111d"
    std::string subsystem_vendor{}, subsystem_device{}; // empty: no file
    std::map<unsigned, std::uint32_t> config{};       // offset -> little-endian dword
};

// The identifiers of the PCIe switch of M.2 adapter card 0 to 3 (cards 0 and
// 1 differ only in bits 7 to 10 of the dword at 0x420).
PciIds M2CardIds(int card);

// The block-device files of one disk (or partition or mapped device).
struct BlockAttrs {
    std::uint64_t sectors = 1953525168; // "size", 512-byte units
    int logical_block_size = 512;
    int rotational = 1;
    std::string dev = "8:0"; // "major:minor"
};

// A disk behind a SCSI host: an ATA port (ata_port > 0) or a SAS/USB host.
struct ScsiDisk {
    std::string name = "sda";
    std::string controller = "pci0000:00/0000:00:17.0"; // below /sys/devices
    int ata_port = 1;     // ata<N> directory and its port_no; 0: no ATA level
    int host = 0;         // host<N>, target<N>:0:0, <N>:0:0:0
    std::string proc_name = "ahci";
    std::string model = "ST4000VN008-2DR166", vendor = "ATA", state = "running";
    BlockAttrs block{};
};

// An NVMe namespace: <controller>/nvme/<ctrl>/<name>.
struct NvmeDisk {
    std::string name = "nvme0n1";
    std::string controller; // the NVMe function below /sys/devices
    std::string ctrl = "nvme0";
    std::string model = "ZNV1000 M.2";
    BlockAttrs block{.sectors = 976773168, .rotational = 0, .dev = "259:0"};
};

class SysfsTree {
public:
    explicit SysfsTree(const Appliance &box) : box_(box) {}

    // The tmpfs mounts, the fixed directories and an empty scsi_host class.
    void Mount() const;

    // Plain pieces, paths below "/sys" given in full.
    void File(const std::string &path, const std::string &content) const;
    void Binary(const std::string &path, const Bytes &content) const;
    // A relative link as the kernel makes it (target relative to the link).
    void Link(const std::string &path, const std::string &target) const;

    // A PCI function at /sys/devices/<path> ("pci0000:00/0000:00:01.0/...").
    void AddPci(const std::string &path, const PciIds &ids) const;
    // A SATA/SAS/USB disk: ata port, host, target, device and block
    // directories, "device" link, model, vendor and state, the host's
    // scsi_host entry with its proc_name and the /sys/block link. The
    // resolved /sys/devices path of the block directory.
    std::string AddScsiDisk(const ScsiDisk &d) const;
    // A disk on ATA port host + 1 of host <host> below controller, with its
    // driver's proc_name.
    std::string AddSata(const std::string &name, int host, const std::string &proc_name = "ahci",
                        const std::string &controller = "pci0000:00/0000:00:17.0") const;
    std::string AddNvmeDisk(const NvmeDisk &d) const;
    // A partition directory below a disk's block directory.
    void AddPartition(const std::string &disk, const std::string &part, const BlockAttrs &attrs) const;
    // A mapped device at /sys/devices/virtual/block/<name> with the slaves
    // (names of /sys/block entries) linked below its "slaves" directory.
    void AddMapped(const std::string &name, const std::string &dev, const std::vector<std::string> &slaves) const;
    // The "zarn_pm_info" of a SCSI host (host directory made when missing).
    void HostInfo(int host, const std::string &text) const;
    // A network interface whose "device" is the PCI function at path.
    void AddNet(const std::string &name, const std::string &pci_path) const;
    // /proc/devices as the body sees it (a bind mount over it).
    void ProcDevices(const std::string &text) const;

private:
    void BlockFiles(const std::string &dir, const BlockAttrs &a) const;
    const Appliance &box_;
};

// ---- pages ----

// IDENTIFY DEVICE data: the text fields as ATA stores them (two characters
// per word, first in the high byte, blank-padded), word 0 (bit 15: packet
// device), with the A5h signature and its checksum in word 255 when signed.
struct IdentifyFields {
    std::string serial = "WD-WCC4E1234567"; // words 10-19
    std::string firmware = "82.00A82";        // words 23-26
    std::string model = "WDC WD40EFRX-68N32N0"; // words 27-46
    std::uint16_t word0 = 0x0040;
    bool signed_page = true;
    std::map<int, std::uint16_t> words{}; // any other word
};
Page IdentifyPage(const IdentifyFields &f);

// A SMART attribute entry: id, flags, current, worst, 6 raw bytes.
struct SmartAttr {
    std::uint8_t id = 0;
    std::uint16_t flags = 0x0032;
    std::uint8_t current = 100, worst = 100;
    std::array<std::uint8_t, 6> raw{};
};
// SMART READ DATA page (revision 0x0010) with the entries in order and the
// page checksum in byte 511.
Page SmartValuesPage(const std::vector<SmartAttr> &attrs);
// SMART READ ATTRIBUTE THRESHOLDS page: (id, threshold) pairs, checksummed.
Page SmartThresholdsPage(const std::vector<std::pair<std::uint8_t, std::uint8_t>> &thresholds);
// Sets byte 511 so that the page's bytes add up to 0 modulo 256.
void SealPage(Page &p);

// Standard INQUIRY data (36 bytes), and the unit serial number VPD page.
Bytes InquiryData(const std::string &vendor, const std::string &product, const std::string &revision);
Bytes SerialVpdPage(const std::string &serial);

// ---- disks behind the ioctl seam ----

// How a fixture disk answers.
struct FixtureDisk {
    // ATA (HDIO_*, the Marvell block, ATA PASS-THROUGH).
    Page identify{};
    bool identity_ioctl = true;  // HDIO_GET_IDENTITY answers (else EINVAL)
    Page smart_values{}, smart_thresholds{}, selftest_log{}, log_directory{};
    std::uint8_t power_mode = 0xff; // CHECK POWER MODE's sector count
    bool ata_reject = false;        // every ATA command ends with the error bit set (ABRT)
    // The format of the sense data that carries ATA PASS-THROUGH's registers
    // back: bridges send descriptor sense with the ATA Status Return
    // descriptor (0x72) or fixed sense with the registers in the
    // information fields (0x70).
    enum class AtaSense { kDescriptor, kFixed } ata_sense = AtaSense::kDescriptor;
    // SCSI.
    Bytes inquiry, serial_vpd;
    std::map<std::uint8_t, Bytes> log_pages;  // LOG SENSE page code -> page
    std::map<std::uint8_t, Bytes> mode_pages; // MODE SENSE page code -> data
    Bytes request_sense;
    std::uint8_t scsi_status = 0;      // status of every SCSI command (2: CHECK CONDITION)
    Bytes sense;                       // sense data returned with a CHECK CONDITION
    std::uint16_t host_status = 0, driver_status = 0;
    // Every request fails at once with this errno (0: none).
    int fail_errno = 0;
    // The next this many requests fail with EIO.
    int fail_next = 0;
};

// One request as it reached the seam.
struct SentCommand {
    std::string node;        // the descriptor's path ("/dev/sda")
    unsigned long request;   // HDIO_DRIVE_CMD, SG_IO, ...
    Bytes block{};           // HDIO_DRIVE_CMD: the 4 header bytes; SCSI_IOCTL_SEND_COMMAND:
                             // the 12-byte vendor block; SG_IO: the CDB (cmd_len bytes)
    bool no_argument = false;     // the request came without an argument
    unsigned in_len = 0, out_len = 0; // SCSI_IOCTL_SEND_COMMAND lengths
    int dxfer_direction = 0;      // SG_IO
    unsigned dxfer_len = 0, mx_sb_len = 0, timeout = 0;
    char interface_id = 0;
    Bytes data_out{};             // bytes sent to the disk (MODE SELECT)
};

// Serves the seam while it lives (one per body; not thread-safe).
class FixtureDisks {
public:
    FixtureDisks();
    ~FixtureDisks();
    FixtureDisks(const FixtureDisks &) = delete;
    FixtureDisks &operator=(const FixtureDisks &) = delete;

    // A disk at node; the node is made as an empty file when missing.
    FixtureDisk &Add(const std::string &node);
    FixtureDisk &operator[](const std::string &node) { return disks_.at(node); }
    const std::vector<SentCommand> &Sent() const { return sent_; }
    void ClearSent() { sent_.clear(); }

private:
    static int Serve(int fd, unsigned long request, void *arg);
    int Answer(const std::string &node, unsigned long request, void *arg);
    std::map<std::string, FixtureDisk> disks_;
    std::vector<SentCommand> sent_;
    zarn::hw::IoctlFn previous_ = nullptr;
};

// An appliance with the sysfs mounts and the board stand-in, for disk tests.
class DiskBoxTest : public ::testing::Test {
protected:
    void SetUp() override;
    // zarninfo.conf keys over the system's defaults.
    void Info(const std::string &lines) const;

    Appliance box;
    SysfsTree sysfs{box};
};

} // namespace zarn::test

#endif
