/* Disks: device names and partition numbers, M.2 adapter cards and
 * device-mapper disks, port types and port enumeration, disk paths, disk
 * records and their enumeration, disk-action rules, the disk attribute
 * cache, the disk state tests and the adapter-card support list. */
#ifndef ZARN_HW_DISK_H
#define ZARN_HW_DISK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed places of the kernel and the appliance. */
#define ZARN_SYSFS_BLOCK "/sys/block"
#define ZARN_SYSFS_SCSI_HOST "/sys/class/scsi_host/"
#define ZARN_SYSFS_NET "/sys/class/net"
#define ZARN_PROC_DEVICES "/proc/devices"
#define ZARN_EXTENSION_PORTS "/etc.defaults/extensionPorts"
#define ZARN_DISK_ENUM_CACHE "/tmp/enumlist_det"
#define ZARN_DISK_ATTR_CACHE_DIR "/run/zarnstorage/disks/"
#define ZARN_DISK_STATUS_DEBUG "/tmp/.disk_status_debug"
#define ZARN_DISK_ERASING_PIDS "/tmp/diskerasingpid"
#define ZARN_DISK_ACTION_FILE "/var/lib/diskaction/diskaction.xml"
#define ZARN_DISK_ACTION_CUSTOM_FORMAT "/var/lib/diskaction/%s_diskaction_custom.xml"
#define ZARN_ADAPTER_CARDS_MATRIX "/usr/zarn/etc.defaults/adapter_cards.conf"
#define ZARN_ADAPTER_CARDS_RUNTIME "/run/adapter_cards.conf"
#define ZARN_ADAPTER_CARD_SUP_SATA "sup_sata"
#define ZARN_ADAPTER_CARD_SUP_NVME "sup_nvme"
#define ZARN_SG_RAW "/usr/zarn/bin/sg_raw"
#define ZARN_SG_SAT_IDENTIFY "/usr/zarn/bin/sg_sat_identify"
#define ZARN_STORAGE_TOOL "/usr/zarn/sbin/zarnstorage"
/* The vendor pattern of the maker's own disks. */
#define ZARN_OWN_BRAND_VENDOR "Zarnova"

/* ---- Device names, partition numbers, M.2 adapter cards, device mapper ---- */

/* Card identifiers: 0 to 3 the rows of the card table, then these. */
enum {
    M2_CARD_ID_COUNT = 4,
    M2_CARD_ONBOARD = 4, /* a card-capable device on none of the cards */
    M2_CARD_NONE = 5,    /* not card-capable, or no device */
};
/* The cards' names (keys of the adapter-card configuration and of the
 * compatibility database files), indexed by card id. */
#define M2_CARD_NAME_0 "ZM2S2A"
#define M2_CARD_NAME_1 "ZM2S2B"
#define M2_CARD_NAME_2 "ZM2T10G"
#define M2_CARD_NAME_3 "ZM2N2"
#define M2_CARD_NAME_ONBOARD "ON-BOARD"

/* One row of the card table. */
typedef struct M2AdapterCardRow {
    int32_t id;
    int32_t sataDepth;    /* trailing components from an "nvc"/"sata" device to the card's switch; -1 none */
    int32_t nvmeDepth;    /* the same for "nvme" devices */
    int32_t netDepth;     /* the same for "eth" devices */
    const char *vendor;   /* "0x111d" */
    const char *device;
    const char *subVendor; /* null: use the configuration test */
    const char *subDevice;
    int32_t cfgOffset;    /* configuration test: (dword at offset & mask) >> shift == value */
    int32_t cfgMask;
    int32_t cfgShift;
    int32_t cfgValue;
} M2AdapterCardRow;

/* Card id 0 to 5 of the device (name or path). */
int M2AdapterCardModelGet(const char *device);
/* Card id 0 to 3 of a PCI device's sysfs path, 4 when no row matches, 5 for null. */
int M2AdapterCardModelGetByPciPath(const char *pciPath);
/* 1 when the PCI device's identifiers match the row, else 0. */
int M2AdapterCardPciMatch(const char *pciPath, const M2AdapterCardRow *row);
/* 1 when the file's first word begins with expected, else 0. */
int SysfsValueMatch(const char *path, const char *expected);
/* The card's name, null for an id above 4. */
const char *M2AdapterCardNameGet(int id);

