// The update road: analysis, flash phase, post-action, rollback and the end
// of the run.
#ifndef ZARN_UPDATER_ROAD_H
#define ZARN_UPDATER_ROAD_H

#include "updater_base.h"

// Runs the whole update from the update directory; the exit status.
int UPDTUpdateRoad(const UPDTRun &run);

#endif
