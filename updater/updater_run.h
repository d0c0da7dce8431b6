// Running programs. The shell runs fixed command lines only; anything that
// carries a path or a name from outside goes as an argument vector.
#ifndef ZARN_UPDATER_RUN_H
#define ZARN_UPDATER_RUN_H

#include <stddef.h>

#include <initializer_list>

#include "zarn/child.h"
#include "zarn/owners.h"
#include "zarn/proc.h"

// What became of a child: the core library's wait status.
using UPDTWaitStatus = zarn::WaitStatus;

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
    // The result as the core library's exec gives it, for the steps the
    // system runs through ZARNLIBCExec and ZARNLIBCExecl: a program that
    // cannot be started exits 255, and one that did not exit counts as no
    // child, with the error record set (0x2a00).
    bool core_exec = false;
};

// The options most steps run their programs with; those steps are the core
// library's exec in the system, so they keep its result.
inline constexpr UPDTRunOptions UPDT_RUN_HERE{.fork = UPDT_FORK_HERE, .core_exec = true};
inline constexpr UPDTRunOptions UPDT_RUN_AT_ROOT{.fork = UPDT_FORK_AT_ROOT, .core_exec = true};

// Runs argv[0] (an absolute path) with argv (ending in a null pointer, any
// number of arguments) and waits for it, whatever the options: the wait
// status, where a program that cannot be executed exits 127 (255 with
// core_exec); no child when argv[0] is not absolute or none was made.
UPDTWaitStatus UPDTRunArgv(const char *const argv[], const UPDTRunOptions &options = {});
UPDTWaitStatus UPDTRunArgv(std::initializer_list<const char *> args, const UPDTRunOptions &options = {});

// A fixed command line through "/bin/sh -c", its standard input on
// /dev/null: the shell's wait status, as system() gives it.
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
