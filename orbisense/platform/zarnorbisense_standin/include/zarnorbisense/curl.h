// Thin functions around libcurl.
#ifndef ZARNORBISENSE_CURL_H
#define ZARNORBISENSE_CURL_H

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace ZarnOrbisense::Utils {

class CurlFailedException : public std::runtime_error {
public:
    CurlFailedException(const std::string &what, int code) : std::runtime_error(what), code(code) {}
    ~CurlFailedException() override;
    int code; // the CURLcode
};

class CurlFormFailedException : public std::runtime_error {
public:
    CurlFormFailedException(const std::string &what, int code) : std::runtime_error(what), code(code) {}
    ~CurlFormFailedException() override;
    int code; // the CURLFORMcode
};

// A form under construction, released with curl_formfree.
struct CurlHttpPost {
    curl_httppost *first = nullptr;
    curl_httppost *last = nullptr;
};

// curl_easy_perform; throws CurlFailedException with its code.
void CurlPerform(CURL *handle);
// The body of the reply is appended to body.
void CurlSetupWriteToString(CURL *handle, std::string &body);
// Adds a part; throws CurlFormFailedException.
void CurlHttpPostAdd(CurlHttpPost &form, const std::string &name, CURLformoption option, const std::string &value);
// Appends a line to a header list; throws CurlFailedException when out of memory.
void CurlSlistAppend(curl_slist *&list, const std::string &line);

} // namespace ZarnOrbisense::Utils

#endif
