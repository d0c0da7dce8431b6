#include "system/sample_archive.h"

#include <algorithm>
#include <random>
#include <vector>

#include "support/version_file.h"
#include "system/mounts.h"
#include "system/must.h"

namespace zarn::test {

namespace {

constexpr const char kMakeManifest[] = "/usr/lib/zarn-test/make_manifest";

// The same length and seed give the same bytes on every run, and different seeds keep files apart.
// Seed 13 is used twice on purpose, for the archive's "vender" and the unit's "vendor".
std::string Bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// Names are relative to dir, and the files must already be written, since the program runs over
// them inside the appliance.
void Manifest(const Appliance &box, const std::string &dir, const std::vector<std::string> &files)
{
    std::vector<std::string> argv{kMakeManifest, dir};
    argv.insert(argv.end(), files.begin(), files.end());
    Must(box.Run(argv), "sample archive: manifest of " + dir);
}

// Writes files onto a partition of the boot device through a real mount.
void OntoPartition(const Appliance &box, const std::string &device, const std::string &staging)
{
    // Copying "/." takes the contents of the staging directory, hidden files included, and not the
    // directory itself.
    Must(OnPartition(box, device, "cp -a " + staging + "/. ."), "sample archive: fill " + device);
    box.Remove(staging);
}

} // namespace

void InstallStandIns(const Appliance &box)
{
    box.CopyIn(BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
    box.CopyIn(BuiltProgram("platform/sfdisk"), "/sbin/sfdisk");
    box.CopyIn(BuiltProgram("platform/zarn_system_dump"), "/usr/zarn/sbin/zarn_system_dump");
    box.CopyIn(BuiltProgram("tests/system/platform/zarn_make_manifest"), kMakeManifest);
}

std::string ArchiveVersionFile(const SampleArchive &spec, long extract_kb)
{
    return VersionFile::OfArchive()
        .Major(spec.major)
        .Minor(spec.minor)
        .Product(std::to_string(spec.major) + "." + std::to_string(spec.minor))
        .Build(spec.build)
        .Unique(spec.unique)
        .ExtractKb(extract_kb)
        .Text();
}

void WriteArchiveManifest(const Appliance &box, const std::string &dir, const std::vector<std::string> &files)
{
    // In the sed command below, p prints the matching line unchanged before the substitution, so
    // both names carry the same checksum.
    Manifest(box, dir, files);
    // The archive ships "vender" for the boot partition's "vendor": a second
    // line names the file as the boot partition will hold it.
    Must(box.Sh("sed -i '/ vender /{p;s/ vender / vendor /}' '" + dir + "/checksum.zarn'"),
         "sample archive: vendor line");
}

void MakeSampleArchive(Appliance &box, const SampleArchive &spec)
{
    InstallStandIns(box);
    const std::string &d = spec.dir;
    box.MakeDir(d);
    box.CopyIn(BuiltProgram("updater/updater"), d + "/updater");
    box.WriteFile(d + "/zImage", Bytes(spec.kernel_bytes, 1));
    box.WriteFile(d + "/rd.gz", Bytes(spec.ramdisk_bytes, 2));
    // The unit's vendor data does not change with a release: the archive's
    // "vender" and its "vendor" manifest line carry what the unit holds.
    box.WriteFile(d + "/vender", Bytes(512, 13));
    box.WriteFile(d + "/grub_cksum.zarn", "grub checksum " + std::to_string(spec.build) + "\n");
    box.WriteFile(d + "/ZarnBootLoader.efi", Bytes(64 << 10, 4));
    box.WriteFile(d + "/GRUB_VER", "GRUB_VERSION=\"" + std::to_string(spec.grub_version) + "\"\n");
    // These are only names so far: VERSION is written further down, once the extract size is
    // known, but still before the manifest is made.
    std::vector<std::string> files{"zImage", "rd.gz", "vender", "grub_cksum.zarn", "updater", "VERSION",
                                   "ZarnBootLoader.efi", "GRUB_VER"};
    if (spec.bios) {
        box.WriteFile(d + "/bios.ROM", Bytes(spec.bios_bytes, 5));
        files.push_back("bios.ROM");
    }
    long extract_kb = 0;
    if (spec.hda1) {
        // Despite its name the file is a tar packed with xz, at the fastest level. The blob is
        // random and so hardly shrinks, and it differs from run to run.
        Must(box.Sh("set -e; cd '" + d + "'; mkdir -p .root/etc; echo " + std::to_string(spec.build) +
                    " > .root/etc/release; head -c " + std::to_string(spec.system_bytes) +
                    " /dev/urandom > .root/etc/blob; tar -cf - -C .root . | xz -0 -T0 -c > hda1.tgz; rm -rf .root"),
             "sample archive: hda1.tgz");
        // Size in KB plus 64 for the rest, but at least 1024: 8 MiB gives 8192 + 64 = 8256, while
        // 512 KiB gives 576 and is raised to 1024.
        extract_kb = std::max<long>(1024, static_cast<long>(spec.system_bytes / 1024) + 64);
        files.push_back("hda1.tgz");
    }
    box.WriteFile(d + "/VERSION", ArchiveVersionFile(spec, extract_kb));
    WriteArchiveManifest(box, d, files);

    // The boot device holds an older system.
    const std::string old_boot = "/tmp/.sample-boot";
    box.MakeDir(old_boot);
    // Half the size and another seed, so the old kernel and ramdisk can't be mistaken for the
    // archive's.
    box.WriteFile(old_boot + "/zImage", Bytes(spec.kernel_bytes / 2, 11));
    box.WriteFile(old_boot + "/rd.gz", Bytes(spec.ramdisk_bytes / 2, 12));
    box.WriteFile(old_boot + "/vendor", Bytes(512, 13));
    box.WriteFile(old_boot + "/grub_cksum.zarn", "grub checksum old\n");
    Manifest(box, old_boot, {"zImage", "rd.gz", "vendor", "grub_cksum.zarn"});
    OntoPartition(box, "/dev/zarnboot2", old_boot);

    const std::string old_factory = "/tmp/.sample-factory";
    box.MakeDir(old_factory + "/EFI/boot");
    box.WriteFile(old_factory + "/EFI/boot/ZarnBootLoader.efi", Bytes(64 << 10, 14));
    box.WriteFile(old_factory + "/GRUB_VER", "GRUB_VERSION=\"3\"\n");
    // The manifest lies beside the loader and covers it alone; GRUB_VER, at the top of the
    // partition, is not listed.
    Manifest(box, old_factory + "/EFI/boot", {"ZarnBootLoader.efi"});
    OntoPartition(box, "/dev/zarnboot1", old_factory);
}

// The boot device has to be added before the archive is made, because that step also fills its
// first two partitions.
void LayOutUpdatableAppliance(Appliance &box, const SampleArchive &spec)
{
    box.LayOutSystem();
    box.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nos_name=\"NXM\"\nsupportraid=\"yes\"\n");
    box.AddBlockDevice("/dev/md0", 64ull << 20, "ext4");
    box.AddBootDevice(16ull << 20, 48ull << 20);
    box.AddVolume("/volume1", 256ull << 20);
    MakeSampleArchive(box, spec);
}

std::string PartitionListing(const Appliance &box, const std::string &device)
{
    // Sorting makes two listings comparable as plain text, and -r keeps md5sum from running at all
    // when the partition holds no files.
    auto r = OnPartition(box, device, "find . -type f | sort | xargs -r md5sum", true);
    Must(r, "sample archive: listing of " + device);
    return r.out;
}

} // namespace zarn::test
