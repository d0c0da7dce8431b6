// The run's private work directory.
#ifndef ZARN_UPDATER_WORKDIR_H
#define ZARN_UPDATER_WORKDIR_H

#include <string>

// Makes the run's private work directory (mode 0700, under /tmp) unless it
// is there, and has the checksum check leave cksum's output in it; removed
// with what it holds when the process that made it ends. false when it
// cannot be made (logged).
bool UPDTWorkDirMake();
// name inside the work directory (made when needed); empty when the
// directory cannot be made.
std::string UPDTWorkFile(const char *name);
// Removes the work directory now (the next UPDTWorkFile makes a new one).
void UPDTWorkDirRemove();

#endif
