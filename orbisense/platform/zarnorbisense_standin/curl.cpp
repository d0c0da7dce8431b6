/*
 * Wraps libcurl calls so that a failure becomes an exception carrying curl's own code instead of a
 * return value to check. Handles, forms and lists stay the caller's to free.
 */
#include "zarnorbisense/curl.h"

namespace ZarnOrbisense::Utils {

CurlFailedException::~CurlFailedException() = default;
CurlFormFailedException::~CurlFormFailedException() = default;

void CurlPerform(CURL *handle)
{
    CURLcode rc = curl_easy_perform(handle);
    if (rc != CURLE_OK) throw CurlFailedException(curl_easy_strerror(rc), rc);
}

namespace {
size_t AppendToString(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    // Returning any other count than the one offered makes curl abort the transfer with a write
    // error.
    return size * count;
}
} // namespace

void CurlSetupWriteToString(CURL *handle, std::string &body)
{
    CURLcode rc = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToString);
    // curl keeps this address, so body must outlive the transfers made with handle.
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (rc != CURLE_OK) throw CurlFailedException("CurlSetupWriteToString", rc);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void CurlHttpPostAdd(CurlHttpPost &form, const std::string &name, CURLformoption option, const std::string &value)
{
    CURLFORMcode rc = curl_formadd(&form.first, &form.last, CURLFORM_COPYNAME, name.c_str(), option, value.c_str(),
                                   CURLFORM_END);
    if (rc != CURL_FORMADD_OK) throw CurlFormFailedException("CurlHttpPostAdd: " + name, rc);
}
#pragma GCC diagnostic pop

void CurlSlistAppend(curl_slist *&list, const std::string &line)
{
    // On failure the old list is untouched and list still points to it, so the caller can free it.
    curl_slist *grown = curl_slist_append(list, line.c_str());
    if (!grown) throw CurlFailedException("CurlSlistAppend", CURLE_OUT_OF_MEMORY);
    list = grown;
}

} // namespace ZarnOrbisense::Utils
