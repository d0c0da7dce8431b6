/*
 * Builds the two halves of a fake disk appliance: a sysfs tree of plain files and relative links
 * on tmpfs, and disks that answer ioctls from memory. The tree is mounted first, then filled with
 * PCI devices, disks, partitions and network ports, where partitions and mapped devices find their
 * disk through its link in /sys/block. While a FixtureDisks object lives, disk ioctls come to its
 * static handler, which turns the descriptor back into a node path and looks up the disk. Three
 * ioctl routes share one ATA command table, and SG_IO also reaches a SCSI one. Requests are
 * recorded whether they succeed or fail, so a test can check what was sent.
 */
#include "system/disk_fixture.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zarn::test {

namespace {

constexpr const char *kSys = "/sys/";
constexpr const char *kDevices = "/sys/devices/";

// "/sys/devices/a/b" -> "a/b"
std::string BelowDevices(const std::string &path)
{
    // The search from position 0 makes this a prefix test. The prefix ends in a slash, so what is
    // returned has no leading slash and can be put straight after "../devices/".
    if (path.rfind(kDevices, 0) != 0) throw std::logic_error("not below /sys/devices: " + path);
    return path.substr(std::strlen(kDevices));
}

std::string Parent(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string Base(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The host path of an appliance path whose last component is not followed.
std::string NoFollow(const Appliance &box, const std::string &path) { return box.Path(Parent(path)) + "/" + Base(path); }

// The target of a link in the appliance.
std::string LinkTarget(const Appliance &box, const std::string &path)
{
    // readlink does not end its result with a zero byte, so the string is built from the returned
    // length. An empty result counts as a missing link.
    char target[4096] = {};
    const ssize_t n = ::readlink(NoFollow(box, path).c_str(), target, sizeof target - 1);
    if (n <= 0) throw std::runtime_error("no link " + path);
    return std::string(target, static_cast<size_t>(n));
}

} // namespace

// ---- sysfs ----

void SysfsTree::Mount() const
{
    // Each directory must exist before it can be a mount point. A tmpfs hides whatever lay below
    // it, so this has to run before anything else is put into the tree.
    for (const char *dir : {"/sys/block", "/sys/devices", "/sys/class/scsi_host", "/sys/class/net"}) {
        box_.MakeDir(dir);
        Must(box_.Sh(std::string("mount -t tmpfs -o mode=0755 fixture ") + dir), std::string("tmpfs on ") + dir);
    }
    // This comes after the loop, because a directory made earlier would be covered by the tmpfs on
    // /sys/devices.
    box_.MakeDir("/sys/devices/virtual/block");
}

// Parents are made on the way, so callers can write attributes in any order without creating
// directories first.
void SysfsTree::File(const std::string &path, const std::string &content) const
{
    box_.MakeDir(Parent(path));
    box_.WriteFile(path, content);
}

void SysfsTree::Binary(const std::string &path, const Bytes &content) const
{
    File(path, std::string(content.begin(), content.end()));
}

void SysfsTree::Link(const std::string &path, const std::string &target) const
{
    // Only the parent is resolved. The last component stays as it is, so an existing link is
    // replaced and not followed to its target. The target text is stored unchecked and may point
    // to something that is added later.
    box_.MakeDir(Parent(path));
    const std::string host = NoFollow(box_, path);
    ::unlink(host.c_str());
    if (::symlink(target.c_str(), host.c_str()) != 0)
        throw std::runtime_error("symlink " + path + " -> " + target + ": " + std::strerror(errno));
}

void SysfsTree::AddPci(const std::string &path, const PciIds &ids) const
{
    const std::string dir = kDevices + path;
    File(dir + "/vendor", ids.vendor + "\n");
    File(dir + "/device", ids.device + "\n");
    if (!ids.subsystem_vendor.empty()) File(dir + "/subsystem_vendor", ids.subsystem_vendor + "\n");
    if (!ids.subsystem_device.empty()) File(dir + "/subsystem_device", ids.subsystem_device + "\n");
    // The config space is little-endian: vendor 0x111d and device 0x806e give the word 0x806e111d,
    // stored as 1d 11 6e 80. The extra words are written afterwards and can therefore override the
    // ids. An offset that runs past 4096 bytes throws through at().
    Bytes config(4096, 0);
    auto put = [&](unsigned off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) config.at(off + i) = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const auto lo = [](const std::string &hex) { return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)); };
    if (!ids.vendor.empty() && !ids.device.empty()) put(0, lo(ids.vendor) | lo(ids.device) << 16);
    for (const auto &[off, v] : ids.config) put(off, v);
    Binary(dir + "/config", config);
}

