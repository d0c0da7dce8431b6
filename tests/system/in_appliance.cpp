#include "system/in_appliance.h"

#include <stdlib.h>
#include <unistd.h>

#include "support/child.h"
#include "system/appliance_enter.h"

namespace zarn::test {

void InAppliance(const Appliance &app, const std::function<void()> &body, std::chrono::seconds timeout,
                 std::source_location where)
{
    const detail::Entry entry = detail::OpenEntry(app.init_pid());
    const pid_t parent = ::getpid();
    InReportingChild(
        [&] {
            detail::EnterAppliance(entry, parent);
            if (::chdir("/") != 0) ::_exit(126);
            for (auto &[name, value] : detail::kApplianceEnv) ::setenv(name, value, 1);
            return true;
        },
        body, timeout, where);
}

} // namespace zarn::test
