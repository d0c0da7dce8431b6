// A web-API host of the test's own: loads a plug-in with dlopen, reads its
// method table and calls a method with the stand-in runtime's request and
// response objects, keeping the answer.
#ifndef ZARN_TEST_WEBAPI_HOST_H
#define ZARN_TEST_WEBAPI_HOST_H

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "webapi/api.h"

namespace zarn::test {

inline constexpr const char kPluginPath[] = "/usr/zarn/lib/webapi/ZARN.Orbisense.so";

class WebApiHost {
public:
    // The table has no terminator row: the host is told how many rows the
    // plug-in offers.
    WebApiHost(const std::string &path, std::size_t rows)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
        auto get = reinterpret_cast<ZARN::APITableEntry *(*)()>(dlsym(handle_, "GetAPITable"));
        if (get == nullptr) throw std::runtime_error("no GetAPITable");
        const ZARN::APITableEntry *table = get();
        table_.assign(table, table + rows);
    }
    ~WebApiHost() { dlclose(handle_); }
    WebApiHost(const WebApiHost &) = delete;
    WebApiHost &operator=(const WebApiHost &) = delete;

    const std::vector<ZARN::APITableEntry> &Table() const { return table_; }

    // Calls method of api (version) as the given user.
    ZARN::APIResponse Call(const std::string &api, int version, const std::string &method,
                           const std::string &user = "admin", bool admin = true) const
    {
        for (const auto &row : table_)
            if (api == row.api && version == row.version && method == row.method) {
                ZARN::APIRequest request(user, admin);
                ZARN::APIResponse response;
                row.handler(&request, &response);
                return response;
            }
        throw std::runtime_error("no such method: " + method);
    }

private:
    void *handle_ = nullptr;
    std::vector<ZARN::APITableEntry> table_;
};

} // namespace zarn::test

#endif