// Cards 0 and 1 have the same ids and differ only in the config word at 0x420, which is 0 or 0x80,
// so telling them apart takes the config file and not just the id files. Cards 2 and 3 differ in
// their last id.
PciIds M2CardIds(int card)
{
    switch (card) {
    case 0: return {.vendor = "0x111d", .device = "0x806e", .config = {{0x420, 0u << 7}}};
    case 1: return {.vendor = "0x111d", .device = "0x806e", .config = {{0x420, 1u << 7}}};
    case 2: return {"0x1b21", "0x2824", "0x7053", "0x2002", {}};
    case 3: return {"0x1b21", "0x2824", "0x7053", "0x3001", {}};
    default: throw std::logic_error("no card " + std::to_string(card));
    }
}

void SysfsTree::BlockFiles(const std::string &dir, const BlockAttrs &a) const
{
    File(dir + "/size", std::to_string(a.sectors) + "\n");
    File(dir + "/dev", a.dev + "\n");
    File(dir + "/queue/logical_block_size", std::to_string(a.logical_block_size) + "\n");
    File(dir + "/queue/rotational", std::to_string(a.rotational) + "\n");
}

// Returns the appliance path of the block directory. Host 1 with ATA port 2 and name sdb gives
// <controller>/ata2/host1/target1:0:0/1:0:0:0/block/sdb; with port 0 the ata2 level is left out.
// The address after the host number is fixed at 0:0:0, so each disk needs a host of its own.
std::string SysfsTree::AddScsiDisk(const ScsiDisk &d) const
{
    const std::string h = std::to_string(d.host);
    std::string host_dir = kDevices + d.controller;
    if (d.ata_port > 0) {
        const std::string ata = "ata" + std::to_string(d.ata_port);
        host_dir += "/" + ata;
        File(host_dir + "/ata_port/" + ata + "/port_no", std::to_string(d.ata_port) + "\n");
    }
    host_dir += "/host" + h;
    const std::string scsi_host = host_dir + "/scsi_host/host" + h;
    File(scsi_host + "/proc_name", d.proc_name + "\n");
    // HostInfo may already have made a real directory here. Link could not unlink a directory, and
    // its symlink call would then throw.
    if (!box_.Exists("/sys/class/scsi_host/host" + h))
        Link("/sys/class/scsi_host/host" + h, "../../devices/" + BelowDevices(scsi_host));
    const std::string lun = h + ":0:0:0";
    const std::string dev_dir = host_dir + "/target" + h + ":0:0/" + lun;
    File(dev_dir + "/model", d.model + "\n");
    File(dev_dir + "/vendor", d.vendor + "\n");
    File(dev_dir + "/state", d.state + "\n");
    const std::string block = dev_dir + "/block/" + d.name;
    BlockFiles(block, d.block);
    // Relative to block/<name>, the three steps up lead past the block and device directories to
    // the target directory, from where the name leads back down to the device.
    Link(block + "/device", "../../../" + lun);
    Link("/sys/block/" + d.name, "../devices/" + BelowDevices(block));
    return block;
}

