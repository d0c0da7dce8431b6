// Private helpers of the volume module.
#ifndef ZARN_VOLUME_INTERNAL_H
#define ZARN_VOLUME_INTERNAL_H

#include "zarn/log.h"
#include "zarn/volume.h"

namespace zarn::volume {

// ZARNVolumeTableEnum over a table at any path (tests, fuzzing).
int TableEnumAt(const char *path, VolumeTabRow **list, const VolumeTabHandler *handler);

// ZARNVolumeIsUsedByGlusterfs once the storage-node question is answered
// (storage_node 1 or 0), so that a list of volumes asks it only once.
int UsedByGlusterfs(const char *path, int storage_node);

// ZARNVolumeRootPathGet by its scanf patterns alone, without the shortcut
// for plain volume roots (arguments not null).
int RootPathByPatterns(const char *path, VolumeRoot *out);

} // namespace zarn::volume

#endif
