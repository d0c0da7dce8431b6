// Private parts of the drive bundles and the drive attribute database.
#ifndef ZARN_HW_DRIVE_BUNDLE_INTERNAL_H
#define ZARN_HW_DRIVE_BUNDLE_INTERNAL_H

#include <json-c/json.h>

#include "disk/compat/disk_compat_internal.h"
#include "hw_internal.h"
#include "zarn/drive_bundle.h"

namespace zarn::drive_bundle {

// The database document: the cached copy, else the installed file (and a
// new cached copy of it); a cached copy that does not parse gives way to
// the installed file. Null with the error record set (0x0900 unreadable,
// 0x0700 neither file there).
json_object *AttributeDbLoad();

// A model's object of the database into a configuration: 0 bundle model
// (*conf handed out), 1 not a bundle model, -1 (nothing handed out).
int ModelConfFromEntry(json_object *entry, DriveBundleModelConf **conf);

} // namespace zarn::drive_bundle

#endif
