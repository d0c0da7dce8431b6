// The side mode whose steps are not built into this program yet; a weak
// stand-in answers for it until it is.
#ifndef ZARN_UPDATER_PENDING_H
#define ZARN_UPDATER_PENDING_H

// -p: the pre-update check's result.
int UPDTPreCheck(void);

#endif
