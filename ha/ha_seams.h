// Where the cluster library meets time and the cluster tools, so that a
// test need not wait nor start a process per check of a long poll: its
// tests reach it through zarn_ha_internal.
#ifndef ZARN_HA_SEAMS_H
#define ZARN_HA_SEAMS_H

#include <chrono>
#include <string>
#include <vector>

#include "zarn/pause.h"

namespace zarn::ha {

// Every pause of the library's polls and retries goes through Sleep.
using SleepFn = SleepSlot::Fn;
// Sleeps the whole pause (a signal does not cut it short), or hands it to
// the function set last.
void Sleep(std::chrono::microseconds pause);
// Sets the function that takes the pauses (null: the real sleep); the
// previous one.
SleepFn SleepSet(SleepFn fn);

// Answers a run of a cluster tool in place of the tool: argv (argv[0] the
// tool's path), its standard output appended to *out when out is given; the
// tool's exit status, or -1 when it could not be run.
using ToolFn = int (*)(const std::vector<std::string> &argv, std::string *out);
// The function set last (null: the tools themselves run).
ToolFn Tool();
// Sets the function that answers the runs of the command layer's tools
// started through its fork options and of its resource location query
// (null: the real tools); the previous one.
ToolFn ToolSet(ToolFn fn);

} // namespace zarn::ha

#endif