/* 1 when the device's major is the device-mapper major, else 0. */
int DiskIsDeviceMapper(const char *szDevice);
/* A new list (freed with ZARNLIBCSzListFree) of the physical disks under the
 * device, or the device's own name: 0 or -1. */
int DmSlaveDiskListGet(const char *szDevice, SzList **ppslDiskList);
int DiskListFromDevice(const char *szDevice, SzList **ppslDiskList);
int MultipathDiskNameGet(const char *szDevice, char *szDiskName, int cbDiskName);
/* Base name of a device path or name: 0 or -1. */
int DevNameGet(const char *szPath, char *szDevName, int cbDevName);
/* The partition number (0 for none) with the base name in szDevName, or -1. */
int DevPartitionParse(const char *szDevPartName, char *szDevName, int cbDevName);

/* ---- Port types ---- */

enum {
    DISK_PORT_UNKNOWN = 0,
    DISK_PORT_INTERNAL = 1,
    DISK_PORT_ESATA = 2,
    DISK_PORT_EUNIT = 3,
    DISK_PORT_USB = 4,
    DISK_PORT_BOOT = 5,
    DISK_PORT_ISD = 6,
    DISK_PORT_CACHE = 7,
    DISK_PORT_SD_OTHER = 8,
    DISK_PORT_MMC = 9,
    DISK_PORT_BLOCKED = 10,
    DISK_PORT_SYSD = 11,
};
/* The port masks of "/etc.defaults/zarninfo.conf" (hexadecimal). */
#define ZARN_PORTCFG_USB "usbportcfg"
#define ZARN_PORTCFG_ESATA "esataportcfg"
#define ZARN_PORTCFG_INTERNAL "internalportcfg"
#define ZARN_PORTCFG_CACHE "cacheportcfg"

/* Port type of a device name or path. */
int DiskPortTypeGet(const char *device);
/* Port type 1, 2, 3, 4, 6, 7, 8 or 0 of an "sd"/"isd" name from the masks. */
int DiskPortCfgTypeGet(const char *name);
/* Globs each pattern and adds the names of the types given (types null and
 * count 0: every name but blocked ones) to *result: 0 or -1. */
int ZARNDiskPathGlobAndPortCheck(SzList *patterns, const int *types, int count, SzList **result);
/* The device names of one port type, added to *list and sorted: 0 or -1. */
int DiskPortEnum(int type, SzList **list);
int DiskPortEnumInternalNoNvc(SzList **list);
int DiskPortEnumSystemDisks(SzList **list);
int DiskPortEnumM2Sata(SzList **list);
int DiskPortEnumNoPattern(SzList **list);

/* ---- Disk paths and records ---- */

/* Container bits, also the selection mask of the enumeration. */
enum {
    DISK_CONTAINER_INTERNAL = 0x01,
    DISK_CONTAINER_EUNIT = 0x02,
    DISK_CONTAINER_USB = 0x04,
    DISK_CONTAINER_ESATA = 0x08,
    DISK_CONTAINER_CACHE = 0x20,
    DISK_CONTAINER_SYSD = 0x80,
};

typedef struct DiskPath {
    int32_t index;     /* "sd": 1 + letters in bijective base 26; "nvc": ATA port; "sysd": its number */
    int32_t type;      /* container bit */
    int32_t unit;      /* expansion unit, else 0 */
    int32_t partition; /* 0 for a whole disk */
    int32_t slot;      /* PCI slot of the adapter card of an "nvc" disk, else -1 */
} DiskPath;

#define DISK_DEV_NAME_SIZE 16
#define DISK_DEV_PATH_SIZE 128
#define DISK_MODEL_SIZE 128

typedef struct DiskInfo {
    DiskPath path;
    char szDevName[DISK_DEV_NAME_SIZE];   /* "sda" */
    char szDevPath[DISK_DEV_PATH_SIZE];   /* "/dev/sda" */
    char szModel[DISK_MODEL_SIZE];        /* trimmed */
    uint64_t size;                        /* bytes */
    int32_t temperature;                  /* 0 not read, -1 unreadable */
    int32_t secureErasing;                /* 1 while a secure erase runs */
    int32_t logicalBlockSize;             /* 0 while secure-erasing */
} DiskInfo;

typedef struct DiskInfoList {
    DiskInfo *pDisk;
    struct DiskInfoList *next;
} DiskInfoList;

/* First argument of the enumeration: the container bits to list. */
typedef struct DiskEnumFilter {
    int *pMask;
} DiskEnumFilter;

