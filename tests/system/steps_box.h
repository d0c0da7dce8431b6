// An appliance with a boot device, a data volume and an update directory, in
// which test bodies run the updater's boot-file and firmware steps.
#ifndef ZARN_TEST_STEPS_BOX_H
#define ZARN_TEST_STEPS_BOX_H

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/sample_archive.h"
#include "updater_base.h"
#include "updater_bootpatch.h"
#include "zarn/hardware.h"

namespace zarn::test {

// Inside the appliance: the boot-file steps as the flash phase runs them,
// from the update directory, on a working copy of the image table.
struct BootSteps {
    explicit BootSteps(const char *update_dir, bool small_update = false, bool emmc = false)
    {
        if (::chdir(update_dir) != 0) ADD_FAILURE() << "chdir " << update_dir;
        std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", update_dir);
        run.options.small = small_update;
        run.facts.emmc_boot = emmc;
        rows = UPDTImageTableCopy(table);
    }
    int Init() { return ZARNBootInitPatch(table, rows); }
    int Backup() { return UPDTBootBackupPatch(run, table, rows); }
    int Install() { return UPDTBootInstallPatch(run, table, rows, run.options.small); }
    int Restore() { return UPDTBootRestorePatch(run, table, rows); }
    int Verify() { return ZARNBootVerifyPatch(ZARN_BOOT_MOUNT_POINT); }

    UPDTRun run;
    UPDTImageRow table[UPDT_IMAGE_ROWS];
    int rows = 0;
};

// Inside the appliance: the boot-device lock's value as this process sees it.
inline int BootLockValue() { return semctl(semget(ZARN_BOOT_SEM_KEY, 1, 0), 0, GETVAL); }

class StepsBox {
public:
    static constexpr const char *kMakeManifest = "/usr/lib/zarn-test/make_manifest";
    static constexpr const char *kBoardState = "/run/platform/zarnbios/state";
    static constexpr const char *kBoardLog = "/run/platform/zarnbios/log";
    // The library mounts partition 2 as the boot partition.
    static constexpr const char *kBootPartition = "/dev/zarnboot2";
    static constexpr const char *kUpdateDir = "/volume1/upd@te";

    explicit StepsBox(std::uint64_t boot_bytes = 32ull << 20, int build = 7321)
    {
        box.AddBootDevice(32ull << 20, boot_bytes);
        box.AddVolume("/volume1", 64ull << 20);
        box.LayOutSystem(build);
        box.WriteFile("/proc/sys/kernel/zarn_install_flag", "0");
        InstallStandIns(box);
        box.MakeDir("/run/platform/zarnbios");
        box.WriteFile(kBoardState, "");
        box.WriteFile(kBoardLog, "");
        box.MakeDir(kUpdateDir);
    }

    // Files onto the boot partition through a real mount (name -> content).
    void BootFiles(const std::map<std::string, std::string> &files, bool with_manifest = true)
    {
        const std::string staging = "/tmp/.steps-boot";
        box.Remove(staging);
        box.MakeDir(staging);
        std::string names;
        for (auto &[name, content] : files) {
            box.WriteFile(staging + "/" + name, content);
            names += " '" + name + "'";
        }
        if (with_manifest) Must(box.Sh(std::string(kMakeManifest) + " " + staging + names), "manifest of the boot files");
        Must(OnPartition(box, kBootPartition, "cp -a " + staging + "/. .; rm -rf " + staging), "boot files");
    }

    // Files into the update directory and its manifest over `listed`.
    void UpdateFiles(const std::map<std::string, std::string> &files, const std::vector<std::string> &listed)
    {
        for (auto &[name, content] : files) box.WriteFile(std::string(kUpdateDir) + "/" + name, content);
        std::string cmd = std::string(kMakeManifest) + " '" + kUpdateDir + "'";
        for (auto &n : listed) cmd += " '" + n + "'";
        Must(box.Sh(cmd), "manifest of the update directory");
    }

    std::string Listing() const { return PartitionListing(box, kBootPartition); }
    std::string BootFile(const std::string &name) const
    {
        return OnPartition(box, kBootPartition, "cat '" + name + "' 2>/dev/null || echo '<missing>'", true).out;
    }

    // Nothing of the boot device is left mounted.
    ::testing::AssertionResult NothingMounted() const { return zarn::test::NothingMounted(box, {ZARN_BOOT_MOUNT_POINT}); }

    // Runs body inside the appliance.
    void In(const std::function<void()> &body) const { InAppliance(box, body); }

    Appliance box;
};

} // namespace zarn::test

#endif
