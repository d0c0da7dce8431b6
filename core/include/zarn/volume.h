/* Volume table, volume paths and the cluster-storage role. */
#ifndef ZARN_VOLUME_H
#define ZARN_VOLUME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The storage service's table of the volumes it knows. */
#define ZARN_VOLUMETAB_PATH "/run/zarnstorage/volumetab"
/* Extended attribute of a volume root holding the volume attribute. */
#define ZARN_VOLUME_ATTR_XATTR "user.zarn.vol.attr"

/* Location bits, one per volume, of table rows and of volume paths. */
enum {
    ZARN_VOL_LOC_INTERNAL = 0x01, /* "loc-internal", "/volume" */
    ZARN_VOL_LOC_EUNIT = 0x02,    /* "loc-eunit", "/volumeX" */
    ZARN_VOL_LOC_USB = 0x04,      /* "loc-usb", "/volumeUSB" */
    ZARN_VOL_LOC_ESATA = 0x08,    /* "loc-esata", "/volumeSATA" */
    ZARN_VOL_LOC_GLUSTER = 0x40,  /* "/volumeGluster" (paths only) */
};

enum {
    ZARN_VOL_STATUS_NORMAL = 1,
    ZARN_VOL_STATUS_CRASHED = 2,
    ZARN_VOL_STATUS_NOT_SUPPORT = 3,
};

enum {
    ZARN_VOL_TASK_NONE = 1,
    ZARN_VOL_TASK_BUILDING = 2,
};

enum {
    ZARN_VOL_CNR_CROSS = 1,
    ZARN_VOL_CNR_INTERNAL = 2,
    ZARN_VOL_CNR_EUNIT = 4,
    ZARN_VOL_CNR_OTHER = 8,
};

/* Volume attribute bit: hidden from the volume lists. */
#define ZARN_VOL_ATTR_HIDDEN 0x2

/* ZARNVolumeInfoListGet flags. */
enum {
    ZARN_VOL_LIST_GLUSTER = 1, /* keep cluster-storage brick volumes */
    ZARN_VOL_LIST_HIDDEN = 2,  /* keep volumes whose attribute hides them */
};

/* One row of the volume table. */
typedef struct VolumeTabRow {
    char dev_path[128];
    char mount_path[128];
    int status;    /* ZARN_VOL_STATUS_* */
    int task;      /* ZARN_VOL_TASK_* */
    int container; /* ZARN_VOL_CNR_* */
    int location;  /* one ZARN_VOL_LOC_* bit */
    struct VolumeTabRow *next;
} VolumeTabRow;

/* Row callback results. */
enum {
    ZARN_VOLTAB_KEEP = 0,
    ZARN_VOLTAB_DROP = 1,
    ZARN_VOLTAB_STOP = 2,  /* keep the row and stop reading */
    ZARN_VOLTAB_ABORT = 3, /* free everything and fail */
};

typedef struct VolumeTabHandler {
    int (*handle)(VolumeTabRow *row, void *data);
    void *data;
} VolumeTabHandler;

typedef struct VolumePath {
    int number;
    int type; /* ZARN_VOL_LOC_* */
} VolumePath;

typedef struct VolumeRoot {
    char root[128];
    int type; /* ZARN_VOL_LOC_* */
} VolumeRoot;

/* One mounted volume. */
typedef struct VolumeInfo {
    int number;
    int type;
    int container;
    int fs_type; /* FS_INFO type code, -1 when nothing is mounted */
    char dev_path[32];
    int has_fs;
    char mount_path[32];
    uint64_t avail_bytes;
    uint64_t total_bytes;
    int writable;
    struct VolumeInfo *next;
} VolumeInfo;

int ZARNVolumeTableEnum(VolumeTabRow **list, const VolumeTabHandler *handler);
void ZARNVolumeTabRowListFree(VolumeTabRow *list);
/* Keeps the rows whose location is in the int mask that data points to. */
int VolumeTabLocationFilter(VolumeTabRow *row, void *data);

int ZARNVolumePathParse(const char *path, VolumePath *out);
int ZARNVolumeRootPathGet(const char *path, VolumeRoot *out);
int ZARNVolumeAttributeGet(const char *path, int *attr);
int ZARNVolumeIsUsedByGlusterfs(const char *path);

int ZARNVolumeInfoListGet(VolumeInfo **list, const VolumeTabRow *rows, int first_only, int flags);
VolumeInfo *ZARNVolumeMountVolInfoEnum(int first_only, int flags);
VolumeInfo *ZARNVolumeMountVolAllEnum(int first_only, int mask, int flags);
VolumeInfo *ZARNVolumeInfoListSort(VolumeInfo *list);
void ZARNVolumeInfoListFree(VolumeInfo *list);

/* Cluster-storage role. */
#define ZARN_GLUSTER_CONF "/var/packages/Poolhaven/etc/zarngluster.conf"
#define ZARN_GLUSTER_ROLE_STORAGE 0x1

int ZARNGlusterConfValueGet(const char *key, char *buf, int size);
int ZARNGlusterConfRoleGet(void);
int ZARNGlusterRoleGet(void);
int ZARNGlusterRoleCheck(int mask);
int ZARNGlusterIsStorageNode(void);
int ZARNGlusterIdGet(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
