/* The disk command layer: one numbered command set spoken through four
 * command interfaces (ATA, Marvell, SCSI/ATA translation, SCSI), the readers
 * built on them, the root section and the one ioctl seam of the disk layer. */
#ifndef ZARN_HW_SMART_H
#define ZARN_HW_SMART_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command numbers shared by every interface; an interface answers only its
 * own. */
typedef int SmartCommand;
enum {
    SMART_CMD_ENABLE = 0,                /* SMART ENABLE OPERATIONS (B0h/D8h) */
    SMART_CMD_READ_VALUES = 1,           /* SMART READ DATA (D0h), 512 bytes */
    SMART_CMD_READ_THRESHOLDS = 2,       /* SMART READ ATTRIBUTE THRESHOLDS (D1h), 512 bytes */
    SMART_CMD_READ_SELFTEST_LOG = 3,     /* SMART READ LOG (D5h), address 6, 512 bytes */
    SMART_CMD_CHECK_POWER_MODE = 4,      /* CHECK POWER MODE (E5h): one byte, the sector count */
    SMART_CMD_IDLE = 5,                  /* IDLE (E3h), standby timer from buf[0] */
    SMART_CMD_STANDBY_NOW = 6,           /* STANDBY IMMEDIATE (E0h) */
    SMART_CMD_IDENTIFY = 7,              /* IDENTIFY DEVICE (ECh), 512 bytes */
    SMART_CMD_PIDENTIFY = 8,             /* IDENTIFY PACKET DEVICE (A1h), 512 bytes */
    SMART_CMD_CHECK_INTERFACE = 9,       /* nothing sent to the disk */
    SMART_CMD_INQUIRY = 10,              /* INQUIRY, 36 bytes */
    SMART_CMD_INQUIRY_SERIAL = 11,       /* INQUIRY VPD page 80h, 252 bytes */
    SMART_CMD_LOG_READ_ERRORS = 12,      /* LOG SENSE page 03h, 64 bytes asked */
    SMART_CMD_LOG_WRITE_ERRORS = 13,     /* LOG SENSE page 02h, 56 bytes asked */
    SMART_CMD_LOG_VERIFY_ERRORS = 14,    /* LOG SENSE page 05h, 64 bytes asked */
    SMART_CMD_LOG_TEMPERATURE = 15,      /* LOG SENSE page 0Dh, 16 bytes asked */
    SMART_CMD_LOG_BACKGROUND_SCAN = 16,  /* LOG SENSE page 15h, 20 bytes asked */
    SMART_CMD_LOG_SELFTEST = 17,         /* LOG SENSE page 10h, 404 bytes asked */
    SMART_CMD_MODE_SELECT = 18,          /* MODE SELECT(6) PF SP, 24 bytes from buf */
    SMART_CMD_MODE_SENSE_IEC = 19,       /* MODE SENSE(6) page 1Ch, 64 bytes asked */
    SMART_CMD_MODE_SENSE_IEC_CHANGE = 20,/* MODE SENSE(6) page 1Ch changeable, 64 bytes asked */
    SMART_CMD_MODE_SENSE_CONTROL = 21,   /* MODE SENSE(6) page 0Ah, 64 bytes asked */
    SMART_CMD_REQUEST_SENSE = 22,        /* REQUEST SENSE, 18 bytes asked */
    SMART_CMD_START_STOP = 23,           /* START STOP UNIT IMMED, START from buf[0] bit 0 */
    SMART_CMD_SYNC_CACHE = 24,           /* SYNCHRONIZE CACHE(10) */
    SMART_CMD_TEST_UNIT_READY = 25,      /* TEST UNIT READY; SCSI status into buf[0] */
    SMART_CMD_READ_LOG_DIRECTORY = 26,   /* SMART READ LOG, address 0, 512 bytes */
};

/* A command buffer is this big unless the command's line above says less;
 * the caller owns it. */
#define SMART_SECTOR_SIZE 512
#define SMART_ATTR_COUNT 30
#define SMART_ATTR_ID_AIRFLOW_TEMPERATURE 190
#define SMART_ATTR_ID_TEMPERATURE 194
/* Room SmartAttrRawValueParse needs for its text (a 48-bit decimal). */
#define SMART_ATTR_RAW_TEXT_SIZE 32
/* Room for the firmware revision (8) and the serial number (20) of
 * DoSmartFirmAndSerialRead, with their terminators. */