std::string SysfsTree::AddSata(const std::string &name, int host, const std::string &proc_name,
                               const std::string &controller) const
{
    ScsiDisk d;
    d.name = name;
    d.host = host;
    // ATA ports count from 1 and hosts from 0, so host 0 sits on ata1. The port is then above zero
    // and AddScsiDisk adds the ata level.
    d.ata_port = host + 1;
    d.proc_name = proc_name;
    d.controller = controller;
    return AddScsiDisk(d);
}

std::string SysfsTree::AddNvmeDisk(const NvmeDisk &d) const
{
    const std::string ctrl = kDevices + d.controller + "/nvme/" + d.ctrl;
    File(ctrl + "/model", d.model + "\n");
    File(ctrl + "/state", "live\n");
    const std::string block = ctrl + "/" + d.name;
    BlockFiles(block, d.block);
    Link(block + "/device", "../../" + d.ctrl);
    Link("/sys/block/" + d.name, "../devices/" + BelowDevices(block));
    return block;
}

// The disk must have been added before, since its real directory is read from its link:
// "../devices/x/block/sdb" loses "../" and becomes /sys/devices/x/block/sdb/<part>. The partition
// gets no link of its own in /sys/block.
void SysfsTree::AddPartition(const std::string &disk, const std::string &part, const BlockAttrs &attrs) const
{
    const std::string t = LinkTarget(box_, "/sys/block/" + disk); // "../devices/..."
    if (t.rfind("../", 0) != 0) throw std::runtime_error("unexpected link " + t);
    BlockFiles(kSys + t.substr(3) + "/" + part, attrs);
}

void SysfsTree::AddMapped(const std::string &name, const std::string &dev, const std::vector<std::string> &slaves) const
{
    const std::string dir = std::string(kDevices) + "virtual/block/" + name;
    BlockFiles(dir, BlockAttrs{.rotational = 0, .dev = dev});
    box_.MakeDir(dir + "/slaves");
    for (const auto &s : slaves) {
        const std::string t = LinkTarget(box_, "/sys/block/" + s); // "../devices/..."
        // From slaves/ four steps up pass the device name, block and virtual and end in
        // /sys/devices, to which the rest of the slave's own link is added. Each slave therefore
        // needs an entry in /sys/block first.
        Link(dir + "/slaves/" + s, "../../../../" + t.substr(std::strlen("../devices/")));
    }
    Link("/sys/block/" + name, "../devices/virtual/block/" + name);
}

// Works before or after AddScsiDisk for the same host: without an entry a plain directory is made,
// otherwise the file is written through the existing one.
void SysfsTree::HostInfo(int host, const std::string &text) const
{
    const std::string dir = "/sys/class/scsi_host/host" + std::to_string(host);
    if (!box_.Exists(dir)) box_.MakeDir(dir);
    box_.WriteFile(dir + "/zarn_pm_info", text);
}

void SysfsTree::AddNet(const std::string &name, const std::string &pci_path) const
{
    const std::string dir = kDevices + pci_path + "/net/" + name;
    File(dir + "/address", "00:11:32:00:00:01\n");
    Link(dir + "/device", "../../../" + pci_path.substr(pci_path.rfind('/') + 1));
    Link("/sys/class/net/" + name, "../../devices/" + pci_path + "/net/" + name);
}

void SysfsTree::ProcDevices(const std::string &text) const
{
    box_.MakeDir("/run/platform/disk");
    box_.WriteFile("/run/platform/disk/devices", text);
    // A file in /proc cannot be replaced by writing to it, so an ordinary file is mounted over it.
    Must(box_.Sh("mount --bind /run/platform/disk/devices /proc/devices"), "bind over /proc/devices");
}

// ---- pages ----

void SealPage(Page &p)
{
    // The last byte makes all 512 bytes add up to 0 modulo 256. A sum of 300 leaves 44, so the
    // byte is 212; a remainder of 0 gives 256, which the cast turns into 0. Any change to the page
    // after this breaks the checksum.
    unsigned sum = 0;
    for (int i = 0; i < 511; ++i) sum += p[i];
    p[511] = static_cast<std::uint8_t>(256 - sum % 256);
}

