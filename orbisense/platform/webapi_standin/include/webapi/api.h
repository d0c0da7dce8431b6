// The appliance's web-API runtime as a plug-in sees it: the request and
// response objects handed to a method, and the rows of a plug-in's method
// table.
#ifndef WEBAPI_API_H
#define WEBAPI_API_H

#include <json/value.h>

#include <string>
#include <utility>

namespace ZARN {

class APIRequest {
public:
    APIRequest(std::string login_user, bool admin, ::Json::Value params = ::Json::Value())
        : login_user_(std::move(login_user)), admin_(admin), params_(std::move(params))
    {
    }
    // The signed-in user who made the call.
    const std::string &GetLoginUser() const { return login_user_; }
    // Whether that user belongs to the administrators' group.
    bool IsAdmin() const { return admin_; }
    const ::Json::Value &GetParams() const { return params_; }

private:
    std::string login_user_;
    bool admin_;
    ::Json::Value params_;
};

class APIResponse {
public:
    void SetSuccess(const ::Json::Value &data)
    {
        ++answers_;
        success_ = true;
        error_ = 0;
        data_ = data;
    }
    void SetError(int code, const ::Json::Value &data)
    {
        ++answers_;
        success_ = false;
        error_ = code;
        data_ = data;
    }
    // How many times the method answered (exactly once is right).
    int Answers() const { return answers_; }
    bool IsSuccess() const { return success_; }
    int GetError() const { return error_; }
    const ::Json::Value &GetData() const { return data_; }

private:
    int answers_ = 0;
    bool success_ = false;
    int error_ = 0;
    ::Json::Value data_;
};

using APIHandler = void (*)(APIRequest *, APIResponse *);

// One row of a plug-in's method table.
struct APITableEntry {
    const char *api;
    int version;
    const char *method;
    APIHandler handler;
};

} // namespace ZARN

#endif
