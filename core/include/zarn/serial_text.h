// A serial number read from a kernel or appliance file: handed out whole or
// not at all, since a cut serial number is not the box's. The cluster
// library and the serial-number readers share it.
#ifndef ZARN_SERIAL_TEXT_H
#define ZARN_SERIAL_TEXT_H

#include "zarn/log.h"

namespace zarn {

// A serial number is text of at most this many characters.
inline constexpr int kSerialMax = 35;

// Copies text that fits whole into buffer: 0. Otherwise zeroes buffer and
// sets 0x0d00 at the caller's place: -1.
int SerialTextDeliver(const char *text, char *buffer, int size, SrcLoc at = ZARN_HERE);

// Reads path's serial number (one line end removed) into buffer, whole: 0.
// -1 when the file cannot be opened or read (open_code, or 0x0a00 for the
// read, is recorded unless open_code is 0; *unreadable is set when given)
// or when the text does not fit (0x0d00, buffer zeroed).
int SerialTextRead(const char *path, char *buffer, int size, int open_code, bool *unreadable = nullptr,
                   SrcLoc at = ZARN_HERE);

} // namespace zarn

#endif
