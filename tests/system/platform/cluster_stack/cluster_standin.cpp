// Test-only stand-in for the cluster stack's tools: one static program
// built as "crm", "crm_node", "zarnha" and "cluster_tool" (ZARN_STANDIN_ROLE);
// "cluster_tool" is installed as each of the others ("cibadmin",
// "crm_resource", "corosync-objctl", the address agent "IPaddr2") and takes
// its name from the path it was started by. The cluster library starts these
// tools thousands of times in one poll, so they answer without a shell.
// The answers are in cluster_answer.cpp.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_answer.h"

int main(int argc, char **argv)
{
    const char *slash = std::strrchr(argv[0], '/');
    const std::string role = ZARN_STANDIN_ROLE;
    const std::string name = !role.empty() ? role : slash ? slash + 1 : argv[0];
    std::string out;
    const int status = zarn::test::ClusterToolAnswer(name, std::vector<std::string>(argv + 1, argv + argc), out, false);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return status;
}
