// A service tree in a temporary directory: base, override and runtime
// files and the error directory, laid out like the appliance's.
#ifndef ZARN_TEST_SERVICE_FIXTURE_H
#define ZARN_TEST_SERVICE_FIXTURE_H

#ifndef ZARN_SRC
#define ZARN_SRC "service_test"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/service_internal.h"
#include "support/tempdir.h"

namespace zarn::test {

// A minimal base file that passes the schema.
inline constexpr const char *kValidBase = R"({
  "auto_start": "yes",
  "init_job_map": { "upstart": [ "svc-job" ] }
})";

class ServiceTree : public ::testing::Test {
protected:
    ServiceTree()
        : base_fmt_(tmp_.path() + "/etc/zarnservice.d/%s.cfg"),
          override_fmt_(tmp_.path() + "/etc/zarnservice.override/%s.cfg"),
          runtime_fmt_(tmp_.path() + "/run/zarnservice/service/%s.cfg"),
          base_dir_(tmp_.path() + "/etc/zarnservice.d"), error_dir_(base_dir_ + "/error")
    {
        layout_ = {{base_fmt_.c_str(), override_fmt_.c_str(), runtime_fmt_.c_str()},
                   base_dir_.c_str(),
                   error_dir_.c_str()};
        std::filesystem::create_directories(base_dir_);
    }

    std::string FilePath(int type, const std::string &service) const
    {
        static const char *const dirs[] = {"/etc/zarnservice.d/", "/etc/zarnservice.override/",
                                           "/run/zarnservice/service/"};
        return tmp_.path() + dirs[type] + service + ".cfg";
    }
    void Put(int type, const std::string &service, std::string_view json) const
    {
        std::string p = FilePath(type, service);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        WriteFile(p, json);
    }
    bool Has(int type, const std::string &service) const { return std::filesystem::exists(FilePath(type, service)); }
    std::string Read(int type, const std::string &service) const { return ReadFile(FilePath(type, service)); }

    // Names in a directory, to see that no temporary file is left behind.
    static std::vector<std::string> Names(const std::string &dir)
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir tmp_;
    std::string base_fmt_, override_fmt_, runtime_fmt_, base_dir_, error_dir_;
    svc::Layout layout_{};
};

// Items of a list, in order.
inline std::vector<std::string> Items(SzList *list)
{
    std::vector<std::string> out;
    for (int i = 0; i < svc::ListCount(list); ++i) out.emplace_back(ZARNLIBCSzListGet(list, i));
    return out;
}

// JSON text of an object, plain, for comparisons.
inline std::string Text(json_object *o) { return o ? json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN) : "null"; }

} // namespace zarn::test

#endif
