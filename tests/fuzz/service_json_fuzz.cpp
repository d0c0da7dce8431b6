// Reads fuzzed service files: the input is up to three files (base,
// override, runtime) separated by NUL bytes, laid out in a private tree.
#define ZARN_SRC "service_json_fuzz"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/service_internal.h"

namespace {

// The layout holds plain pointers into the strings of the same object. A Tree must therefore not
// be copied or moved, and its strings must not change once the constructor has set the layout.
struct Tree {
    std::string root, base_dir, error_dir, base_fmt, override_fmt, runtime_fmt;
    zarn::svc::Layout layout{};

    Tree()
    {
        char tmpl[] = "/tmp/zarn-svc-fuzz.XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        root = tmpl;
        base_dir = root + "/base";
        error_dir = base_dir + "/error";
        base_fmt = base_dir + "/%s.cfg";
        override_fmt = root + "/override/%s.cfg";
        runtime_fmt = root + "/run/%s.cfg";
        for (const std::string &d : {base_dir, root + "/override", root + "/run"}) ::mkdir(d.c_str(), 0755);
        // Set last, when the strings have their final text; an assignment to one of them later
        // could leave its pointer dangling.
        layout = {{base_fmt.c_str(), override_fmt.c_str(), runtime_fmt.c_str()}, base_dir.c_str(), error_dir.c_str()};
    }
    ~Tree()
    {
        // The overload with an error code reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // The type has to be 0, 1 or 2, in the order base, override, runtime; it indexes the table
    // unchecked.
    std::string File(int type) const
    {
        static const char *const dirs[] = {"/base/", "/override/", "/run/"};
        return root + dirs[type] + "svc.cfg";
    }
};

void Write(const std::string &path, std::string_view data)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) std::abort();
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The tree outlives each input, so the loop below has to write or remove all three files, or
    // an old one would leak into this run.
    static Tree tree;
    std::string_view in(reinterpret_cast<const char *>(data), size);
    for (int type = 0; type < 3; ++type) {
        size_t cut = in.find('\0');
        std::string_view part = in.substr(0, cut);
        // The base file is written even when empty, while an empty override or runtime part means
        // no file. Input "{}", NUL, NUL, "{}" gives a base and a runtime file and no override.
        if (type == 0 || !part.empty()) {
            Write(tree.File(type), part);
        } else {
            ::unlink(tree.File(type).c_str());
        }
        in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
    }

    ZARNServiceCfgValidate(tree.File(0).c_str());
    json_object_put(zarn::svc::RootObjectGet(tree.layout, "svc"));
    {
        // One item per input keeps a run cheap; the size picks which.
        const ServiceCfgInfo *row = ZARNServiceCfgInfoTableGet() + size % 9;
        // The call may replace the list, so ownership is released to a raw pointer and taken back
        // from whatever it holds afterwards.
        zarn::UniqueSzList list(ZARNLIBCSzListAlloc(512));
        SzList *raw = list.release();
        zarn::svc::ConfigInfoGet(tree.layout, "svc", row->info, &raw);
        list.reset(raw);
    }
    ServiceRunKey key;
    zarn::svc::ServiceRunkeyGet(tree.layout, "svc", &key);
    zarn::svc::IsPackage(tree.layout, "svc");
    // The enumeration runs last because it can move the base file that the calls above read.
    zarn::UniqueSzList names(ZARNLIBCSzListAlloc(512));
    SzList *raw = names.release();
    zarn::svc::ServiceEnum(tree.layout, &raw); // moves an invalid base file aside
    names.reset(raw);
    return 0;
}
