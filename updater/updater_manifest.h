// The lines of the update directory's checksum manifest that name a file.
#ifndef ZARN_UPDATER_MANIFEST_H
#define ZARN_UPDATER_MANIFEST_H

#include <string>

#include "updater_run.h"

// Appends to out_fd the lines of the update directory's manifest (in the
// current directory) whose path field is name, ignoring case. The grep
// command is put into *command when asked for, for log lines. grep's wait
// status: ok when a line was found.
UPDTWaitStatus UPDTManifestLinesSelect(const char *name, int out_fd, std::string *command = nullptr);
// The same for name and, when name is a directory, the files below it.
UPDTWaitStatus UPDTManifestTreeLinesSelect(const char *name, int out_fd);

#endif
