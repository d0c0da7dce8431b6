/*
 * Starts programs as children, waits for them and turns their end into a wait status or a logged 0
 * or -1. The list and shell forms come down to the UPDTRunArgv that takes an array, which puts the
 * child into the run's process group when there is one. UPDTRunRead stands apart: it goes through
 * the core library's popen and hands back the stream without waiting.
 */
#include "updater_run.h"

#include <cstdio>
#include <vector>

#include "updater_base.h"
#include "updater_paths.h"
#include "updater_rungroup.h"
#include "zarn/core.h"

namespace {

std::vector<const char *> Argv(std::initializer_list<const char *> args)
{
    // Copies pointers, not strings, so the strings must outlive the result's use; a null among
    // them ends the command early.
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    return argv;
}

} // namespace

UPDTWaitStatus UPDTRunArgv(const char *const argv[], const UPDTRunOptions &options)
{
    if (!argv || !argv[0] || argv[0][0] != '/') return UPDTWaitStatus();
    // In the run's process group, where the run keeps its processes in one,
    // rather than in a session of its own.
    const pid_t group = UPDTRunGroupJoin();
    // A new session would also mean a new process group, so ZARN_FORK_SETSID is dropped when there
    // is a group to join; the other fork options stay.
    const zarn::SpawnOptions spawn{.fork = group > 0 ? options.fork & ~ZARN_FORK_SETSID : options.fork,
                                   .null_streams = options.in_fd < 0 ? 1u : 0u,
                                   .in_fd = options.in_fd,
                                   .out_fd = options.out_fd,
                                   .exec_failed = options.core_exec ? 255 : 127,
                                   .pgid = group};
    const UPDTWaitStatus status = zarn::Child::Spawn(argv[0], const_cast<char *const *>(argv), spawn).Wait();
    // Death by a signal becomes the same default status as no child; a failed exec is an exit with
    // 255 and is passed on.
    if (options.core_exec && !status.exited()) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return UPDTWaitStatus();
    }
    return status;
}

UPDTWaitStatus UPDTRunArgv(std::initializer_list<const char *> args, const UPDTRunOptions &options)
{
    // The temporary vector lives to the end of this statement, so its data stays valid until the
    // child has been waited for.
    return UPDTRunArgv(Argv(args).data(), options);
}

UPDTWaitStatus UPDTRunShell(const char *command)
{
    // As system() runs it (our environment, directory and output; a shell
    // that cannot be started exits 127), but as a child of ours, which ends
    // with us and goes into the run's group.
    if (!command) return UPDTWaitStatus();
    return UPDTRunArgv({UPDT_TOOL_SH, "-c", command});
}

int UPDTExecute(const char *command)
{
    if (!command) return -1;
    const int status = UPDTRunShell(command).exit_status();
    if (status != 0) {
        ZARN_LOG_IN("UPDTExecute", "failed to execute cmd=[%s], ret = %d", command, status);
        return -1;
    }
    return 0;
}

int UPDTExecute(std::initializer_list<const char *> args) { return UPDTExecute(Argv(args).data(), {}, nullptr); }

int UPDTExecute(const char *const argv[], const UPDTRunOptions &options, const char *shown)
{
    const int status = UPDTRunArgv(argv, options).exit_status();
    if (status != 0) {
        char text[1024];
        ZARN_LOG_IN("UPDTExecute", "failed to execute cmd=[%s], ret = %d",
                    shown ? shown : UPDTArgvText(argv, text, sizeof text), status);
        return -1;
    }
    return 0;
}

zarn::UniquePopen UPDTRunRead(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv = Argv(args);
    if (!argv[0]) return zarn::UniquePopen();
    return zarn::UniquePopen(ZARNLIBCPopenArgv(argv[0], "r", const_cast<char *const *>(argv.data())));
}

const char *UPDTArgvText(const char *const argv[], char *buf, size_t size)
{
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; argv && argv[i]; ++i) {
        int n = std::snprintf(buf + used, size - used, "%s%s", i ? " " : "", argv[i]);
        // snprintf returns the length it needed: with size 8, "/bin/cp" fits with 7, then " -a"
        // needs 3 where 1 byte is left, so the text stays "/bin/cp".
        if (n < 0 || static_cast<size_t>(n) >= size - used) break;
        used += static_cast<size_t>(n);
    }
    return buf;
}

const char *UPDTArgvText(std::initializer_list<const char *> args, char *buf, size_t size)
{
    return UPDTArgvText(Argv(args).data(), buf, size);
}