namespace {

void PutWord(Page &p, int word, std::uint16_t v)
{
    p[2 * word] = static_cast<std::uint8_t>(v);
    p[2 * word + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Two characters per word, the first in the high byte, blank-padded.
void PutText(Page &p, int first_word, int words, const std::string &text)
{
    std::string t = text;
    // The resize both pads short text and cuts long text, so a field cannot run into the next one.
    // Since words are stored low byte first, "AB" ends up in the page as "BA".
    t.resize(static_cast<size_t>(2 * words), ' ');
    for (int i = 0; i < words; ++i)
        PutWord(p, first_word + i,
                static_cast<std::uint16_t>(static_cast<std::uint8_t>(t[2 * i]) << 8 | static_cast<std::uint8_t>(t[2 * i + 1])));
}

} // namespace

Page IdentifyPage(const IdentifyFields &f)
{
    Page p{};
    PutWord(p, 0, f.word0);
    PutText(p, 10, 10, f.serial);
    PutText(p, 23, 4, f.firmware);
    PutText(p, 27, 20, f.model);
    // Explicit words come after the named fields so that a test can override any of them. They
    // come before the seal, which has to cover them.
    for (const auto &[w, v] : f.words) PutWord(p, w, v);
    if (f.signed_page) {
        // The signature byte is part of the checksum and must be in place before the page is
        // sealed.
        p[510] = 0xA5;
        SealPage(p);
    }
    return p;
}

Page SmartValuesPage(const std::vector<SmartAttr> &attrs)
{
    Page p{};
    p[0] = 0x10;
    size_t off = 2;
    for (const auto &a : attrs) {
        // The table holds 30 entries of 12 bytes from offset 2 and ends at 362. The 30th starts at
        // 350 and just fits; further attributes are dropped silently.
        if (off + 12 > 2 + 30 * 12) break;
        p[off] = a.id;
        p[off + 1] = static_cast<std::uint8_t>(a.flags);
        p[off + 2] = static_cast<std::uint8_t>(a.flags >> 8);
        p[off + 3] = a.current;
        p[off + 4] = a.worst;
        std::copy(a.raw.begin(), a.raw.end(), p.begin() + static_cast<long>(off) + 5);
        off += 12;
    }
    SealPage(p);
    return p;
}

// Uses the same 12-byte slots and the same limit of 30 as SmartValuesPage, but fills just the id
// and the threshold and leaves the rest zero.
Page SmartThresholdsPage(const std::vector<std::pair<std::uint8_t, std::uint8_t>> &thresholds)
{
    Page p{};
    p[0] = 0x10;
    size_t off = 2;
    for (const auto &[id, thr] : thresholds) {
        if (off + 12 > 2 + 30 * 12) break;
        p[off] = id;
        p[off + 1] = thr;
        off += 12;
    }
    SealPage(p);
    return p;
}

Bytes InquiryData(const std::string &vendor, const std::string &product, const std::string &revision)
{
    Bytes b(36, 0);
    b[2] = 0x06;
    b[3] = 0x02;
    // The additional length counts the bytes after this one: 36 - 5 = 31.
    b[4] = 31;
    auto put = [&](size_t at, size_t n, std::string s) {
        s.resize(n, ' ');
        std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at));
    };
    put(8, 8, vendor);
    put(16, 16, product);
    put(32, 4, revision);
    return b;
}

Bytes SerialVpdPage(const std::string &serial)
{
    // Four header bytes, then the serial. Its length has one byte in the header, so it must stay
    // at or below 255. An empty serial still gives a page of four bytes, which SgScsi answers,
    // unlike an empty Bytes.
    Bytes b(4 + serial.size(), 0);
    b[1] = 0x80;
    b[3] = static_cast<std::uint8_t>(serial.size());
    std::memcpy(b.data() + 4, serial.data(), serial.size());
    return b;
}

// ---- disks behind the seam ----

