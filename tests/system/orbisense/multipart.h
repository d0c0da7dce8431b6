// The parts of a multipart/form-data body, in order, as a server reads them.
#ifndef ZARN_TEST_MULTIPART_H
#define ZARN_TEST_MULTIPART_H

#include <string>
#include <vector>

#include "support/canned_http_server.h"

namespace zarn::test {

// Splits a captured form-data request into parts so that tests can compare names, file names and
// bytes. ParseMultipart takes the boundary from the content-type header, cuts the body at each
// delimiter and lets DispositionValue pick the quoted values out of a part's header block. Parsing
// stops at the first part without an end, so a truncated body yields fewer parts rather than an
// error.
struct FormPart {
    std::string name;
    std::string filename; // empty for a plain field
    std::string content;
};

inline std::string DispositionValue(const std::string &headers, const std::string &key)
{
    const std::string marker = key + "=\"";
    auto pos = headers.find(marker);
    if (pos == std::string::npos) return "";
    pos += marker.size();
    return headers.substr(pos, headers.find('"', pos) - pos);
}

inline std::vector<FormPart> ParseMultipart(const HttpRequest &r)
{
    std::vector<FormPart> parts;
    auto it = r.headers.find("content-type");
    if (it == r.headers.end()) return parts;
    auto b = it->second.find("boundary=");
    if (b == std::string::npos) return parts;
    const std::string delim = "--" + it->second.substr(b + 9);
    std::size_t pos = r.body.find(delim);
    while (pos != std::string::npos) {
        pos += delim.size();
        if (r.body.compare(pos, 2, "--") == 0) break;
        pos += 2; // CRLF after the delimiter
        auto head_end = r.body.find("\r\n\r\n", pos);
        // The line end before the delimiter belongs to the delimiter, so it is searched for with
        // it and stays out of the content.
        auto next = r.body.find("\r\n" + delim, head_end);
        if (head_end == std::string::npos || next == std::string::npos) break;
        const std::string head = r.body.substr(pos, head_end - pos);
        // The space in " name" keeps the search from matching inside filename=".
        parts.push_back({DispositionValue(head, " name"), DispositionValue(head, "filename"),
                         r.body.substr(head_end + 4, next - head_end - 4)});
        // Skips only the CRLF, because the loop head steps over the delimiter itself.
        pos = next + 2;
    }
    return parts;
}

} // namespace zarn::test

#endif
