// The pre-update check's texts and its reasons file.
#include <cctype>
#include <string>
#include <vector>

#include "updater_base.h"
#include "updater_precheck.h"
#include "zarn/core.h"
#include "zarn/trusted_file.h"

// Falls back to "enu" for a null, empty or overlong code and for one holding anything but letters
// and underscores. No slash or dot can therefore reach the path, and "pt-br" gives "enu" because
// of its hyphen.
std::string UPDTPreCheckLanguage(const char *lang)
{
    // The code becomes a directory name under the update directory.
    std::string_view code(lang ? lang : "");
    if (code.empty() || code.size() > UPDT_LANG_MAX) return "enu";
    for (char c : code)
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') return "enu";
    return std::string(code);
}

// Reads in two passes: a call without a buffer gives the size to allocate, and a second one fills
// it. A missing key and a failed second read both end in a log line and an empty string.
std::string UPDTPreTexts::Get(const char *key, size_t room) const
{
    const int need = ZARNLIBCFileGetKeyValue(path_.c_str(), key, nullptr, 0, 0);
    if (need > 0) {
        std::vector<char> buf(static_cast<size_t>(need));
        if (ZARNLIBCFileGetKeyValue(path_.c_str(), key, buf.data(), need, 0) > 0) return UPDTCut(buf.data(), room);
    }
    ZARN_LOG("Failed to find key " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
    return std::string();
}

// One pass over the input, so the ampersands it adds are not escaped again.
std::string UPDTHtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the values are escaped; the template's own markup passes through. "<b>%s</b>%s" with the
// single value "a&b" gives "<b>a&amp;b</b>": a slot without a value becomes empty, and surplus
// values are dropped.
std::string UPDTTemplateFill(std::string_view tmpl, std::initializer_list<std::string_view> values)
{
    std::string out;
    auto next = values.begin();
    for (size_t at = 0;;) {
        const size_t slot = tmpl.find("%s", at);
        if (slot == std::string_view::npos) {
            out.append(tmpl.substr(at));
            return out;
        }
        out.append(tmpl.substr(at, slot - at));
        if (next != values.end()) out += UPDTHtmlEscape(*next++);
        // The search goes on in the template, so a "%s" inside a value is not filled.
        at = slot + 2;
    }
}

std::string UPDTCut(std::string s, size_t room)
{
    // The test matters because resize() would pad a shorter string with NUL bytes.
    if (s.size() > room) s.resize(room);
    return s;
}

void UPDTReasonsWrite(std::initializer_list<std::pair<const char *, std::string_view>> keys)
{
    // Lines as the key=value writer makes them: "%s=%s\n".
    std::string text;
    for (const auto &[key, value] : keys) {
        // A line break in a value would begin a line of its own and could pass for another key, so
        // that pair is left out while the others are still written.
        if (value.find_first_of("\r\n") != std::string_view::npos) {
            ZARN_LOG("Failed to set key value %s", key);
            continue;
        }
        text.append(key).append("=").append(value).append("\n");
    }
    if (zarn::StatusFileReplace(UPDT_REASON_FILE, text) != 0)
        ZARN_LOG("Failed to set key value " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
}