namespace {

// The ioctl seam takes a plain function without a context argument, so Serve finds its object
// through this pointer.
FixtureDisks *gActive = nullptr;

// What an ATA command did: its data, the returned sector count, or the
// error bit (ABRT) when the disk refused it.
struct AtaResult {
    bool ok = true;
    std::uint8_t count = 0;
    // Points into the disk's own pages, so callers copy from it at once. Null means that the
    // command succeeded without data.
    const Page *data = nullptr;
};

// The common ATA command table behind HDIO_DRIVE_CMD, SCSI_IOCTL_SEND_COMMAND and ATA
// pass-through. Each caller picks the registers from its own block layout and reports the result
// in its own form. Unless a command sets it, the returned sector count is the one sent.
AtaResult RunAta(const FixtureDisk &d, std::uint8_t cmd, std::uint8_t feature, std::uint8_t count, std::uint8_t lba_low)
{
    AtaResult r;
    r.count = count;
    if (d.ata_reject) return {.ok = false};
    // Byte 1 is the high byte of identify word 0, whose top bit marks a packet device. Such a
    // device refuses 0xEC and answers 0xA1, and a plain disk does the reverse, so changing word0
    // in the identify page switches both.
    const bool packet = (d.identify[1] & 0x80) != 0;
    switch (cmd) {
    case 0xB0:
        switch (feature) {
        case 0xD8: return r;
        case 0xD0: r.data = &d.smart_values; return r;
        case 0xD1: r.data = &d.smart_thresholds; return r;
        case 0xD5:
            if (lba_low == 6) r.data = &d.selftest_log;
            else if (lba_low == 0) r.data = &d.log_directory;
            else return {.ok = false};
            return r;
        default: return {.ok = false};
        }
    case 0xEC:
        if (packet) return {.ok = false};
        r.data = &d.identify;
        return r;
    case 0xA1:
        if (!packet) return {.ok = false};
        r.data = &d.identify;
        return r;
    // The answer to this command is the count register itself, so here the count sent is replaced
    // by the disk's power mode.
    case 0xE5: r.count = d.power_mode; return r;
    case 0xE0:
    case 0xE3: return r;
    default: return {.ok = false};
    }
}

Bytes FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    Bytes s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    // Additional length after the 8-byte header: 18 - 8 = 10.
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Descriptor sense with the ATA Status Return descriptor (SAT).
Bytes AtaReturnSense(std::uint8_t key, std::uint8_t ascq, std::uint8_t error, std::uint8_t count, std::uint8_t status)
{
    Bytes s(22, 0);
    s[0] = 0x72;
    s[1] = key;
    s[2] = 0x00;
    s[3] = ascq;
    // The length after the 8-byte header is 14: two bytes of descriptor type and length, then the
    // 12 (0x0c) bytes that the descriptor announces.
    s[7] = 14;
    s[8] = 0x09;
    s[9] = 0x0c;
    s[11] = error;
    s[13] = count;
    s[21] = status;
    return s;
}

// Fixed sense with the ATA registers (SAT): ERROR, STATUS, DEVICE and
// COUNT(7:0) in the information bytes 3 to 6, LBA(7:0) to LBA(23:16) in the
// command-specific bytes 9 to 11, ASC/ASCQ after them.
Bytes FixedAtaReturnSense(std::uint8_t key, std::uint8_t ascq, std::uint8_t error, std::uint8_t count,
                          std::uint8_t status)
{
    Bytes s = FixedSense(key, 0x00, ascq);
    s[3] = error;
    s[4] = status;
    s[6] = count;
    return s;
}

Bytes RegistersSense(const FixtureDisk &d, std::uint8_t key, std::uint8_t ascq, std::uint8_t error, std::uint8_t count,
                     std::uint8_t status)
{
    return d.ata_sense == FixtureDisk::AtaSense::kFixed ? FixedAtaReturnSense(key, ascq, error, count, status)
                                                        : AtaReturnSense(key, ascq, error, count, status);
}

void PutSense(sg_io_hdr_t *h, const Bytes &sense)
{
    // Sense data is cut to the caller's buffer, and the length written tells the caller how much
    // of it is valid.
    const size_t n = std::min<size_t>(sense.size(), h->mx_sb_len);
    if (h->sbp && n) std::memcpy(h->sbp, sense.data(), n);
    h->sb_len_wr = static_cast<unsigned char>(n);
}

void CheckCondition(sg_io_hdr_t *h, const Bytes &sense)
{
    h->status = 0x02;
    // The masked status is the SCSI status shifted right by one, so 0x02 becomes 0x01. The driver
    // status says that sense data is present.
    h->masked_status = 0x01;
    h->driver_status = 0x08;
    PutSense(h, sense);
}

// Data to the caller: at most what it asked and what the disk has.
void DataIn(sg_io_hdr_t *h, const std::uint8_t *data, size_t size, size_t alloc)
{
    // For example, 36 bytes of inquiry data with an allocation length and a buffer of 96 copy 36
    // bytes and leave a residual of 60.
    const size_t n = std::min({size, alloc, static_cast<size_t>(h->dxfer_len)});
    if (h->dxferp && n) std::memcpy(h->dxferp, data, n);
    h->resid = static_cast<int>(h->dxfer_len - n);
}

int SgAta(const FixtureDisk &d, sg_io_hdr_t *h, const std::uint8_t *cdb)
{
    const bool ck_cond = (cdb[2] & 0x20) != 0;
    // The 16-byte pass-through block carries the command in byte 14, the feature in 4, the count
    // in 6 and the low LBA byte in 8.
    const AtaResult r = RunAta(d, cdb[14], cdb[4], cdb[6], cdb[8]);
    if (!r.ok) {
        CheckCondition(h, RegistersSense(d, 0x0b, 0x00, 0x04, 0, 0x51));
        return 0;
    }
    if (r.data) DataIn(h, r.data->data(), r.data->size(), 512);
    else h->resid = static_cast<int>(h->dxfer_len);
    // With the check-condition bit set, even a successful command ends in CHECK CONDITION, because
    // the registers travel in the sense data. Callers must then judge by the ATA status 0x50, not
    // by the SCSI status. Without the bit, a count such as the power mode is not returned at all.
    if (ck_cond) CheckCondition(h, RegistersSense(d, 0x01, 0x1d, 0x00, r.count, 0x50));
    return 0;
}

int SgScsi(const FixtureDisk &d, sg_io_hdr_t *h, const std::uint8_t *cdb, SentCommand &sent)
{
    // Set first, so that a disk can report a transport error next to its data. CheckCondition
    // later overwrites the driver status, but not the host status.
    h->host_status = d.host_status;
    h->driver_status = d.driver_status;
    // A configured status beats every command: nothing is looked up and the whole transfer is left
    // as residual.
    if (d.scsi_status) {
        h->status = d.scsi_status;
        h->masked_status = static_cast<unsigned char>(d.scsi_status >> 1);
        PutSense(h, d.sense);
        h->resid = static_cast<int>(h->dxfer_len);
        return 0;
    }
    const auto illegal = [&] {
        CheckCondition(h, FixedSense(0x05, 0x24, 0x00));
        h->resid = static_cast<int>(h->dxfer_len);
        return 0;
    };
    const auto page = [&](const Bytes &b, size_t alloc) {
        // An empty page means that the disk does not support it, so a test gets the
        // illegal-request answer by leaving the field empty.
        if (b.empty()) return illegal();
        DataIn(h, b.data(), b.size(), alloc);
        return 0;
    };
    switch (cdb[0]) {
    case 0x12: // INQUIRY
        if (cdb[1] & 1) return cdb[2] == 0x80 ? page(d.serial_vpd, cdb[4]) : illegal();
        return page(d.inquiry, cdb[4]);
    case 0x4D: { // LOG SENSE
        // The low six bits are the page code. The upper two choose the kind of values, so current
        // and default values, for instance, get the same page here.
        auto it = d.log_pages.find(cdb[2] & 0x3f);
        return it == d.log_pages.end() ? illegal() : page(it->second, static_cast<size_t>(cdb[7] << 8 | cdb[8]));
    }
    case 0x1A: { // MODE SENSE(6)
        auto it = d.mode_pages.find(cdb[2] & 0x3f);
        return it == d.mode_pages.end() ? illegal() : page(it->second, cdb[4]);
    }
    case 0x03: return page(d.request_sense, cdb[4]);
    case 0x15: // MODE SELECT(6)
        // The parameter list lives in the caller's buffer and may be gone after the call, so a
        // copy goes into the record.
        if (h->dxferp && h->dxfer_len)
            sent.data_out.assign(static_cast<std::uint8_t *>(h->dxferp),
                                 static_cast<std::uint8_t *>(h->dxferp) + h->dxfer_len);
        h->resid = 0;
        return 0;
    case 0x1B: case 0x35: case 0x00: h->resid = static_cast<int>(h->dxfer_len); return 0;
    default: return illegal();
    }
}

} // namespace

