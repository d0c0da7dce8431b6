/*
 * Starts a program with one pipe to or from it and returns our end as a stream. ParseMode settles
 * direction and streams before anything is made. The forked process goes through Child and never
 * comes back from it; the parent wraps its end with fdopen and links stream and pid into
 * g_popen_list. ZARNLIBCPclose looks them up there to wait for the program and free the entry, so
 * the stream must be closed through it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core_internal.h"
#include "proc_internal.h"

namespace {

struct Mode {
    bool read = false;
    bool both = false;     // B: standard error into the pipe too
    bool errOnly = false;  // E: only standard error into the pipe
    bool keepCloexec = false;
    bool asOwner = false;
};

bool ParseMode(const char *s, Mode &m)
{
    int rw = 0;
    for (; *s; ++s) {
        switch (*s) {
        case 'r': m.read = true; ++rw; break;
        case 'w': ++rw; break;
        case 'B': m.both = true; break;
        case 'E': m.errOnly = true; break;
        case 'e': m.keepCloexec = true; break;
        case 'p': m.asOwner = true; break;
        default: return false;
        }
    }
    // Exactly one direction: "r" counts 1 and passes, "rw" counts 2 and "e" counts 0, both
    // refused.
    return rw == 1;
}

void KeepOpenOnExec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) ZARN_LOG("fcntl failed, %m");
}

// dup2 leaves close-on-exec off on the copy. When the pipe end already has the target's number,
// dup2 would change nothing, so the flag is cleared by hand.
void PipeOnto(int end, int target)
{
    if (end != target)
        dup2(end, target);
    else
        KeepOpenOnExec(end);
}

[[noreturn]] void Child(const Mode &m, int end, const char *path, char *const argv[], pid_t parent)
{
    unsigned nullMask;
    if (m.read) {
        if (!m.errOnly) PipeOnto(end, 1);
        if (m.both || m.errOnly) PipeOnto(end, 2);
        // The standard streams that the pipe does not take: "r" gives 1 + 4 = 5 (input and error),
        // "rE" gives 1 + 2 = 3, "rB" gives 1.
        nullMask = 1u | (m.errOnly ? 2u : 0u) | (!m.both && !m.errOnly ? 4u : 0u);
    } else {
        PipeOnto(end, 0);
        nullMask = 2u | 4u;
    }
    zarn::proc::NullStreams(nullMask);
    // Streams of earlier popen calls must not stay open in this program.
    for (PopenEntry *e = zarn::proc::g_popen_list; e; e = e->next) {
        int fd = fileno(e->stream);
        if (fd > 2) close(fd);
    }
    if (!m.asOwner || ResetCredentialsByExecutableInternal(path, true)) {
        // After the owner switch, which clears it.
        zarn::proc::EndWithParent(parent);
        execv(path, argv);
    }
    // Not exit(), which would flush the stdio buffers copied from the parent a second time.
    _exit(127);
}

} // namespace

extern "C" FILE *ZARNLIBCPopenArgv(const char *path, const char *mode, char *const argv[])
{
    Mode m;
    if (!path || !mode || !argv || !ParseMode(mode, m)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ZARN_ERR(ZARN_E_SYSCALL);
        return nullptr;
    }
    zarn::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    zarn::UniqueFd &ours = m.read ? readEnd : writeEnd;
    zarn::UniqueFd &theirs = m.read ? writeEnd : readEnd;

    // Allocated before the fork, so that running out of memory cannot leave a program without an
    // entry.
    zarn::UniqueMalloc<PopenEntry> node(static_cast<PopenEntry *>(std::calloc(1, sizeof(PopenEntry))));
    if (!node) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return nullptr;
    }
    const pid_t parent = zarn::proc::EndsWith();
    // Held across the fork so that the child's copy of the list, which Child walks, is not caught
    // half changed.
    ZARNLIBCPopenListLock();
    pid_t pid = fork();
    if (pid == 0) Child(m, theirs.get(), path, argv, parent);
    node->pid = pid;
    ZARNLIBCPopenListUnlock();

    // While we held the program's end too, a reader would never see the end of the data.
    theirs.reset();
    if (pid < 0) {
        ZARN_ERR(ZARN_E_FORK);
        return nullptr;
    }
    if (!m.keepCloexec) KeepOpenOnExec(ours.get());
    FILE *stream = fdopen(ours.get(), m.read ? "r" : "w");
    if (!stream) {
        ZARN_ERR(ZARN_E_OPEN);
        return nullptr;
    }
    (void)ours.release(); // the stream owns the descriptor now
    node->stream = stream;
    ZARNLIBCPopenListLock();
    node->next = zarn::proc::g_popen_list;
    zarn::proc::g_popen_list = node.release(); // ZARNLIBCPclose frees it
    ZARNLIBCPopenListUnlock();
    return stream;
}
