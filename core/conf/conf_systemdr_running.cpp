#include "conf_internal.h"
#include "core_internal.h"

// No cache in memory: the state can change while a process runs.
extern "C" int ZARNLIBCConfSystemdrRunning(void)
{
    const char *failed;
    int yes = zarn::conf::MarkedAnswer("/tmp/.systemdr.running", "/tmp/.systemdr.not.running", ZARN_CONF_RUNTIME,
                                       "runsystemdr", &failed);
    if (failed) ZARN_LOG("Failed to touch '%s'", failed);
    return yes;
}
