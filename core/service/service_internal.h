// Private helpers of the service-configuration module.
//
// Every function of the module works on a Layout: where the three kinds of
// files and the error directory are. The public functions pass the
// appliance's fixed layout; the same code runs on any other tree.
#ifndef ZARN_SERVICE_INTERNAL_H
#define ZARN_SERVICE_INTERNAL_H

#include <json-c/json.h>

#include "core_internal.h"

namespace zarn::svc {

// Paths are built into buffers of this size (4095 characters and the NUL).
inline constexpr int kPathMax = 4096;

struct Layout {
    const char *cfg_fmt[3]; // indexed by ServiceCfgType; "%s" is the service name
    const char *base_dir;   // where the base files are enumerated
    const char *error_dir;  // where invalid base files are moved
};

const Layout &ApplianceLayout();

inline int ListCount(const SzList *list) { return list ? list->count : 0; }

int ConfigPathGet(const Layout &l, int type, const char *service, char *path, int size);
int CfgEnum(const Layout &l, SzList **list);
int ServiceEnum(const Layout &l, SzList **list);
json_object *TypeObjectGet(const Layout &l, const char *service, int type);
json_object *RootObjectGet(const Layout &l, const char *service);
int TypeObjectSet(const Layout &l, const char *service, json_object *obj, int type);
int ConfigInfoGet(const Layout &l, const char *service, int info, SzList **list);
int ConfigInfoSet(const Layout &l, const char *service, int info, SzList *list);
int StringValueGet(const Layout &l, const char *service, const char *key, char *buf, int size);
int ServiceRunkeyGet(const Layout &l, const char *service, ServiceRunKey *key);
int IsEnabled(const Layout &l, const char *service);
int IsPackage(const Layout &l, const char *service);

} // namespace zarn::svc

#endif
