// The updater's run state and the entry shared by its sources.
#ifndef ZARN_UPDATER_H
#define ZARN_UPDATER_H

int UPDTMain(int argc, char **argv);

#endif
