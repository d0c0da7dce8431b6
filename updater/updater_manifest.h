// The lines of the update directory's checksum manifest that name a file.
#ifndef ZARN_UPDATER_MANIFEST_H
#define ZARN_UPDATER_MANIFEST_H

#include <string>

#include "updater_run.h"

// Appends to out_fd the lines of the update directory's manifest (in the
// current directory) whose path field is name, ignoring case; the manifest
// is read as text, NUL bytes and all. The grep command is put into *command
// when asked for, for log lines. grep's wait status: ok when a line was
// found, exit status 1 when none was (also when grep claims success but a
// regular out_fd did not grow).
UPDTWaitStatus UPDTManifestLinesSelect(const char *name, int out_fd, std::string *command = nullptr);
// The same for name and, when name is a directory, the files below it.
UPDTWaitStatus UPDTManifestTreeLinesSelect(const char *name, int out_fd);

// The selection behind UPDTManifestTreeLinesSelect, made here instead of by
// a grep run per name. Appends to out_fd the lines of the manifest open at manifest_fd (read from
// its start) whose path field, the third, is name or a path below the
// directory name, ignoring ASCII case, in manifest order, each ending in a
// newline: the lines that `grep -i -E` with the path-field pattern selects.
// Fields are runs of anything but blanks and tabs; a line may begin with
// them. As grep's raw wait status: 0 when a line was found, 1 << 8 when none
// was, 2 << 8 when the manifest cannot be read or the lines not written.
int UPDTManifestTreeScan(int manifest_fd, const char *name, int out_fd);

#endif
