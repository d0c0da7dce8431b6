/* The disk compatibility database: whether a disk is supported from which
 * version of the system on, per appliance model and enclosure. */
#ifndef ZARN_HW_DISK_COMPAT_H
#define ZARN_HW_DISK_COMPAT_H

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;
struct array_list;

/* "/var/lib/disk-compatibility/%s_v7.db" of a lower-cased name. */
#define ZARN_DISK_COMPAT_DB_FORMAT "/var/lib/disk-compatibility/%s_v7.db"
#define ZARN_DISK_COMPAT_SYS_VERSION "/etc.defaults/VERSION"

/* Verdicts of ZARNDiskCompatibilityGet. */
typedef enum DiskCompatVerdict {
    DISK_COMPAT_UNKNOWN = 0,         /* no answer could be read */
    DISK_COMPAT_SUPPORT = 1,         /* "support" */
    DISK_COMPAT_UNVERIFIED = 2,      /* "unverified", any other text, or a model not listed */
    DISK_COMPAT_NOT_SUPPORT = 3,     /* "not_support" */
    DISK_COMPAT_NOT_APPLICABLE = 4,  /* the platform does not use it and the check was not forced */
    DISK_COMPAT_NOT_SUPPORT_OWN = 5, /* not supported, and of the maker's own brand */
} DiskCompatVerdict;

/* The verdict for the disk (a device name such as "sda") on version
 * base.nano; force 1 asks even where the platform does not use the data. */
int ZARNDiskCompatibilityGet(const char *device, int base, int nano, int force);
/* The same for the running system's version; 0 when it cannot be read. */
int DiskCompatibilityGetRunning(const char *device, int force);
/* The running system's "base" and "nano": 0 or -1. */
int DiskCompatSysVersionGet(int *base, int *nano);
/* The database file of the disk into path: 0 or -1. */
int DiskCompatDbPathGet(const char *device, char *path, int len);
/* The verdict (0 to 3) of a timeline object at the version text "%d.%d":
 * 0, or -1. Versions compare as integer pairs (base, nano). */
int DiskCompatTimelineGet(struct json_object *timeline, const char *version, int *verdict);
/* The key's value as text into buf: 0 or -1. */
int DiskCompatJsonStringGet(struct json_object *obj, const char *key, char *buf, int len);
/* The key's value when it is an array: its list (owned by obj), 0 or -1. */
int DiskCompatJsonArrayGet(struct json_object *obj, const char *key, struct array_list **list);

#ifdef __cplusplus
}
#endif

#endif
