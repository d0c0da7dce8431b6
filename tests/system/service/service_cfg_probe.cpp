// Calls one service-configuration function of the core library and prints
// its result: "service_cfg_probe COMMAND ARGS...". Exit 0 on success, 1 on
// failure with "err=0x%04x" (the error record's code) on standard error.
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zarn/core.h"

namespace {

// The code comes from the library's error record as it stands now, so call this before anything
// else can set the record. It returns 1 so that a branch can end with "return Fail()".
int Fail()
{
    std::fprintf(stderr, "err=0x%04x\n", ZARNLIBCErrorCodeGet());
    return 1;
}

void PrintList(const SzList *list)
{
    for (int i = 0; i < list->count; ++i) std::printf("%s\n", ZARNLIBCSzListGet(list, i));
}

int Usage()
{
    std::fprintf(stderr, "usage: service_cfg_probe enum|merged|type|path|info-get|info-set|runkey|enabled|"
                         "package|value ARGS...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    const char *svc = argc > 2 ? argv[2] : nullptr;
    // Starts from a clear record, so the code that Fail prints was set after this point.
    ZARNLIBCErrorSet(0, nullptr, 0);

    if (cmd == "enum") {
        SzList *list = ZARNLIBCSzListAlloc(512);
        // The list goes in by address, so the pointer may have changed on return; printing and
        // freeing use it as it is then.
        int rc = ZARNServiceEnum(&list);
        if (rc == 0) PrintList(list);
        ZARNLIBCSzListFree(list);
        return rc == 0 ? 0 : Fail();
    }
    // From here on svc is not null. Only "enum" does without a service name, so it has to stay
    // above this check.
    if (argc < 3) return Usage();
    if (cmd == "merged" || cmd == "type") {
        json_object *o = cmd == "merged" ? ZARNServiceCfgRootObjectGet(svc)
                                         : ZARNServiceCfgTypeObjectGet(
                                               svc, static_cast<ServiceCfgType>(argc > 3 ? std::atoi(argv[3]) : 0));
        if (o == nullptr) return Fail();
        std::printf("%s\n", json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
        // The printed string belongs to the object, so the reference is dropped only after
        // printing.
        json_object_put(o);
        return 0;
    }
    if (cmd == "path" && argc > 3) {
        char path[4096];
        if (ZARNServiceCfgConfigPathGet(static_cast<ServiceCfgType>(std::atoi(argv[3])), svc, path, sizeof path) != 0)
            return Fail();
        std::printf("%s\n", path);
        return 0;
    }
    if (cmd == "info-get" && argc > 3) {
        SzList *list = ZARNLIBCSzListAlloc(512);
        // Base 0 lets the caller write the selector in hex or decimal: "0x80" and "128" ask for
        // the same.
        int rc = ZARNServiceCfgConfigInfoGet(svc, static_cast<int>(std::strtol(argv[3], nullptr, 0)), &list);
        if (rc == 0) PrintList(list);
        ZARNLIBCSzListFree(list);
        return rc == 0 ? 0 : Fail();
    }
    if (cmd == "info-set" && argc > 3) {
        SzList *list = ZARNLIBCSzListAlloc(512);
        // Items start at the fifth word. With none given the list stays empty, and that is still
        // passed on as a request.
        for (int i = 4; i < argc; ++i) ZARNLIBCSzListPush(&list, argv[i]);
        int rc = ZARNServiceCfgConfigInfoSet(svc, static_cast<int>(std::strtol(argv[3], nullptr, 0)), list);
        ZARNLIBCSzListFree(list);
        return rc == 0 ? 0 : Fail();
    }
    if (cmd == "runkey") {
        ServiceRunKey key;
        if (ZARNServiceCfgServiceRunkeyGet(svc, &key) != 0) return Fail();
        std::printf("%d\n", static_cast<int>(key));
        return 0;
    }
    if (cmd == "enabled") {
        std::printf("%d\n", ZARNServiceIsEnabled(svc));
        return 0;
    }
    if (cmd == "package") {
        std::printf("%d\n", ZARNServiceIsPackage(svc));
        return 0;
    }
    if (cmd == "value" && argc > 3) {
        char buf[256];
        int rc = ZARNServiceCfgStringValueGet(svc, argv[3], buf, sizeof buf);
        if (rc < 0) return Fail();
        // The buffer is read only when rc is 1; for an rc of 0 the line is "0 " with nothing after
        // the space.
        std::printf("%d %s\n", rc, rc == 1 ? buf : "");
        return 0;
    }
    // Reached by an unknown command, and by a known one that lacks its further argument, such as
    // "path ldap".
    return Usage();
}
