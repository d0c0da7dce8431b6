// Side modes whose steps are not built into this program yet; weak
// stand-ins answer for them until they are.
#ifndef ZARN_UPDATER_PENDING_H
#define ZARN_UPDATER_PENDING_H

// -k pre (1) or post (0): the hook table's result.
int UPDTHooksRun(int pre);
// -p: the pre-update check's result.
int UPDTPreCheck(void);

#endif
