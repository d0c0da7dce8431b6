#include "service_internal.h"

namespace {

// Lays the upper object's top-level members over the base, whole.
void LayOver(json_object *base, json_object *upper)
{
    json_object_object_foreach(upper, key, value)
    {
        json_object_object_del(base, key);
        // The base takes its own reference: the upper object is released
        // after the merge and must not take the member with it.
        zarn::UniqueJson ref(json_object_get(value));
        if (json_object_object_add(base, key, ref.get()) == 0) (void)ref.release(); // base holds it now
    }
}

} // namespace

namespace zarn::svc {

json_object *RootObjectGet(const Layout &l, const char *service)
{
    if (service == nullptr) {
        ZARN_ARG_FAIL("((void *)0) != szService");
        return nullptr;
    }
    UniqueJson base(TypeObjectGet(l, service, SERVICE_CFG_TYPE_BASE));
    if (!base) return nullptr;
    for (int type : {SERVICE_CFG_TYPE_OVERRIDE, SERVICE_CFG_TYPE_RUNTIME}) {
        UniqueJson upper(TypeObjectGet(l, service, type));
        if (upper) LayOver(base.get(), upper.get());
    }
    return base.release();
}

} // namespace zarn::svc

extern "C" json_object *ZARNServiceCfgRootObjectGet(const char *szService)
{
    return zarn::svc::RootObjectGet(zarn::svc::ApplianceLayout(), szService);
}