FixtureDisks::FixtureDisks()
{
    // Throwing here leaves the running object and its handler untouched, since nothing has been
    // changed yet and no destructor runs for this one.
    if (gActive) throw std::logic_error("one FixtureDisks at a time");
    gActive = this;
    previous_ = zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Disk, &FixtureDisks::Serve);
}

FixtureDisks::~FixtureDisks()
{
    // The earlier handler goes back before the pointer is cleared, so the seam does not lead to
    // Serve without an object behind it.
    zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Disk, previous_);
    gActive = nullptr;
}

// The node is an ordinary file when no such path exists; it just has to open, as the ioctls never
// reach the kernel. The name must be the path that /proc/self/fd shows, so a symbolic link would
// not be found again. Adding a node twice returns the same disk.
FixtureDisk &FixtureDisks::Add(const std::string &node)
{
    if (::access(node.c_str(), F_OK) != 0) {
        const int fd = ::open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0660);
        if (fd < 0) throw std::runtime_error("cannot make " + node + ": " + std::strerror(errno));
        ::close(fd);
    }
    return disks_[node];
}

int FixtureDisks::Serve(int fd, unsigned long request, void *arg)
{
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (!gActive || n <= 0) {
        errno = EBADF;
        return -1;
    }
    return gActive->Answer(std::string(path, static_cast<size_t>(n)), request, arg);
}

