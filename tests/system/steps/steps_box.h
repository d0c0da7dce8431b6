// An appliance with a boot device, a data volume and an update directory, on
// which updater steps run one by one through the updater_steps program.
#ifndef ZARN_TEST_STEPS_BOX_H
#define ZARN_TEST_STEPS_BOX_H

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/sample_archive.h"

namespace zarn::test {

// Builds an appliance, fills its boot partition and update directory, runs updater steps in it and
// reads back what they left. BootFiles and UpdateFiles set the scene, Steps runs the steps as a
// separate program, and Listing, BootFile and NothingMounted look at the outcome. The constructor
// has laid out the whole system by then, so tests need only add what differs.
class StepsBox {
public:
    static constexpr const char *kSteps = "/usr/lib/zarn-test/updater_steps";
    static constexpr const char *kMakeManifest = "/usr/lib/zarn-test/make_manifest";
    static constexpr const char *kStandin = "/usr/lib/zarnbios_standin.so";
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
        box.CopyIn(BuiltProgram("steps/updater_steps"), kSteps);
        box.CopyIn(BuiltProgram("platform/zarnbios_standin.so"), kStandin, 0644);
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
        // The names become quoted arguments: "rd.gz" and "zImage" give " 'rd.gz' 'zImage'", in the
        // map's sorted order.
        std::string names;
        for (auto &[name, content] : files) {
            box.WriteFile(staging + "/" + name, content);
            names += " '" + name + "'";
        }
        // The manifest is made in the staging directory before the copy, so it reaches the
        // partition along with the files.
        if (with_manifest) Must(box.Sh(std::string(kMakeManifest) + " " + staging + names));
        Must(box.Sh("set -e; m=/tmp/.steps-mnt; mkdir -p $m; mount " + std::string(kBootPartition) +
                    " $m; cp -a " + staging + "/. $m/; umount $m; rm -rf " + staging));
    }

    // Files into the update directory and its manifest over `listed`.
    void UpdateFiles(const std::map<std::string, std::string> &files, const std::vector<std::string> &listed)
    {
        // Only `listed` goes into the manifest, so a test can write a file that the manifest does
        // not mention.
        for (auto &[name, content] : files) box.WriteFile(std::string(kUpdateDir) + "/" + name, content);
        std::string cmd = std::string(kMakeManifest) + " '" + kUpdateDir + "'";
        for (auto &n : listed) cmd += " '" + n + "'";
        Must(box.Sh(cmd));
    }

    std::string Listing() const { return PartitionListing(box, kBootPartition); }
    std::string BootFile(const std::string &name) const
    {
        // Mounted read-only so that looking changes nothing. An absent file gives "<missing>" and
        // a newline, which sets it apart from an empty one.
        auto r = box.Sh("set -e; m=/tmp/.steps-mnt; mkdir -p $m; mount -o ro " + std::string(kBootPartition) +
                        " $m; cat $m/" + name + " 2>/dev/null || echo '<missing>'; umount $m");
        return r.out;
    }

    // Nothing of the boot device is left mounted.
    bool NothingMounted() const
    {
        // grep exits with 0 only on a match, so any other status counts as not mounted.
        return box.Sh("grep -q ' /tmp/bootmnt ' /proc/mounts").status != 0;
    }

    // Runs steps and gives their results (step -> result).
    std::map<std::string, int> Steps(const std::vector<std::string> &args, std::string *out = nullptr) const
    {
        RunOptions o;
        // The program takes its working directory as the update directory.
        o.cwd = kUpdateDir;
        o.preload = {kStandin};
        // AddressSanitizer would otherwise refuse to start with a preloaded library ahead of its
        // runtime.
        o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        std::vector<std::string> argv{kSteps};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = box.Run(argv, o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (out) *out = r.out;
        std::map<std::string, int> results;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            // Split at the last '=', so "verify:/a=b=0" gives "verify:/a=b" and 0. A step run
            // twice keeps its later result.
            auto eq = line.rfind('=');
            if (eq != std::string::npos) results[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        }
        return results;
    }

    // ASSERT_EQ returns from Must alone: the test is marked failed, but the calling method goes
    // on.
    void Must(const RunResult &r) const { ASSERT_EQ(r.status, 0) << r.out << r.err; }

    Appliance box;
};

} // namespace zarn::test

#endif
