/* Per-thread error record of the appliance libraries. */
#ifndef ZARN_ERROR_H
#define ZARN_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes: a small number shifted left by 8. */
enum {
    ZARN_E_SUCCESS = 0x0000,
    ZARN_E_BUFFER_SMALL = 0x0100,
    ZARN_E_OUT_OF_MEMORY = 0x0200,
    ZARN_E_LOCK_TIMEOUT = 0x0400,
    ZARN_E_UNLOCK = 0x0500,
    ZARN_E_NOT_EXIST = 0x0700,
    ZARN_E_NOT_DIR = 0x0800,
    ZARN_E_OPEN = 0x0900,
    ZARN_E_READ = 0x0a00,
    ZARN_E_WRITE = 0x0b00,
    ZARN_E_BAD_PARAM = 0x0d00,
    ZARN_E_KEY_NOT_FOUND = 0x2000,
    ZARN_E_SECTION_NOT_FOUND = 0x2200,
    ZARN_E_STAT = 0x2700,
    ZARN_E_RENAME = 0x2800,
    ZARN_E_EXTERNAL = 0x2a00,
    ZARN_E_RULE_FILE = 0x2b00,
    ZARN_E_NOT_SUPPORTED = 0x2d00,
    ZARN_E_PATH_LONG = 0x3800,
    ZARN_E_MKDIR = 0x3c00,
    ZARN_E_BAD_FORMAT = 0x4000,
    ZARN_E_ATA = 0x6c00,
    ZARN_E_UNICODE = 0x8000,
    ZARN_E_SYSCALL = 0x8100,
    ZARN_E_VOLUME_LIST = 0x8300,
    ZARN_E_FORK = 0x9700,
    ZARN_E_PATH_COMPONENT = 0xa100,
    ZARN_E_NO_ROOM = 0xbe00,
    ZARN_E_JOIN_OVERFLOW = 0xbf00,
    ZARN_E_IFACE_INDEX = 0xd900,
    ZARN_E_WAIT = 0xe300,
    ZARN_E_VOLUMETAB = 0xf100,
};

/* Overwrites code, file and line of the calling thread's record. */
void ZARNLIBCErrorSet(int code, const char *file, int line);
int ZARNLIBCErrorCodeGet(void);
const char *ZARNLIBCErrorFileGet(void);
int ZARNLIBCErrorLineGet(void);

/* Appends text and a newline to the file at path and forces it to disk. */
int ZARNLIBCErrorLogSet(const char *path, const char *text);

#ifdef __cplusplus
}
#endif

#endif
