#include "updater_base.h"

UPDTOptions gUpdt;
