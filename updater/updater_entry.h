// The updater's entry: the command line, the side modes and the update road.
#ifndef ZARN_UPDATER_ENTRY_H
#define ZARN_UPDATER_ENTRY_H

// The whole program; main only forwards to it.
int UPDTMain(int argc, char **argv);

#endif
