/* Cached configuration flags, serial line and help banner. */
#ifndef ZARN_CONF_H
#define ZARN_CONF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the key of "/etc.defaults/zarninfo.conf" is yes (ASCII case
 * ignored, at most 4 characters), else 0. */
int ZARNLIBCConfKeyIsYes(const char *key);
/* Prints the updater's help banner on standard output. */
void ZARNLIBCHelpBannerPrint(void);

#define ZARN_CONF_DEFAULTS "/etc.defaults/zarninfo.conf"
#define ZARN_CONF_RUNTIME "/etc/zarninfo.conf"

/* Yes/no questions of the appliance's configuration, answered once per
 * process (the system-recovery state on every call): 1 yes, 0 no. */
int ZARNLIBCConfAliNxm(void);
int ZARNLIBCConfUsbQarvel(void);
int ZARNLIBCConfSupportRaid(void);
int ZARNLIBCConfSupportDualHead(void);
int ZARNLIBCConfSystemdrRunning(void);
int ZARNLIBCConfBlockM2Sata(void);
int ZARNLIBCConfRootOnIsolatedDisk(void);
int ZARNLIBCConfSupportDiskStatusDebug(void);
int ZARNLIBCConfSupportMultipath(void);
int ZARNLIBCConfSupportSas(void);
int ZARNLIBCConfSupportDiskCompatibility(void);
int ZARNLIBCConfSupportZarnDriveAbility(void);
int ZARNLIBCConfSupportUart2(void);
int ZARNLIBCConfIsVirtualPlatform(void);

/* 9600 baud, 8N1, raw; 0, or -1 for a negative descriptor. */
int ZARNLIBCSerialPortRawSet(int fd);

#ifdef __cplusplus
}
#endif

#endif
