/*
 * Keeps the package's state as one JSON object in a file. Queries load the whole file; setters
 * load it, change one member and write it back, so nothing is held in memory between calls. A
 * missing or unparsable file counts as an empty object, in which flags read as false.
 */
#include "zarnorbisense/package.h"

#include <sys/stat.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ZarnOrbisense {

namespace {

::Json::Value LoadState()
{
    std::ifstream in(kPackageStatePath);
    ::Json::Value v;
    ::Json::CharReaderBuilder b;
    std::string errs;
    // Callers look members up by name, which jsoncpp refuses on an array or a number, so anything
    // but an object becomes an empty one.
    if (!in || !::Json::parseFromStream(b, in, &v, &errs) || !v.isObject()) return ::Json::Value(::Json::objectValue);
    return v;
}

bool SaveState(const ::Json::Value &v)
{
    // Written beside the real file and renamed over it, so that a reader finds either the old
    // state or the new one, not a half-written file.
    const std::string tmp = std::string(kPackageStatePath) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << ::Json::writeString(::Json::StreamWriterBuilder(), v);
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), kPackageStatePath) == 0;
}

bool Flag(const char *key)
{
    // The const matters: a lookup on a const value gives null for a missing key instead of adding
    // it.
    const ::Json::Value v = LoadState();
    return v[key].isBool() && v[key].asBool();
}

bool SetFlag(const char *key, bool on)
{
    ::Json::Value v = LoadState();
    v[key] = on;
    return SaveState(v);
}

} // namespace

namespace Utils {

bool InitOrbisense()
{
    // The result is not looked at, since the directory may exist already; the stat below decides.
    mkdir("/usr/zarn/etc/orbisense", 0755);
    struct stat st;
    return stat("/usr/zarn/etc/orbisense", &st) == 0 && S_ISDIR(st.st_mode);
}

boost::optional<OrbisenseRequestService> OrbisenseRequestService::GetInstance(RejectCallback on_reject)
{
    return OrbisenseRequestService(std::move(on_reject));
}

std::pair<bool, std::string> OrbisenseRequestService::Register() const
{
    const ::Json::Value v = LoadState();
    const int reason = v["reject_reason"].isInt() ? v["reject_reason"].asInt() : 0;
    if (reason != 0) {
        if (on_reject_) on_reject_(reason);
        return {false, "registration rejected"};
    }
    return {SetFlag("registered", true), ""};
}

} // namespace Utils

namespace Package {

bool IsEnabled() { return Flag("enabled"); }

bool GetPackageStatusAndReason(::Json::Value &out)
{
    const ::Json::Value v = LoadState();
    // Without an integer status, out is left untouched.
    if (!v["status"].isInt()) return false;
    out["status"] = ToString(static_cast<Status>(v["status"].asInt()));
    out["reason"] = v["reason"].isArray() ? v["reason"] : ::Json::Value(::Json::arrayValue);
    return true;
}

std::string ToString(Status status)
{
    switch (status) {
    case kStopped: return "stopped";
    case kRunning: return "running";
    default: return "unknown";
    }
}

bool Enable() { return SetFlag("enabled", true); }
bool Disable() { return SetFlag("enabled", false); }
bool Unregister() { return SetFlag("registered", false); }

} // namespace Package

bool StartVEXPkg() { return SetFlag("vex_running", true); }
bool StopVEXPkg()
{
    // A package that will not stop ("vex_stuck") keeps running.
    if (Flag("vex_stuck")) return false;
    return SetFlag("vex_running", false);
}

} // namespace ZarnOrbisense
