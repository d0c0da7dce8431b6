/*
 * Probes with signal 0, which checks the pid but delivers nothing.
 */
#include "core_internal.h"

extern "C" int ZARNLIBCProcPidFileAlive(const char *path) { return ZARNLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0; }
