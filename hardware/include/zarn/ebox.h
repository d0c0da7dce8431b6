/* Expansion units: chip and unit handles, their operations, the enumeration
 * of the units and the disk-to-unit lookup. */
#ifndef ZARN_HW_EBOX_H
#define ZARN_HW_EBOX_H

#include <stddef.h>

#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each SCSI host of a unit carries the two files of its port-multiplier chip. */
#define ZARN_EBOX_SCSI_HOST_DIR "/sys/class/scsi_host/"
#define ZARN_EBOX_INFO_FILE "zarn_pm_info"
#define ZARN_EBOX_GPIO_FILE "zarn_pm_gpio"
/* The appliance's numbering of its units: key "eunitseq", disk names. */
#define ZARN_EBOX_SEQ_FILE "/tmp/eunitseq"
#define ZARN_EBOX_SEQ_KEY "eunitseq"
/* One System V semaphore per host: this key plus the host number. */
#define ZARN_EBOX_SEM_KEY 0x10953726
#define ZARN_EBOX_PATH_MAX 4096
/* The long model text of a unit is this prefix and its model identifier. */
#define ZARN_EBOX_MODEL_PREFIX "Zarnova-"
#define ZARN_EBOX_UNKNOWN "Unknown"

typedef struct EboxHandle EboxHandle;

/* One chip (chip handle) or one unit (unit handle); zero-filled when made. */
struct EboxHandle {
    char gpio_path[ZARN_EBOX_PATH_MAX]; /* host dir + "zarn_pm_gpio" */
    char info_path[ZARN_EBOX_PATH_MAX]; /* host dir + "zarn_pm_info" */
    unsigned int host;                  /* SCSI host number */
    int Semid;                          /* the host's semaphore, -1 while not obtained */
    EboxHandle *chip;                   /* unit: its first chip; chip: the next chip of its unit */
    /* The operations; an empty slot is null. */
    int (*PinMaskGet)(EboxHandle *h, int pin);
    unsigned int (*Converter)(EboxHandle *h, unsigned int value);
    int (*ReadGpio)(EboxHandle *h, int pin, unsigned int *value);
    int (*WriteGpio)(EboxHandle *h, unsigned int value);
    int (*IsPowerOn)(EboxHandle *h, int *value);
    int (*WhichFanErr)(EboxHandle *h, int *value);
    int (*FanspeedGet)(EboxHandle *h);
    const char *(*UniqueGet)(EboxHandle *h);
    int (*PowerControl)(EboxHandle *h, int on);
    int (*LedRaidReadyControl)(EboxHandle *h, int mode);
    int (*LedDiskStatusControl)(EboxHandle *h, int state, int index);
    int (*LedDiskStatusAllControl)(EboxHandle *h, int state);
    int (*FanControl)(EboxHandle *h, int level);
    int (*VendorIdGet)(EboxHandle *h, char *buf, int len);
    int (*DeviceIdGet)(EboxHandle *h, char *buf, int len);
    int (*RedundantPowerStatGet)(EboxHandle *h, int *mask);
    int (*DiskPathGet)(EboxHandle *h, char *buf, int len);
    int (*ErrorProcessGet)(EboxHandle *h, int *flag);
    int (*HasDeviceList)(EboxHandle *h);
    int (*MaxDiskGet)(EboxHandle *h);
    int (*FanCountGet)(EboxHandle *h);
    int (*Wait)(EboxHandle *h);
    int (*Signal)(EboxHandle *h);
    int (*PsuBuzzerMute)(EboxHandle *h);
    int (*PowerBtnDisableSet)(EboxHandle *h, int disable);
    int (*IsPowerBtnDisabled)(EboxHandle *h);
    int (*IsSupportPowerBtnDisable)(EboxHandle *h);
    int (*SwitchModeGet)(EboxHandle *h);
    int (*DeepSleepLedCtl)(EboxHandle *h, int on);
    int (*LedDiskLight)(EboxHandle *h, int on);
};

/* One host (raw list) or one unit (unit list); zero-filled when made. */
typedef struct EboxHost {
    char vendor_id[32];
    char device_id[32];
    char host_path[ZARN_EBOX_PATH_MAX]; /* "/sys/class/scsi_host/hostN/" */
    unsigned int host;
    unsigned int unit_no;   /* position in the sequence file (from 1); 0 when not in it */
    int deep_sleep;         /* "deepsleep_support" is "yes" */
    SzList *device_list;    /* device paths of the disks, owned by the record */
    EboxHandle handle;      /* chip handle (raw list) or unit handle (unit list) */
    struct EboxHost *next;
} EboxHost;

/* Keys of "zarn_pm_info": 1 when key has a value in path, else 0. */
int EboxInfoKeyGet(const char *key, const char *path, char *buf, int buflen);
int EboxHostInfoDeviceEmidGet(EboxHandle *h, char *buf, int len);
int EboxHostInfoDeviceUniqueGet(EboxHandle *h, char *buf, int len);
int EboxSataHostGet(EboxHandle *h, char *buf, int len);
int EboxPortNoGet(EboxHandle *h, char *buf, int len);
/* 1 with *flag 1 in the error-handling state, 0 otherwise; 0 when unreadable. */
int EboxHostInfoErrorProcessGet(EboxHandle *h, int *flag);

/* The host's semaphore: 1 with its id in *id, else 0. */
int ZARNEBox3xxxSemGet(EboxHandle *h, int *id);

/* One pin read / one write through the handle's slots, under the host's
 * semaphore when lock is set: 1 or 0. */
int EboxGpioInfoGet(int pin, EboxHandle *h, unsigned int *value, int lock);
int EboxGpioInfoSet(int unused, EboxHandle *h, unsigned int value, int lock);
/* The 3xxx chip's output state word, read back from its pins (no lock). */
int Ebox3xxxAllInputInfoGet(EboxHandle *h, unsigned int *word);

/* Handle construction: 1 when filled, else 0. */
int EboxHostHasUnit(const char *host_dir);
int EboxHandleGet(const char *host_dir, EboxHandle *h, unsigned int host);
int EboxUnitHandleGet(const char *host_dir, EboxHandle *h, unsigned int host);

/* Enumeration: the number of units in *list (owned by the caller, freed with
 * EboxHostListFree), 0 when none could be assembled, -1 on failure. */
int EboxHostEnum(EboxHost **list);
/* The disk's index in its unit with the unit's name ("DX400-1") in buf; -1. */
int EboxDiskUnitNameGet(const char *disk, char *buf, int buflen, EboxHost *list);
int EboxDiskUnitNameLookup(const char *disk, char *buf, int buflen);
int EboxDiskUnitNameLookupNoCheck(const char *disk, char *buf, int buflen);
void EboxHostListFree(EboxHost *list);
int EboxHostInit(const char *name, EboxHost *host);
int EboxHostInfoLoad(EboxHost *host);
EboxHost *EboxHostInfoMerge(EboxHost *raw);
int EboxHostIsFirstChip(EboxHost *host);
int EboxHostInfoInsert(EboxHost **list, EboxHost *host, SzList *sequence);
int EboxUnitChipAttach(EboxHost *unit, EboxHandle *chip);
void EboxChipChainFree(EboxHandle *first);

#ifdef __cplusplus
}
#endif

#endif
