// Running commands: the shell for fixed command lines, argument vectors for
// anything that carries a path or a name from outside.
#ifndef ZARN_UPDATER_EXEC_H
#define ZARN_UPDATER_EXEC_H

#include <stddef.h>

// Runs a fixed command line through the shell: 0, or -1 when the shell
// cannot run or the command's exit status is not 0.
int UPDTExecute(const char *command);

// Runs argv[0] (an absolute path) with argv (ending in a null pointer) and
// waits for it. out_fd >= 0 becomes the program's standard output. The
// result is a raw wait status as the shell's caller sees it (0 on success,
// exit status << 8, 127 << 8 when the program cannot be executed), or -1
// when no child could be made or waited for.
int UPDTExecv(const char *const argv[], int out_fd = -1);

// The exit status of a result of UPDTExecv, or -1 when the program did not
// exit normally.
int UPDTExitStatus(int raw);

// argv joined by blanks into buf, for log lines; returns buf.
const char *UPDTArgvText(const char *const argv[], char *buf, size_t size);

// Creates a work file afresh for writing: an existing file or link of that
// name is removed first and the new one is made exclusively, so nothing
// planted in a world-writable directory is followed. The descriptor, or -1.
int UPDTWorkFileCreate(const char *path);

#endif
