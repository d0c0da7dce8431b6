// The cluster-stack command layer's helpers that the node operations share.
#ifndef ZARN_HA_LIBCRM_INTERNAL_H
#define ZARN_HA_LIBCRM_INTERNAL_H

#include <string>
#include <vector>

#include "ha_internal.h"

namespace zarn::ha::crm {

// The fork options of the layer's tool runs.
constexpr int kExecOptions = 0xbb;
constexpr const char kDummyStart[] = "DUMMY_START";
constexpr const char kDummyEnd[] = "DUMMY_END";

using Args = std::vector<std::string>;

// Runs the tool (argv[0]) and waits: its exit status, or -1.
int Run(const Args &argv);
// The same through ZARNLIBCExecl with the layer's fork options.
int Exec(const Args &argv, int options = kExecOptions);
std::string XmlEscape(const char *text);
// The node's host name, only when it is one that may reach a command line.
bool NodeHost(int node, char host[HA_HOSTNAME_SIZE]);
// Whether the passive node's resources all run on the host.
bool PassiveResourcesOn(const char *host);
// The check of a standby: whether a resource of the service group still
// runs on the host (the first one found ends it).
bool RunsAny(const char *host);
bool Online(int state);
bool NoClusterState(int state);

} // namespace zarn::ha::crm

#endif
