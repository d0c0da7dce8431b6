// What a power cut leaves of an update: the devices as they were at that
// moment, read back in a fresh appliance as the next boot would find them.
#ifndef ZARN_TEST_POWER_CUT_H
#define ZARN_TEST_POWER_CUT_H

#include <string>

#include "system/appliance.h"
#include "system/mounts.h"
#include "system/sample_archive.h"

namespace zarn::test {

// How the machine comes up after the cut.
enum class AfterCut {
    kOldVerifying, // the old boot files, whole under their manifest
    kNewVerifying, // the new boot files, whole, and a staged system archive that verifies
    kRecoverable,  // neither, but the volume keeps a backup of the boot files that verifies
    kBroken,       // none of these
};

inline const char *AfterCutName(AfterCut a)
{
    switch (a) {
    case AfterCut::kOldVerifying: return "old-verifying";
    case AfterCut::kNewVerifying: return "new-verifying";
    case AfterCut::kRecoverable: return "recoverable";
    case AfterCut::kBroken: return "broken";
    }
    return "?";
}

struct CutReading {
    AfterCut state = AfterCut::kBroken;
    std::string why; // what each check found, for failure messages
};

// Reads the devices of snap in a fresh appliance: new_kernel_md5 and
// old_kernel_md5 tell which kernel the boot partition holds.
inline CutReading ReadAfterCut(const DeviceSnapshot &snap, const std::string &old_kernel_md5,
                               const std::string &new_kernel_md5)
{
    Appliance after;
    InstallStandIns(after);
    after.AttachDevices(snap);
    CutReading r;
    const char *check = "/usr/lib/zarn-test/make_manifest --check";
    // Mounting replays the journals, as the next boot does.
    const RunResult boot = OnPartition(after, "/dev/zarnboot2",
                                       std::string(check) + " \"$m\" >/dev/null 2>&1 && md5sum zImage | cut -c1-32");
    const std::string kernel = boot.status == 0 ? boot.out.substr(0, 32) : "";
    const RunResult staged = OnPartition(after, "/dev/vg1",
                                         "test -s checksum.zarn && " + std::string(check) + " \"$m\" >/dev/null 2>&1");
    const RunResult backup = OnPartition(
        after, "/dev/vg1", "test -d zarnb@ckup && " + std::string(check) + " \"$m/zarnb@ckup\" >/dev/null 2>&1");
    r.why = "boot " + (kernel.empty() ? std::string("fails its manifest") : kernel) + ", staged archive " +
            (staged.status == 0 ? "verifies" : "does not verify") + ", backup " +
            (backup.status == 0 ? "verifies" : "absent or bad");
    if (kernel == old_kernel_md5)
        r.state = AfterCut::kOldVerifying;
    else if (kernel == new_kernel_md5 && staged.status == 0)
        r.state = AfterCut::kNewVerifying;
    else if (backup.status == 0)
        r.state = AfterCut::kRecoverable;
    return r;
}

} // namespace zarn::test

#endif
