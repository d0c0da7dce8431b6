// Readers of the hex dumps that the SCSI tools print: each line starts with
// its offset in hexadecimal, then the values.
#ifndef ZARN_HW_DISK_HEX_DUMP_INTERNAL_H
#define ZARN_HW_DISK_HEX_DUMP_INTERNAL_H

#include <cstdio>

#ifdef __cplusplus
extern "C" {
#endif

/* The temperature (byte 200) of an SCT status dumped by sg_raw, -1 when the
 * dump has no such line. */
int DiskSctStatusDumpTemperature(FILE *stream);
/* Bit 0 of word 206 of IDENTIFY DEVICE data dumped by sg_sat_identify: 1 or 0. */
int DiskIdentifyDumpSctSupport(FILE *stream);

#ifdef __cplusplus
}

#include <cstdio>

namespace zarn::disk {

// The line's leading offset, and its n-th value after the offset, both
// hexadecimal: -1 without an offset, 0 with fewer values, 1.
int DumpLineValue(const char *line, int n, unsigned *offset, unsigned *value);

} // namespace zarn::disk
#endif

#endif
