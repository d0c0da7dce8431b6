// A child process and what became of it (C++ users only).
//
// A Child is made by the core's fork or spawn and owns the process until it
// is waited for, exactly once:
//     zarn::Child child = zarn::Child::Fork([&] { return Hook(); });
//     if (!child) ...;                       // no child was made
//     zarn::WaitStatus st = child.Wait();    // st.exited(), st.exit_status()
// An owner dropped before its child was waited for ends the child (SIGKILL)
// and reaps it: no path leaves a zombie or a stray process behind. Nor does
// our own end: a child made by Fork, ForkEx or Spawn is killed (SIGKILL) by
// the kernel once the process that made it has ended, however it ended (the
// child alone: what it starts in turn is not tied so). A child that
// is to outlive us is made by ForkMayOutlive (and released). A child made by
// another thread than the main thread is not tied so: the kernel would kill
// it when that thread ends.
//
// While an owner holds a spawned program, SIGCHLD is made waitable, as the
// core's exec functions do: an ignored SIGCHLD or one with SA_NOCLDWAIT would
// let the kernel reap the child and lose its status. The caller's
// disposition comes back once the child was waited for (owners that overlap
// end in the reverse order of their making). A forked child leaves SIGCHLD
// as the caller has it, as the fork functions do: with the kernel reaping,
// its wait reports no child.
#ifndef ZARN_CHILD_H
#define ZARN_CHILD_H

#ifdef __cplusplus
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "zarn/owners.h"
#include "zarn/proc.h"

namespace zarn {

// What became of a child: its wait status, or no child at all (none could be
// made or waited for).
class WaitStatus {
public:
    static constexpr int kNoChild = -1;

    constexpr WaitStatus() = default;
    // raw is a wait status, or kNoChild.
    constexpr explicit WaitStatus(int raw) : raw_(raw < 0 ? kNoChild : raw) {}
    static constexpr WaitStatus Exited(int status) { return WaitStatus((status & 0xff) << 8); }

    // The program ran and exited with status 0.
    constexpr bool ok() const { return raw_ == 0; }
    constexpr bool exited() const { return raw_ >= 0 && WIFEXITED(raw_); }
    // The exit status, or -1 when the program did not exit normally.
    constexpr int exit_status() const { return exited() ? WEXITSTATUS(raw_) : -1; }
    constexpr bool signalled() const { return raw_ >= 0 && WIFSIGNALED(raw_); }
    // The signal that ended the program, or 0.
    constexpr int signal() const { return signalled() ? WTERMSIG(raw_) : 0; }
    // The wait status itself, or -1 (kNoChild).
    constexpr int raw() const { return raw_; }

private:
    int raw_ = kNoChild;
};

// Makes children waitable for the life of the scope (see above). Process-wide;
// callers are single-threaded.
class ChildWaitScope {
public:
    explicit ChildWaitScope(bool active = true);
    ~ChildWaitScope();
    ChildWaitScope(ChildWaitScope &&o) noexcept : saved_(o.saved_), changed_(std::exchange(o.changed_, false)) {}
    ChildWaitScope &operator=(ChildWaitScope &&o) noexcept;
    ChildWaitScope(const ChildWaitScope &) = delete;
    ChildWaitScope &operator=(const ChildWaitScope &) = delete;
    // In a forked child: give the program the caller's disposition back.
    void RestoreInChild() const;
    // The caller's disposition when the scope changed it, else null.
    const struct sigaction *Saved() const { return changed_ ? &saved_ : nullptr; }

private:
    struct sigaction saved_{};
    bool changed_ = false;
};

// How Child::Spawn starts a program.
struct SpawnOptions {
    // ZARN_FORK_* options, applied in the child in their order
    // (ZARN_FORK_DETACH and ZARN_EXEC_AS_OWNER are refused: 0x0d00).
    int fork = 0;
    // Standard streams put on /dev/null after the options (bit i for
    // descriptor i), unless a descriptor below is given for it.
    unsigned null_streams = 0;
    // Standard input from in_fd and standard output to out_fd when >= 0.
    int in_fd = -1;
    int out_fd = -1;
    // The exit status of a child whose program cannot be executed.
    int exec_failed = 127;
    // When > 0, the process group the child joins after the options, in
    // place of a session of its own (ZARN_FORK_SETSID is left out: a session
    // leader cannot join a group). A group it cannot join is a failed start:
    // no child, errno tells why. Such a group is not the terminal's
    // foreground: the child ignores SIGTTIN and SIGTTOU, so that the
    // terminal stops none of it (a read from it fails with EIO, a write goes
    // through).
    pid_t pgid = 0;
};

namespace detail {
// The pid of a child not waited for: ending it kills and reaps it.
struct ChildPidTraits {
    using Handle = pid_t;
    static constexpr pid_t Invalid() noexcept { return -1; }
    static WaitStatus Free(pid_t pid) noexcept;
};
} // namespace detail

class Child {
public:
    Child() noexcept = default;
    Child(Child &&) noexcept = default;
    Child &operator=(Child &&o) noexcept;
    ~Child() = default;