int FixtureDisks::Answer(const std::string &node, unsigned long request, void *arg)
{
    SentCommand sent{.node = node, .request = request, .no_argument = arg == nullptr};
    auto it = disks_.find(node);
    // Records the request before failing. errno is set after the push, which might change it. The
    // record is moved away, so callers have to return at once.
    auto fail = [&](int e) {
        sent_.push_back(std::move(sent));
        errno = e;
        return -1;
    };
    // Copied before the command runs, because the answer overwrites the first three of these
    // bytes.
    if (request == HDIO_DRIVE_CMD && arg) sent.block.assign(static_cast<std::uint8_t *>(arg), static_cast<std::uint8_t *>(arg) + 4);
    if (request == SCSI_IOCTL_SEND_COMMAND && arg) {
        const auto *p = static_cast<const std::uint8_t *>(arg);
        std::memcpy(&sent.in_len, p, 4);
        std::memcpy(&sent.out_len, p + 4, 4);
        sent.block.assign(p + 8, p + 8 + 12);
    }
    auto *h = static_cast<sg_io_hdr_t *>(arg);
    if (request == SG_IO && h) {
        sent.interface_id = static_cast<char>(h->interface_id);
        sent.dxfer_direction = h->dxfer_direction;
        sent.dxfer_len = h->dxfer_len;
        sent.mx_sb_len = h->mx_sb_len;
        sent.timeout = h->timeout;
        if (h->cmdp) sent.block.assign(h->cmdp, h->cmdp + h->cmd_len);
    }
    if (it == disks_.end()) return fail(ENOTTY);
    FixtureDisk &d = it->second;
    // A fixed error comes first and does not use up the counter. With fail_next at 2, two requests
    // fail with EIO and the third is answered.
    if (d.fail_errno) return fail(d.fail_errno);
    if (d.fail_next > 0) {
        --d.fail_next;
        return fail(EIO);
    }

    switch (request) {
    case HDIO_GET_IDENTITY:
        if (!arg || !d.identity_ioctl) return fail(EINVAL);
        std::memcpy(arg, d.identify.data(), 512);
        break;
    case HDIO_DRIVE_CMD: {
        if (!arg) return fail(EINVAL);
        auto *args = static_cast<std::uint8_t *>(arg);
        // The block holds command, low LBA byte, feature and count in that order, whereas RunAta
        // takes the feature second.
        const AtaResult r = RunAta(d, args[0], args[2], args[3], args[1]);
        if (!r.ok) {
            args[0] = 0x51;
            args[1] = 0x04;
            return fail(EIO);
        }
        // A full sector follows the four register bytes whatever the count was, so the caller's
        // buffer needs 4 + 512 = 516 bytes for a data command.
        if (r.data) std::memcpy(args + 4, r.data->data(), 512);
        args[0] = 0x50;
        args[1] = 0;
        args[2] = r.count;
        break;
    }
    case SCSI_IOCTL_SEND_COMMAND: {
        if (!arg) return fail(EINVAL);
        // Two 4-byte lengths stand before the command block.
        auto *data = static_cast<std::uint8_t *>(arg) + 8;
        if (data[0] != 0x0C || data[4] != 6) return fail(EINVAL);
        const AtaResult r = RunAta(d, data[6], data[8], data[9], data[7]);
        if (!r.ok) return fail(EIO);
        // The vendor driver hands the sector back from the position of the
        // block's byte 6; a non-data command its sector count there.
        if (r.data) std::memcpy(data + 6, r.data->data(), std::min<unsigned>(512, sent.out_len > 6 ? sent.out_len - 6 : 0));
        else data[6] = r.count;
        break;
    }
    case SG_IO: {
        if (!h) return fail(EINVAL);
        if (h->interface_id != 'S' || !h->cmdp || h->cmd_len == 0) return fail(EINVAL);
        // The header may be reused from an earlier call, so its result fields are cleared before
        // the disk fills them.
        h->status = h->masked_status = 0;
        h->host_status = h->driver_status = 0;
        h->sb_len_wr = 0;
        h->resid = 0;
        // Pass-through needs both the opcode and 16 bytes; anything else goes to the SCSI table. A
        // refused command still makes the ioctl return 0, with the failure in the header. The ATA
        // route does not look at the disk's configured SCSI, host or driver status.
        const int rc = (h->cmdp[0] == 0x85 && h->cmd_len == 16) ? SgAta(d, h, h->cmdp) : SgScsi(d, h, h->cmdp, sent);
        if (rc != 0) return fail(EIO);
        break;
    }
    default: return fail(ENOTTY);
    }
    // Pushed after the command has run, so the record includes the data that MODE SELECT took in.
    sent_.push_back(std::move(sent));
    return 0;
}

// ---- the appliance ----

void DiskBoxTest::SetUp()
{
    // The system is laid out first and the sysfs mounts come last. A derived fixture has to call
    // this before it adds disks, or the mounts would hide them.
    box.LayOutSystem();
    box.MakeDir("/run/platform/zarnbios");
    box.WriteFile("/run/platform/zarnbios/state", "ebox=0\n");
    sysfs.Mount();
}

void DiskBoxTest::Info(const std::string &lines) const
{
    // Appends to the file, so each line needs its own newline. A key that is already there is not
    // replaced but gets a second line.
    box.WriteFile("/etc.defaults/zarninfo.conf", box.ReadFile("/etc.defaults/zarninfo.conf") + lines);
}

} // namespace zarn::test
