// The monitoring package's web API "ZARN.Orbisense.Package" version 1.
#ifndef ZARN_ORBISENSE_PACKAGE_API_H
#define ZARN_ORBISENSE_PACKAGE_API_H

#include <boost/optional.hpp>

#include "webapi/api.h"

namespace OrbisenseWebAPI {

class PackageAPI {
public:
    static void GetStatus(ZARN::APIRequest *request, ZARN::APIResponse *response);
    static void StartVEX(ZARN::APIRequest *request, ZARN::APIResponse *response);
    static void StopVEX(ZARN::APIRequest *request, ZARN::APIResponse *response);
    // The error code for a registration the service rejected.
    static int ToErrorNum(const boost::optional<int> &reason);
};

} // namespace OrbisenseWebAPI

// What the host looks up in the shared object.
extern "C" {
__attribute__((visibility("default"))) extern ZARN::APITableEntry gTable[3];
__attribute__((visibility("default"))) ZARN::APITableEntry *GetAPITable();
}

#endif
