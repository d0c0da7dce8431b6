/* Board-control device, hardware version and revision, status dump. */
#ifndef ZARN_HW_BOARD_H
#define ZARN_HW_BOARD_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZARN_BIOS_DEVICE "/dev/zarnbios"
#define ZARN_HW_VERSION_FILE "/proc/sys/kernel/zarn_hw_version"
#define ZARN_HW_REVISION_FILE "/proc/sys/kernel/zarn_hw_revision"
#define ZARN_HW_UART2_DEVICE "/dev/ttyS1"
#define ZARN_HW_EXTERNAL_CTL_DEBUG "/tmp/hwexternalctl_dbg"
#define ZARN_SYS_STATUS_DUMP_TOOL "/usr/zarn/sbin/zarn_system_dump"

/* A control command to the board. */
typedef struct {
    int64_t code;
    int64_t length;
    char data[128]; /* text, always ends in a NUL */
} BiosControlRequest;

#define AUTO_POWERON_MAX_ENTRIES 100

typedef struct {
    uint8_t minute;   /* 0-59 */
    uint8_t hour;     /* 0-23 */
    uint8_t weekdays; /* bits 0-6, one per day; bit 6 is the day before bit 0 */
} AutoPowerOnEntry;

/* Scheduled power-on times: local time from the caller, UTC on the board. */
typedef struct {
    int32_t count;   /* entries in use, at most 100 */
    int32_t enabled; /* 0 switches the scheduled power-on off */
    AutoPowerOnEntry entries[AUTO_POWERON_MAX_ENTRIES];
} AutoPowerOnSchedule;

/* One Super I/O register. */
typedef struct {
    uint8_t ldn;
    uint8_t reg;
    uint8_t value;
} SuperioRegRequest;

#ifdef __cplusplus
static_assert(sizeof(BiosControlRequest) == 144, "board control request layout");
static_assert(sizeof(AutoPowerOnSchedule) == 308, "power-on schedule layout");
static_assert(sizeof(SuperioRegRequest) == 3, "Super I/O request layout");
#else
_Static_assert(sizeof(BiosControlRequest) == 144, "board control request layout");
_Static_assert(sizeof(AutoPowerOnSchedule) == 308, "power-on schedule layout");
_Static_assert(sizeof(SuperioRegRequest) == 3, "Super I/O request layout");
#endif

/* Requests of the board driver (type letter 'K'). */
#define ZARN_BIOS_IOC_CONTROL _IOWR('K', 0x01, BiosControlRequest)        /* 0xc0904b01 */
#define ZARN_BIOS_IOC_AUTO_POWERON _IOWR('K', 0x13, AutoPowerOnSchedule)  /* 0xc1344b13 */
#define ZARN_BIOS_IOC_EBOX_SUPPORT _IOR('K', 0x29, int32_t)               /* 0x80044b29 */
#define ZARN_BIOS_IOC_SUPERIO_READ _IOWR('K', 0xd8, SuperioRegRequest)    /* 0xc0034bd8 */
#define ZARN_BIOS_IOC_SUPERIO_WRITE _IOWR('K', 0xd9, SuperioRegRequest)   /* 0xc0034bd9 */
/* Board type: called with a null argument, the answer is the ioctl's result. */
#define ZARN_BIOS_IOC_BOARD_TYPE _IOWR('K', 0xda, int32_t)                /* 0xc0044bda */

#ifdef __cplusplus
static_assert(ZARN_BIOS_IOC_CONTROL == 0xc0904b01u);
static_assert(ZARN_BIOS_IOC_AUTO_POWERON == 0xc1344b13u);
static_assert(ZARN_BIOS_IOC_EBOX_SUPPORT == 0x80044b29u);
static_assert(ZARN_BIOS_IOC_SUPERIO_READ == 0xc0034bd8u);
static_assert(ZARN_BIOS_IOC_SUPERIO_WRITE == 0xc0034bd9u);
static_assert(ZARN_BIOS_IOC_BOARD_TYPE == 0xc0044bdau);
#endif

/* Control codes and their control types. */
enum {
    ZARN_HW_CTL_RCPOWER_ON = 0x5500,
    ZARN_HW_CTL_RCPOWER_OFF = 0x5600,
    ZARN_HW_CTL_AUTO_POWERON_ON = 0x5700,
    ZARN_HW_CTL_AUTO_POWERON_OFF = 0x5701,
};
enum {
    ZARN_HW_CTL_TYPE_AUTO_POWERON = 3,
    ZARN_HW_CTL_TYPE_RCPOWER = 7,
};

/* A descriptor of "/dev/zarnbios" opened read-write, or -1; the caller closes it. */
int ZARNBiosDeviceOpen(void);
/* 1 when the board supports expansion units, else 0. */
int EboxIsSupported(void);
/* The board's model name: 0, or -1. */
int ZARNHwVersionGet(char *buf, int buflen);
/* The board's revision, trimmed (empty for the first revision): 0, or -1. */
int ZARNHwRevisionGet(char *buf, int buflen);
/* A control command to the board: 0 or the ioctl's result; -1 on failure. */
int ZARNHwExternalControl(int code, int length, const char *data, unsigned int type);
/* Programs the scheduled power-on times: 0 or -1. */
int ZARNAutoPowerOnHwSet(const AutoPowerOnSchedule *schedule);
/* Switches the Super I/O chip's EuP setting: 0 or -1. */
int SuperioEupControl(int enable);
/* Runs the system status dump tool: 0, or the negative result of a failed run. */
int ZARNSysStatusDump(void);

#ifdef __cplusplus
}
#endif

#endif
