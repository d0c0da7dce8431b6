// What every serial-number reader includes.
#ifndef ZARN_SERIAL_INTERNAL_H
#define ZARN_SERIAL_INTERNAL_H

#include "zarn/core.h"
#include "zarn/log.h"
#include "zarn/owners.h"
#include "zarn/serial.h"
#include "zarn/serial_text.h"

#endif
