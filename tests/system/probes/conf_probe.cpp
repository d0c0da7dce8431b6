// Asks the cached configuration flags inside the appliance, in the order of
// its arguments, one line "name=answer" each. Steps between the questions
// change files, so a test can see what is cached for the process:
//   set:PATH:TEXT   write TEXT (\n for newlines) to PATH
//   rm:PATH         remove PATH
//   sysdev:SIZE     ZARNDiskSysDevicePathGet with a buffer of SIZE bytes
//   keyisyes:KEY    ZARNLIBCConfKeyIsYes
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "zarn/hardware.h"

namespace {

const std::map<std::string, int (*)()> kFlags = {
    {"alinxm", ZARNLIBCConfAliNxm},
    {"usbqarvel", ZARNLIBCConfUsbQarvel},
    {"supportraid", ZARNLIBCConfSupportRaid},
    {"dualhead", ZARNLIBCConfSupportDualHead},
    {"systemdr", ZARNLIBCConfSystemdrRunning},
    {"blockm2sata", ZARNLIBCConfBlockM2Sata},
    {"rootisolated", ZARNLIBCConfRootOnIsolatedDisk},
    {"diskstatusdebug", ZARNLIBCConfSupportDiskStatusDebug},
    {"multipath", ZARNLIBCConfSupportMultipath},
    {"sas", ZARNLIBCConfSupportSas},
    {"diskcompat", ZARNLIBCConfSupportDiskCompatibility},
    {"driveability", ZARNLIBCConfSupportZarnDriveAbility},
    {"uart2", ZARNLIBCConfSupportUart2},
    {"virtual", ZARNLIBCConfIsVirtualPlatform},
};

std::string Unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (auto it = kFlags.find(a); it != kFlags.end()) {
            std::printf("%s=%d\n", a.c_str(), it->second());
        } else if (a.rfind("set:", 0) == 0) {
            size_t colon = a.find(':', 4);
            std::string path = a.substr(4, colon - 4);
            FILE *f = std::fopen(path.c_str(), "w");
            if (!f) return 2;
            std::fputs(Unescape(a.substr(colon + 1)).c_str(), f);
            std::fclose(f);
        } else if (a.rfind("rm:", 0) == 0) {
            unlink(a.substr(3).c_str());
        } else if (a.rfind("sysdev:", 0) == 0) {
            char buf[64];
            std::memset(buf, 'X', sizeof buf);
            buf[sizeof buf - 1] = '\0';
            size_t size = std::stoul(a.substr(7));
            int rc = ZARNDiskSysDevicePathGet(buf, size > sizeof buf ? sizeof buf : size);
            std::printf("sysdev=%d %s\n", rc, buf);
        } else if (a.rfind("keyisyes:", 0) == 0) {
            std::printf("%s=%d\n", a.c_str(), ZARNLIBCConfKeyIsYes(a.c_str() + 9));
        } else {
            std::fprintf(stderr, "conf_probe: unknown step %s\n", a.c_str());
            return 2;
        }
    }
    return 0;
}
