/* Processes: fork, exec, popen, pid files. */
#ifndef ZARN_PROC_H
#define ZARN_PROC_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fork options, applied in the child in this order. */
#define ZARN_FORK_NICE0 0x80     /* scheduling priority 0 */
#define ZARN_FORK_PATH_ONLY 0x08 /* clear the environment but PATH */
#define ZARN_FORK_CLOSE_LOCKS 0x02
#define ZARN_FORK_DEVNULL 0x01   /* standard streams on /dev/null */
#define ZARN_FORK_CLOSE_ALL 0x04 /* lock files and every descriptor from 3 */
#define ZARN_FORK_DETACH 0x40    /* double fork */
#define ZARN_FORK_SETSID 0x20
#define ZARN_FORK_CHDIR_ROOT 0x10
#define ZARN_EXEC_AS_OWNER 0x100 /* exec functions: run as the program file's owner */

typedef struct PopenEntry {
    FILE *stream;
    pid_t pid;
    struct PopenEntry *next;
} PopenEntry;

/* Child pid, 0 in the child, -1 (0x9700); with ZARN_FORK_DETACH the parent
 * gets 1 once the middle process has exited successfully, else -1. */
pid_t ZARNLIBCProcForkEx(int options);
/* fork with the child's standard streams on /dev/null; only logs. */
pid_t ZARNLIBCProcFork(void);

/* The exec functions and popen start programs that the kernel kills
 * (SIGKILL) once the calling process has ended, unless started detached
 * (ZARN_FORK_DETACH, or ZARNLIBCExecArgv without waiting) or from another
 * thread than the main thread. The fork functions themselves tie nothing. */

/* Exit status (0-255) of the program; -1 with 0x2a00. Arguments end with a
 * null pointer. A program that cannot be started exits 255. */
int ZARNLIBCExecl(const char *path, int options, ...);
/* ZARNLIBCExecl(path, 0xbb, a1, a2, a3, a4, NULL); missing ones null. */
int ZARNLIBCExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4);
int ZARNLIBCExecArgv(const char *path, char *const argv[], int wait);

/* Mode letters: r or w, B (stderr too), E (stderr only), e (keep our end
 * close-on-exec), p (run as the file's owner). */
FILE *ZARNLIBCPopenArgv(const char *path, const char *mode, char *const argv[]);
FILE *ZARNLIBCPopen(const char *path, const char *mode, ...);
/* Raw wait status of the child, or -1. */
int ZARNLIBCPclose(FILE *stream);
void ZARNLIBCPopenListLock(void);
void ZARNLIBCPopenListUnlock(void);

/* Retry up to three times on EINTR; errno is left as it was. */
char *ZARNLIBCProcFgets(char *buf, int size, FILE *stream);
ssize_t ZARNLIBCProcRead(int fd, void *buf, size_t len);
ssize_t ZARNLIBCProcWrite(int fd, const void *buf, size_t len);

int ZARNLIBCProcPidAlive(pid_t pid);
/* The pid (1 to INT_MAX); 0 when the file holds none; -1 when unreadable. */
int ZARNLIBCProcPidFileRead(const char *path);
int ZARNLIBCProcSignalByPidFile(const char *path, int sig);
int ZARNLIBCProcPidFileAlive(const char *path);
/* Writes the caller's pid as "%d\n" and keeps the file open under an
 * exclusive flock: the descriptor, or -1 when the file cannot be written or
 * another living process holds it. */
int ZARNLIBCProcPidFileCreate(const char *path);

/* Running processes whose command line or stat line holds name: stores up
 * to max pids; with a null array 1 at the first match. -1 on failure. */
int ZARNLIBCProcPs(const char *name, int *pids, int max);
int ZARNLIBCProcIsAlive(const char *name);
/* 1 when the process's command line or stat line holds name. */
int ZARNLIBCProcNameMatch(pid_t pid, const char *name);
/* 1 when the first line of the process's cgroup file lacks "docker". */
int ZARNLIBCProcNotInDocker(pid_t pid);

#ifdef __cplusplus
}
#endif

#endif