#define SMART_FIRMWARE_MIN 9
#define SMART_SERIAL_MIN 21

/* One attribute entry of the SMART data page (ATA standard layout). */
typedef struct SmartAttrEntry {
    uint8_t id;
    uint8_t flags[2]; /* little-endian word */
    uint8_t current;
    uint8_t worst;
    uint8_t raw[6]; /* little-endian */
    uint8_t reserved;
} SmartAttrEntry;

/* The SMART data page: a revision word, 30 entries from byte 2 on, the rest. */
typedef struct SmartValuesPage {
    uint8_t revision[2];
    SmartAttrEntry attr[SMART_ATTR_COUNT];
    uint8_t rest[SMART_SECTOR_SIZE - 2 - SMART_ATTR_COUNT * 12];
} SmartValuesPage;

#ifdef __cplusplus
static_assert(sizeof(SmartAttrEntry) == 12, "SMART attribute entry layout");
static_assert(sizeof(SmartValuesPage) == SMART_SECTOR_SIZE, "SMART data page layout");
#else
_Static_assert(sizeof(SmartAttrEntry) == 12, "SMART attribute entry layout");
_Static_assert(sizeof(SmartValuesPage) == SMART_SECTOR_SIZE, "SMART data page layout");
#endif

/* A command interface: (open descriptor of the disk node, command, buffer),
 * 0 or -1. */
typedef int (*SmartCommandFn)(int fd, int command, unsigned char *buf);

/* The interface for the disk at a device path. */
SmartCommandFn SmartCommandInterfaceGet(const char *device);
/* HDIO_DRIVE_CMD / HDIO_GET_IDENTITY; failures set the error record 0x6c00. */
int ata_command_interface(int fd, int command, unsigned char *buf);
/* SCSI_IOCTL_SEND_COMMAND with the Marvell vendor command block. */
int marvell_command_interface(int fd, int command, unsigned char *buf);
/* SG_IO with ATA PASS-THROUGH(16). */
int sat_command_interface(int fd, int command, unsigned char *buf);
/* SG_IO with the SCSI command blocks (commands 10 to 25). */
int sas_command_interface(int fd, int command, unsigned char *buf);

/* Firmware revision (firmLen >= 9) and serial number (serialLen >= 21) of
 * the disk at device, inside the root section; without raw, the masked
 * serial of an own-brand hard disk gets its fourth character back. 0 or -1. */
int DoSmartFirmAndSerialRead(const char *device, char *firm, int firmLen, char *serial, int serialLen, int raw);
int SmartFirmAndSerialRead(const char *device, char *firm, int firmLen, char *serial, int serialLen);
int SmartSerialRead(const char *device, char *serial, int serialLen);
/* The IDENTIFY text field of count bytes (at most 64) at words, trimmed, into
 * out (room for count + 1 bytes). */
void AtaIdentifyStringGet(char *out, const uint16_t *words, int count);

/* The values page, and the thresholds page when asked (each 512 bytes). */
int SmartDataRead(const char *device, unsigned char *values, unsigned char *thresholds);
int SmartValuesRead(const char *device, int fd, unsigned char *values);
/* Raw value of attribute 194 / 190 of a values page, -1 when absent. */
int SmartTemperatureAttrGet(const unsigned char *values);
int SmartAirflowTemperatureAttrGet(const unsigned char *values);
/* The raw value of an entry, also as decimal text into out
 * (SMART_ATTR_RAW_TEXT_SIZE bytes); -1 for null arguments. */
long long SmartAttrRawValueParse(char *out, const unsigned char *entry);
/* Swaps the two bytes of the 16-bit word at p. */
void SmartWordSwap(void *p);
/* 8-bit sum of a 512-byte sector: 0 means valid. */
unsigned char AtaSectorChecksum(const unsigned char *sector);

/* Root section: raises the effective user and group ids to 0 around one
 * call (user first, so the group can follow) and puts the remembered ones
 * back. Both give 0, or -1 with errno EPERM when an id could not be
 * changed; the messages go to LOG_AUTH. Inside the library use the guard of
 * disk/disk_internal.h. */
int ENTERCriticalSection(uid_t *savedUid, gid_t *savedGid);
int LEAVECriticalSection(uid_t savedUid, gid_t savedGid);

#ifdef __cplusplus
}
#endif

#endif
