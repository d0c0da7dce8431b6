// The appliance's cluster client library: include this one header.
#ifndef ZARN_HA_H
#define ZARN_HA_H

#include "zarn/core.h"

#endif