/* A chain of device paths. */
typedef struct DiskPathNode {
    struct DiskPathNode *next;
    const char *szDevPath;
} DiskPathNode;

/* Disks not to wake for their temperature. */
typedef struct DiskEnumTempOptions {
    int skipAll;             /* 1: read no temperatures */
    DiskPathNode *eunitList; /* expansion-unit disks asleep */
    DiskPathNode *usbList;   /* USB disks asleep */
} DiskEnumTempOptions;

int DiskPathParse(const char *disk, DiskPath *out);
/* ATA port number and PCI slot of an "nvc" disk: 0 or -1. */
int DiskIndexAndSlotGet(const char *disk, int *index, int *slot);
/* 0-based number of the letters after "sd", -1 when none. */
int DiskNameToIndex(const char *disk);
/* Partition number (0 whole disk) with the disk part in diskPart, or -1. */
int DiskPartitionNumGet(const char *disk, char *diskPart, int len);
/* szPartPath without its partition number into szDiskPath: 0 or -1. */
int DiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int len);
/* Past a leading "/dev/", the argument itself otherwise, null for null. */
const char *DiskNameStripDev(const char *disk);

/* 1 with a new record in *ppInfo, or -1. */
int DiskInfoGet(const char *disk, DiskInfo **ppInfo);
int DiskInfoGetWithTemperature(const char *disk, DiskInfo **ppInfo);
/* Number of disks in a new list (null when none), or -1. */
int DiskInfoEnum(const DiskEnumFilter *filter, DiskInfoList **ppList);
int DiskEnumByPortType(DiskInfoList **ppList, int portType, const DiskEnumTempOptions *opts);
int DiskEnumCacheRead(const DiskEnumFilter *filter, DiskInfoList **ppList);
int DiskEnumCacheWrite(const DiskEnumTempOptions *opts);
/* One 312-byte cache record of info to fp: 0 or -1. */
int DiskEnumDetailWrite(FILE *fp, const DiskInfo *info);
void DiskListPush(DiskInfoList **ppList, DiskInfo *info);
/* Unlinks and frees the nodes the predicate answers non-zero for; the number kept. */
int DiskInfoListFilter(DiskInfoList **ppList, int (*pred)(const DiskInfoList *node));
int DiskNodeIsSysd(const DiskInfoList *node);
int DiskModelGet(const char *disk, char *buf, int len);
int DiskVendorGet(const char *disk, char *buf, int len);
int DiskVendorSysfsGet(const char *disk, char *buf, int len);
int DiskIsOwnBrand(const char *disk);
int DiskContainerGet(const char *disk, int *container);
int DiskPortToContainer(int portType, int *container);
/* 2 on a virtual-machine platform, else 0. */
int DiskScsiProtocolGet(const char *devPath);
int DiskLocateHostGet(const char *disk, char *buf, int len, int internalToo);
int DiskLocateHostGetNoCheck(const char *disk, char *buf, int len, int internalToo);
void DiskInfoFree(DiskInfo *info);
void ZARNDiskInfoListFree(DiskInfoList *list);

/* ---- Disk-action rules ---- */

enum {
    DISK_ACTION_APM_255 = 0,
    DISK_ACTION_APM_254 = 1,
    DISK_ACTION_NCQ_OFF = 2,
    DISK_ACTION_NCQ_ON = 3,
    DISK_ACTION_WD_IDLE_CHECK = 4,
    DISK_ACTION_DSLEEP_WCACHE_OFF = 5,
    DISK_ACTION_WD_IDLE_OFF = 6,
    DISK_ACTION_WCACHE_OFF = 7,
    DISK_ACTION_HIBERNATION_OFF = 8,
    DISK_ACTION_DSLEEP_OFF = 9,
    DISK_ACTION_TIMEOUT_15 = 10,
    DISK_ACTION_TIMEOUT_23 = 11,
    DISK_ACTION_SECERA_OFF = 12,
    DISK_ACTION_EPC_OFF = 13,
    DISK_ACTION_SCT_OFF = 14,
    DISK_ACTION_WCACHE_OFF_DISABLE = 15,
    DISK_ACTION_TRIM_OFF = 16,
    DISK_ACTION_DZAT_OFF = 17,
    DISK_ACTION_DSL_OFF = 18,
    DISK_ACTION_NCQ_ADJUST = 19,
    DISK_ACTION_DUMMY = 20,
    DISK_ACTION_START_STOP = 21,
    DISK_ACTION_UNKNOWN = 22,
};

