/* The appliance's core utility library: include this one header. */
#ifndef ZARN_CORE_H
#define ZARN_CORE_H

#include "zarn/error.h"
#include "zarn/unicode.h"
#include "zarn/szlist.h"
#include "zarn/szhash.h"
#include "zarn/str.h"
#include "zarn/kv.h"
#include "zarn/conf.h"
#include "zarn/cred.h"
#include "zarn/lock.h"
#include "zarn/proc.h"
#include "zarn/fs.h"
#include "zarn/volume.h"
#include "zarn/service.h"

#endif