    // ZARNLIBCProcFork (the child's standard streams on /dev/null, a failure
    // only logged); the child runs body and ends with _exit of its result.
    template <typename Body> static Child Fork(Body &&body);
    // ZARNLIBCProcForkEx(options) (0x9700 when no child was made;
    // ZARN_FORK_DETACH is refused with 0x0d00: the program would be no child
    // of ours); the child runs body and ends with _exit of its result.
    template <typename Body> static Child ForkEx(int options, Body &&body);
    // As Fork, for a child left running on purpose once we end (see
    // Release): it is not killed when we end.
    template <typename Body> static Child ForkMayOutlive(Body &&body);
    // Runs path with argv (ending in a null pointer) in a child that shares
    // our memory until its exec; an empty owner when none was made (or it
    // could not join options.pgid: errno tells why).
    static Child Spawn(const char *path, char *const argv[], const SpawnOptions &options = {});

    // A child is owned (made and not yet waited for).
    explicit operator bool() const noexcept { return static_cast<bool>(pid_); }
    pid_t pid() const noexcept { return pid_.get(); }

    // Blocks until the child has ended (retrying on EINTR): its status, or no
    // child when the wait failed (errno tells why). The owner is empty after.
    WaitStatus Wait() noexcept;
    // Without blocking: nothing while the child runs; else as Wait().
    std::optional<WaitStatus> TryWait() noexcept;
    // Lets the child go: this owner no longer waits for it nor ends it, and
    // the caller's SIGCHLD disposition comes back. For a process that leaves
    // a child running on purpose (made by ForkMayOutlive, or it still ends
    // with us); its pid, or -1 when none was owned.
    [[nodiscard]] pid_t Release() && noexcept;

private:
    static constexpr int kPlainFork = -1; // ZARNLIBCProcFork, not its options form
    // The parent's owner, or in the child an empty one with in_child set.
    struct Started;
    static Started Start(int options, bool ends_with_us);
    template <typename Body> static Child Run(Started s, Body &&body);
    void Done() noexcept;

    ChildWaitScope scope_{false};
    Unique<detail::ChildPidTraits> pid_;
};

struct Child::Started {
    Child child;
    bool in_child = false;
};

// Defined where Started is complete.
template <typename Body> Child Child::Fork(Body &&body)
{
    return Run(Start(kPlainFork, true), std::forward<Body>(body));
}

template <typename Body> Child Child::ForkEx(int options, Body &&body)
{
    return Run(Start(options, true), std::forward<Body>(body));
}

template <typename Body> Child Child::ForkMayOutlive(Body &&body)
{
    return Run(Start(kPlainFork, false), std::forward<Body>(body));
}

template <typename Body> Child Child::Run(Started s, Body &&body)
{
    // A throw out of the body would unwind into the parent's code: it ends
    // the child instead.
    if (s.in_child) ::_exit([&]() noexcept { return static_cast<int>(body()); }());
    return std::move(s.child);
}

} // namespace zarn

#endif
#endif
