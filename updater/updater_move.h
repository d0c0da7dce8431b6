// Moving a file.
#ifndef ZARN_UPDATER_MOVE_H
#define ZARN_UPDATER_MOVE_H

// "/bin/mv -f source target": 0, or -1 (logged).
int UPDTMove(const char *source, const char *target);

#endif
