// What a run starts is kept in a group of the run's own, so that nothing a
// run left behind, killed or not, goes on working beside a later run.
//
// Where cgroup2 is mounted and usable the group is a cgroup below the one
// the updater was started in, and the updater itself moves into it: every
// process it or its children make is in it, whatever session or group they
// take. Elsewhere it is a process group led by a guard child, which ends
// the group as soon as the updater has ended, however it ended; the
// programs the updater runs join that group in place of a session of
// their own, and what they start stays in it: a session or a group of its
// own is answered as made without being made (where the kernel filters
// system calls), and one made all the same is ended with the group as long
// as its parent lives. The updater itself stays in its process group, so
// that the terminal's job control sees it as before. Either group is
// recorded in a file of root's beside the run lock.
#ifndef ZARN_UPDATER_RUNGROUP_H
#define ZARN_UPDATER_RUNGROUP_H

#include <sys/types.h>

#include <string>

#include "zarn/child.h"

// The run's group, made by Make and ended with the owner: what is still in
// it then is killed (logged) and the group and its record go.
class UPDTRunGroup {
public:
    UPDTRunGroup() = default;
    ~UPDTRunGroup();
    UPDTRunGroup(const UPDTRunGroup &) = delete;
    UPDTRunGroup &operator=(const UPDTRunGroup &) = delete;

    // Under the run lock: ends what the recorded group of an earlier run
    // still holds, and every cgroup of a run beside the one we were started
    // in, recorded or not, waiting for it to be gone; false (logged) when
    // it is still there at the bound. The group of an earlier run whose ids
    // now belong to others is left alone.
    static bool ClearEarlier();
    // Makes this run's group and records it; a run that cannot make one
    // goes on without (logged).
    void Make();

private:
    void End();

    std::string cgroup_; // our cgroup, or empty
    zarn::Child guard_;  // the guard of our process group, or none
};

// The process group a program the run starts joins, or 0.
pid_t UPDTRunGroupJoin();

#endif
