// One update at a time.
#ifndef ZARN_UPDATER_RUNLOCK_H
#define ZARN_UPDATER_RUNLOCK_H

#include "zarn/owners.h"

// Takes the exclusive lock of the update road, waiting (logged) while
// another updater holds it; held until the descriptor closes. An invalid
// descriptor when the lock file cannot be opened as a regular file (logged).
zarn::UniqueFd UPDTRunLock();

// Whether this process holds the run lock now: a descriptor UPDTRunLock
// returned is still open on the lock file that stands at the name.
bool UPDTRunLockHeld();

#endif
