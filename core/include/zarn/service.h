/* Service configuration. */
#ifndef ZARN_SERVICE_H
#define ZARN_SERVICE_H

#include <stddef.h>

#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* json-c's object; every object handed out here carries one reference that
 * the caller drops with json_object_put. */
struct json_object;

/* The three files of a service: shipped, persistent local change, and a
 * change that lasts until the next boot. A caller may pass any int; C++
 * sees the same range, so the functions can refuse what is not a type. */
typedef enum ServiceCfgType
#ifdef __cplusplus
    : int
#endif
{
    SERVICE_CFG_TYPE_BASE = 0,     /* "/usr/zarn/etc/zarnservice.d/%s.cfg" */
    SERVICE_CFG_TYPE_OVERRIDE = 1, /* "/usr/zarn/etc/zarnservice.override/%s.cfg" */
    SERVICE_CFG_TYPE_RUNTIME = 2,  /* "/run/zarnservice/service/%s.cfg" */
} ServiceCfgType;

typedef enum ServiceRunKey {
    SERVICE_RUNKEY_START = 1,
    SERVICE_RUNKEY_DISABLED = 2,
    SERVICE_RUNKEY_PAUSED = 3,
} ServiceRunKey;

/* Info bits of the list-valued items. */
enum {
    SERVICE_INFO_VOLUME = 0x1,
    SERVICE_INFO_SHARE = 0x2,
    SERVICE_INFO_UPSTART = 0x4,
    SERVICE_INFO_SYSV = 0x8,
    SERVICE_INFO_REQUIRED_SERVICE = 0x10,
    SERVICE_INFO_CONFLICT_SERVICE = 0x20,
    SERVICE_INFO_FIREWALL_SECTION = 0x40,
    SERVICE_INFO_CUSTOM = 0x80,
    SERVICE_INFO_REQUEST_SERVICE = 0x100,
};

/* One row of the info table; the table ends with a row whose key is null. */
typedef struct ServiceCfgInfo {
    int info;
    const char *key;
    const char *parent; /* null: a top-level member */
    ServiceCfgType type; /* the file the setter writes */
} ServiceCfgInfo;

int ZARNServiceCfgConfigPathGet(ServiceCfgType type, const char *szServ, char *szPath, int cbPath);
int ZARNServiceCfgValidate(const char *szPath);
int ZARNServiceCfgEnum(SzList **ppList);
int ZARNServiceEnum(SzList **ppList);
struct json_object *ZARNServiceCfgTypeObjectGet(const char *szService, ServiceCfgType type);
struct json_object *ZARNServiceCfgRootObjectGet(const char *szService);
int ZARNServiceCfgRootObjectSet(const char *szPath, struct json_object *pObj);
int ZARNServiceCfgTypeObjectSet(const char *szService, struct json_object *pObj, ServiceCfgType type);
const ServiceCfgInfo *ZARNServiceCfgInfoTableGet(void);
int ZARNServiceCfgListGetFromArray(struct json_object *pObj, const char *szKey, SzList **ppList);
int ZARNServiceCfgConfigInfoGet(const char *szService, int info, SzList **ppList);
int ZARNServiceCfgConfigInfoSet(const char *szService, int info, SzList *pList);
int ZARNServiceCfgStringValueGet(const char *szService, const char *szKey, char *szBuf, int cbBuf);
int ZARNServiceCfgServiceRunkeyGet(const char *szService, ServiceRunKey *pRunKey);
int ZARNServiceIsEnabled(const char *szService);
int ZARNServiceIsPackage(const char *szService);

#ifdef __cplusplus
}
#endif

#endif
