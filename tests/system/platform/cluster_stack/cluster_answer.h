// The answer of a cluster stand-in tool, for its program and for a test that
// asks it in its own process.
#ifndef ZARN_TEST_CLUSTER_ANSWER_H
#define ZARN_TEST_CLUSTER_ANSWER_H

#include <string>
#include <vector>

namespace zarn::test {

// Records the call of the tool name and answers it (cluster_answer.cpp
// says how): the exit status, the output appended to out. A hook prints to
// the standard output, or into out with capture_hook.
int ClusterToolAnswer(const std::string &name, const std::vector<std::string> &args, std::string &out,
                      bool capture_hook);

} // namespace zarn::test

#endif