typedef struct DISK_ACTION_LIST {
    int action;
    struct DISK_ACTION_LIST *next;
    char szExtraInfo[32];
} DISK_ACTION_LIST;

/* The actions whose rules match the disk: bit (1 << action) in *mask and
 * one node each in *list (which must hold null): 0 or -1. */
int DiskActionGet(const char *devPath, unsigned int *mask, DISK_ACTION_LIST **list);
void DiskActionListFree(DISK_ACTION_LIST **list);
int DiskActionParse(const char *text, int *action, char *name, int len);
int DiskVersionInRange(unsigned int build, const char *ranges);
int DiskVendorMatches(const char *disk, const char *pattern);
int DiskAdapterCardMatches(const char *disk, const char *pattern);
int DiskRegexMatch(const char *text, const char *pattern, int cflags, int eflags, int whole);

/* ---- Disk attribute cache and status-debug overrides ---- */

enum {
    DISK_CACHE_ATTR_MODEL = 0,
    DISK_CACHE_ATTR_SERIAL = 1,
    DISK_CACHE_ATTR_IS_BUNDLE_SSD = 2,
    DISK_CACHE_ATTR_TYPE = 3,
};

/* "smart_test" answers. */
enum {
    DISK_SMART_TEST_UNKNOWN = 0,
    DISK_SMART_TEST_COMPLETED = 1,
    DISK_SMART_TEST_ABORTED = 2,
    DISK_SMART_TEST_INTERRUPTED = 3,
    DISK_SMART_TEST_DAMAGE = 4,
    DISK_SMART_TEST_NONE = 6,
};

#define DISK_STATUS_DEBUG_VALUE_SIZE 128

/* One SMART attribute record of the status-debug file; each text is a heap
 * copy or null. */
typedef struct DiskSmartInfo {
    char *szId;
    char *szName;
    char *szCurrent;
    char *szWorst;
    char *szThreshold;
    char *szRaw;
    struct DiskSmartInfo *next;
} DiskSmartInfo;

FILE *DiskCacheFileOpen(const char *devPath, const char *attr);
int DiskCacheIntGet(const char *devPath, const char *attr, int *value);
int DiskCacheInt64Get(const char *devPath, const char *attr, long long *value);
int DiskCacheStringGet(const char *devPath, const char *attr, char *buf, int len);
/* 0 read, 1 no cache file, -1. */
int DiskAttrStrFromCacheGet(const char *devPath, int attr, char *buf, int len);
int DiskTemperatureCacheGet(const char *disk);
/* 1 found (value in buf, 128 bytes), 0 not enabled or absent, -1. */
int DiskStatusDebugValueGet(const char *devPath, const char *key, char *buf);
int DiskStatusDebugSmartInfoGet(const char *devPath, DiskSmartInfo **list);
void DiskSmartInfoListFree(DiskSmartInfo *list);
int DiskStatusDebugSmartTestGet(const char *devPath, int *value);
int DiskStatusDebugAdvCodeGet(const char *devPath, char *buf, int len);
int DiskStatusDebugUncGet(const char *devPath, int *value);
int DiskStatusDebugLifeGet(const char *devPath, int *value);
int DiskStatusDebugTempGet(const char *devPath, int *value);

/* ---- Disk temperature, SCT and state tests (disks by device path) ---- */

int DiskTemperatureGet(const char *devPath);
int DiskSctTemperatureGet(const char *devPath);
int DiskSctCmdSupportGet(const char *devPath);
int DiskSctCmdSupportProbe(const char *devPath);
int DiskSctOffActionGet(const char *devPath);
int DiskIsSsd(const char *devPath);
/* By disk name or path. */
int DiskIsMvSocDriver(const char *disk);
int DiskIsMv1475Driver(const char *disk);
int DiskIsSataDisk(const char *devPath);
int DiskIsSecureErasing(const char *devPath);
int DiskIsMaskSerial(const char *devPath);
int DiskIsRunning(const char *devPath);

/* ---- Adapter-card support list and expansion-unit disk list ---- */

/* 1 usable, 0 refused, -1. */
int DiskCheckValid(const char *disk);
/* 1 when the running model's entry for "card_key" is yes, 0 otherwise, -1. */
int AdapterCardSupportGet(const char *card, const char *key);
/* The expansion-unit hosts' disk names, each followed by a blank, into buf:
 * 0 when at least one was written, else -1. */
int EunitDiskListGet(int checkOpen, char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
