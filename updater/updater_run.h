// Running programs. The shell runs fixed command lines only; anything that
// carries a path or a name from outside goes as an argument vector.
#ifndef ZARN_UPDATER_RUN_H
#define ZARN_UPDATER_RUN_H

#include <stddef.h>

#include <initializer_list>

#include "zarn/owners.h"
#include "zarn/proc.h"

// What became of a child: its wait status as the shell's caller sees it, or
// no child at all (none could be made or waited for).
class UPDTWaitStatus {
public:
    static constexpr int kNoChild = -1;

    constexpr UPDTWaitStatus() = default;
    // raw is a wait status, or kNoChild.
    constexpr explicit UPDTWaitStatus(int raw) : raw_(raw < 0 ? kNoChild : raw) {}
    static constexpr UPDTWaitStatus Exited(int status) { return UPDTWaitStatus((status & 0xff) << 8); }

    // The program ran and exited with status 0.
    constexpr bool ok() const { return raw_ == 0; }
    bool exited() const;
    // The exit status, or -1 when the program did not exit normally.
    int exit_status() const;
    bool signalled() const;
    // The signal that ended the program, or 0.
    int signal() const;
    // The wait status itself, or -1 (kNoChild).
    constexpr int raw() const { return raw_; }

private:
    int raw_ = kNoChild;
};

// Fork options the steps run programs with: priority 0, PATH alone in the
// environment, lock files closed, standard streams on /dev/null, a session
// of its own; the working directory kept, or "/".
inline constexpr int UPDT_FORK_HERE =
    ZARN_FORK_NICE0 | ZARN_FORK_PATH_ONLY | ZARN_FORK_CLOSE_LOCKS | ZARN_FORK_DEVNULL | ZARN_FORK_SETSID;
inline constexpr int UPDT_FORK_AT_ROOT = UPDT_FORK_HERE | ZARN_FORK_CHDIR_ROOT;

struct UPDTRunOptions {
    // ZARN_FORK_* options for the child (ZARN_FORK_DETACH excepted); 0 keeps
    // our environment, working directory and descriptors.
    int fork = 0;
    // Standard input from in_fd and standard output to out_fd when >= 0;
    // standard input is /dev/null otherwise.
    int in_fd = -1;
    int out_fd = -1;
};

// The options most steps run their programs with.
inline constexpr UPDTRunOptions UPDT_RUN_HERE{.fork = UPDT_FORK_HERE};
inline constexpr UPDTRunOptions UPDT_RUN_AT_ROOT{.fork = UPDT_FORK_AT_ROOT};

// Runs argv[0] (an absolute path) with argv (ending in a null pointer) and
// waits for it; a program that cannot be executed exits 127. With fork
// options and no descriptors the core library's runner starts it (at most
// seven arguments after the program): there such a program exits 255, and
// a child that did not exit normally counts as no child, with the error
// record set.
UPDTWaitStatus UPDTRunArgv(const char *const argv[], const UPDTRunOptions &options = {});
UPDTWaitStatus UPDTRunArgv(std::initializer_list<const char *> args, const UPDTRunOptions &options = {});

// A fixed command line through the shell (system()).
UPDTWaitStatus UPDTRunShell(const char *command);

// The same, judged: 0, or -1 (logged) when no child ran or the exit status
// is not 0.
int UPDTExecute(const char *command);
int UPDTExecute(std::initializer_list<const char *> args);
// The same for a program run with options (its descriptors, say); shown
// stands for the command in the log line.
int UPDTExecute(const char *const argv[], const UPDTRunOptions &options, const char *shown);

// Reads the output of a program started by the core library's popen (our
// environment and working directory): a null owner when it cannot start.
zarn::UniquePopen UPDTRunRead(std::initializer_list<const char *> args);

// argv joined by blanks into buf, for log lines; returns buf.
const char *UPDTArgvText(const char *const argv[], char *buf, size_t size);
const char *UPDTArgvText(std::initializer_list<const char *> args, char *buf, size_t size);

#endif
