// Private helpers of the serial-number readers.
#ifndef ZARN_SERIAL_INTERNAL_H
#define ZARN_SERIAL_INTERNAL_H

#include "zarn/core.h"
#include "zarn/log.h"
#include "zarn/owners.h"
#include "zarn/serial.h"

namespace zarn::serial {

// A serial number is text of at most this many characters.
constexpr int kMax = 35;

// Reads the file's serial number (one line end removed) into buffer, whole:
// 0; -1 when the file cannot be opened or read (code open_code / 0x0a00,
// or no record with 0) or the text does not fit (0x0d00, buffer zeroed).
// The record names the caller's place.
int ReadFile(const char *path, char *buffer, int size, int open_code, SrcLoc at = ZARN_HERE);

// Copies text that fits whole; otherwise zeroes buffer, sets 0x0d00 at the
// caller's place, -1.
int Deliver(const char *text, char *buffer, int size, SrcLoc at = ZARN_HERE);

} // namespace zarn::serial

#endif
