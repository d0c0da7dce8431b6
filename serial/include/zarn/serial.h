/* Serial numbers of the appliance: the kernel's, the chassis', the
 * container edition's, and the cluster's while the box runs in one.
 *
 * Its own library (zarn_serial): it asks the cluster library, which is built
 * on the core library, so it cannot be part of the core library itself.
 * Buffers take a serial number whole or not at all: one that does not fit
 * leaves the buffer zeroed, sets 0x0d00 and answers -1. */
#ifndef ZARN_SERIAL_H
#define ZARN_SERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZARN_KERNEL_SERIAL "/proc/sys/kernel/zarn_serial"
#define ZARN_KERNEL_CUSTOM_SERIAL "/proc/sys/kernel/zarn_custom_serial"
#define ZARN_CHASSIS_SERIAL "/tmp/zarn-chassis-serial-number"
#define ZARN_DNXM_SERIAL "/usr/zarn/etc/zarndnxm/serial"

/* kind 0 the serial number, 1 the custom one. */
int ZARNKernelSerialNumberRead(char *buffer, int size, int kind);
int ZARNKernelSerialNumberGet(char *buffer, int size);
int ZARNKernelCustomSerialNumberGet(char *buffer, int size);
/* The cluster's while HA runs; -1 on a dual-head box outside a cluster;
 * else the box's own. */
int ZARNSerialNumberGet(char *buffer, int size);
int ZARNCustomSerialNumberGet(char *buffer, int size);
int ZARNChassisSerialNumberGet(char *buffer, int size);
/* 0: this build is never the container edition. */
int ZARNIsDnxm(void);
int ZARNDnxmSerialNumberGet(char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
