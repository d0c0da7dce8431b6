// The cluster configuration reader on random "ha.conf" contents: nothing
// crashes or leaks, a value found fits its buffer, and a value the quoted
// writer stored reads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "zarn/ha.h"

namespace {

const std::string &Path()
{
    static const std::string path = [] {
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/ha_conf_fuzz.XXXXXX" : "/tmp/ha_conf_fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl + "/ha.conf";
    }();
    static const bool cleanup = [] {
        return std::atexit([] {
                   unlink(path.c_str());
                   rmdir(path.substr(0, path.rfind('/')).c_str());
               }) == 0;
    }();
    (void)cleanup;
    return path;
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "ha_conf_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int type = in.ConsumeIntegralInRange<int>(0, HA_CONF_MAC1);
    const int slot = in.ConsumeIntegralInRange<int>(0, HA_CONF_SLOTS - 1);
    const std::string value = in.ConsumeRandomLengthString(1100);
    const std::string content = in.ConsumeRemainingBytesAsString();
    char key[HA_CONF_KEY_SIZE];
    Check(HAConfKeyGet(type, slot, key), "key of a real type");

    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << content;
    char got[HA_CONF_VALUE_SIZE];
    std::memset(got, 'x', sizeof got);
    if (HAConfFileValueGet(Path().c_str(), key, got)) Check(std::memchr(got, '\0', sizeof got) != nullptr, "terminated");

    // What the configuration's writer can carry reads back as written.
    const bool storable = value.find_first_of("\r\n\"") == std::string::npos && value.find('\0') == std::string::npos;
    if (storable && ZARNLIBCFileSetKeyValue(Path().c_str(), key, value.c_str(), "%s=\"%s\"\n") == 1) {
        const bool read = HAConfFileValueGet(Path().c_str(), key, got);
        // Blanks around a value are trimmed by every key=value reader.
        const size_t b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t");
        const std::string trimmed = b == std::string::npos ? "" : value.substr(b, e - b + 1);
        if (value.size() < HA_CONF_VALUE_SIZE && trimmed == value) {
            Check(read, "a written value is found");
            Check(got == value, "a written value reads back");
        }
    }
    return 0;
}
