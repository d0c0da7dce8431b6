// The cluster's resource lock files under /tmp/ha: one holder at a time
// across processes, tries one second apart, no planted link followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/ha_clock.h"
#include "system/in_appliance.h"
#include "zarn/ha.h"

namespace {

using zarn::test::Appliance;
using zarn::test::ClusterBox;
using zarn::test::HaClock;
using zarn::test::InAppliance;

// Another process that holds the lock of a type until released.
class Holder {
public:
    // Returns after the child has reported, so the lock is either held or refused by the time the
    // test goes on. The up pipe carries that one-letter report; the down pipe carries no data, and
    // closing it is the signal to end.
    explicit Holder(int type)
    {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            FILE *h = nullptr;
            const char got = HAResourceLock(&h, type, 0) == 0 ? 'L' : 'F';
            (void)!::write(up[1], &got, 1);
            // Blocks until the parent closes its end of the pipe, which makes the read return 0.
            // That works because the child has closed its own copy of the write end. It then
            // leaves by _exit, so it does not run on into the test or the parent's exit handlers.
            char c;
            (void)!::read(down[0], &c, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_ = down[1];
        char got = 0;
        // If the child dies before reporting, the read returns 0 and held() stays false.
        held_ = ::read(up[0], &got, 1) == 1 && got == 'L';
        ::close(up[0]);
    }
    ~Holder() { Release(); }
    bool held() const { return held_; }
    // Lets the holder end and waits until it has: its lock is gone.
    void Release()
    {
        // Makes a second call harmless. The destructor runs after the test has already released
        // the holder, and the descriptor is also -1 when no pipe could be made.
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

class HaLock : public ::testing::Test {
protected:
    Appliance box;
    ClusterBox cluster{box};
};

TEST_F(HaLock, SecondProcessWaitsItsTriesAndGetsTheLockOnceFreed)
{
    InAppliance(box, [] {
        Holder holder(HA_LOCK_CRM_OPERATION);
        ASSERT_TRUE(holder.held());
        HaClock clock;
        // The value is no real stream, so closing it would crash. It can be passed because the
        // type is inside the table; for a type outside it, the next test shows that the stream
        // held is closed.
        FILE *h = reinterpret_cast<FILE *>(1); // overwritten on every path
        EXPECT_EQ(HAResourceLock(&h, HA_LOCK_CRM_OPERATION, 0), -1);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(clock.pauses.empty()) << "tries 0: one attempt";
        EXPECT_EQ(HAResourceLock(&h, HA_LOCK_CRM_OPERATION, -5), -1);
        EXPECT_TRUE(clock.pauses.empty()) << "a negative count makes one attempt";
        // The count is of further tries: 2 means one attempt, then two more, each after a pause of
        // 1.
        EXPECT_EQ(HAResourceLock(&h, HA_LOCK_CRM_OPERATION, 2), -1);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(clock.pauses, (std::vector<unsigned>{1, 1})) << "three attempts one second apart";

        // Another type is another file.
        ASSERT_EQ(HAResourceLock(&h, HA_LOCK_UPGRADE, 0), 0);
        EXPECT_EQ(HAResourceUnlock(&h), 0);

        clock.pauses.clear();
        // Runs at the first pause. Release waits for the child to end, so the lock is free before
        // the second attempt. One pause is recorded although two were allowed.
        clock.after = [&](std::size_t) { holder.Release(); };
        ASSERT_EQ(HAResourceLock(&h, HA_LOCK_CRM_OPERATION, 2), 0);
        EXPECT_EQ(clock.pauses.size(), 1u) << "taken at the second attempt";
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(::fcntl(fileno(h), F_GETFD) & FD_CLOEXEC) << "not handed to the programs we start";
        EXPECT_EQ(HAResourceUnlock(&h), 0);
        EXPECT_EQ(h, nullptr);
        // The first unlock set h to null, and a null handle gives -1.
        EXPECT_EQ(HAResourceUnlock(&h), -1) << "the second unlock";
        EXPECT_EQ(HAResourceUnlock(nullptr), -1);
    });
}

TEST_F(HaLock, TypesOutsideTheTableAndAMissingDirectory)
{
    InAppliance(box, [] {
        EXPECT_EQ(HAResourceLockIndex(0), 0);
        // The table covers indexes 0 to 15, and an accepted type maps to itself.
        EXPECT_EQ(HAResourceLockIndex(15), 15);
        EXPECT_EQ(HAResourceLockIndex(16), -1);
        EXPECT_EQ(HAResourceLockIndex(-1), -1);
        FILE *h = std::fopen("/tmp/other", "w");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(HAResourceLock(&h, 16, 0), -1);
        EXPECT_EQ(h, nullptr) << "the stream it held is closed";
        // h is already null after the refusal above, so this covers a bad type with nothing to
        // close. The next line covers a missing place for the handle.
        EXPECT_EQ(HAResourceLock(&h, -1, 0), -1);
        EXPECT_EQ(HAResourceLock(nullptr, 0, 0), -1);

        ASSERT_EQ(::system("rm -rf /tmp/ha"), 0);
        // The lock call creates the missing directory itself, so a caller need not prepare it.
        ASSERT_EQ(HAResourceLock(&h, HA_LOCK_SWITCHOVER_CHECK, 0), 0);
        struct stat st;
        // lstat does not follow links, so a link to a directory would fail the check below.
        ASSERT_EQ(::lstat("/tmp/ha", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_EQ(::access("/tmp/ha/.ha.switchover.check.lock", F_OK), 0);
        HAResourceUnlock(&h);
    });
    EXPECT_TRUE(box.SyslogHas("Error file lock type : 16"));
    EXPECT_TRUE(box.SyslogHas("Error file lock type : -1"));
    EXPECT_TRUE(box.SyslogHas("Error parameter"));
}

TEST_F(HaLock, PlantedLinkIsNotFollowed)
{
    box.WriteFile("/var/lib/precious", "keep\n");
    // The link is created from outside through box.Path, but its target is written as seen inside
    // the appliance, where the lock call would resolve it.
    ASSERT_EQ(::symlink("/var/lib/precious", box.Path("/tmp/ha/.ha.crm_operation.lock").c_str()), 0);
    InAppliance(box, [] {
        FILE *h = nullptr;
        EXPECT_EQ(HAResourceLock(&h, HA_LOCK_CRM_OPERATION, 0), -1);
        EXPECT_EQ(h, nullptr);
    });
    EXPECT_EQ(box.ReadFile("/var/lib/precious"), "keep\n") << "the link's target is not truncated";
    EXPECT_TRUE(box.SyslogHas("failed to fopen /tmp/ha/.ha.crm_operation.lock, errno="));
}

} // namespace
