// The partitions the updater mounts: the boot device's boot and factory
// partitions at the boot mount point, the system partition at "/tmpRoot".
#ifndef ZARN_UPDATER_MOUNT_H
#define ZARN_UPDATER_MOUNT_H

#include <chrono>

// A partition mounted for one step and released when the step's scope ends,
// on every path, or earlier when asked. A mount that failed holds nothing
// and releases nothing: an unmount without a mount would give back a unit
// of the boot-device lock that this process never held, or take away a
// mount that is not the run's.
class UPDTScopedMount {
public:
    enum Partition {
        kBoot,    // partition 2 of the boot device, under the boot-device lock
        kFactory, // partition 1, under the same lock
        kSystem,  // the system partition on disk, at "/tmpRoot"
        // The eMMC's boot files at the boot mount point. Its scope unmounts
        // at its end whoever mounted and whether the mount succeeded.
        kEmmc,
    };

    // release_note, when given, is logged when an unmount fails.
    explicit UPDTScopedMount(Partition partition, const char *release_note = nullptr)
        : partition_(partition), release_note_(release_note)
    {
    }
    UPDTScopedMount(const UPDTScopedMount &) = delete;
    UPDTScopedMount &operator=(const UPDTScopedMount &) = delete;
    ~UPDTScopedMount() { Release(); }

    // Mounts through the hardware library (boot, factory), UPDTRootMount
    // (system) or the mount program (eMMC, logged): true when mounted.
    bool Mount();
    // Releases, waits the settle pause and mounts again: true when mounted.
    bool Remount(std::chrono::microseconds settle);
    // Releases now: the unmount's result, 0 when nothing was held.
    int Release();
    bool mounted() const { return mounted_; }

private:
    Partition partition_;
    const char *release_note_;
    bool mounted_ = false;
};

// 0 when mounted (or already mounted from device), else the non-zero exit
// status of the failing command. A mount from device found there while
// this process holds the run lock was left by a run that died: it is taken
// over, and unmounted by this run as its own.
int UPDTRootMount(const char *device);
// The exit status of the unmount; a "/tmpRoot" that this run did not mount
// (or take over) is left alone (0). A mount that the unmount program leaves
// because it is busy is synced and detached (logged), 0. Reached through
// the mount scopes, it reads the network-install fact from the process's
// run.
int UPDTUnmount(const char *path);

#endif
