// The cluster tools' stand-ins answered in the test body's own process, for
// a poll whose thousands of checks would each start a tool: the calls are
// recorded and answered as the stand-in programs do (cluster_answer.h).
#ifndef ZARN_TEST_HA_TOOLS_H
#define ZARN_TEST_HA_TOOLS_H

#include <string>
#include <vector>

#include "cluster_answer.h"
#include "ha_seams.h"

namespace zarn::test {

class HaToolsInProcess {
public:
    HaToolsInProcess() : previous_(zarn::ha::ToolSet(&Answer)) {}
    ~HaToolsInProcess() { zarn::ha::ToolSet(previous_); }
    HaToolsInProcess(const HaToolsInProcess &) = delete;
    HaToolsInProcess &operator=(const HaToolsInProcess &) = delete;

private:
    // The tool takes its name from its path, as the installed stand-in does.
    static int Answer(const std::vector<std::string> &argv, std::string *out)
    {
        const std::string name = argv[0].substr(argv[0].rfind('/') + 1);
        std::string text;
        const int status = ClusterToolAnswer(name, {argv.begin() + 1, argv.end()}, text, true);
        if (out) *out += text;
        return status;
    }
    zarn::ha::ToolFn previous_;
};

} // namespace zarn::test

#endif
