// The pieces of the pre-update check: its texts, its reasons file, the
// soft checks and the refresh of the disk compatibility database.
#ifndef ZARN_UPDATER_PRECHECK_H
#define ZARN_UPDATER_PRECHECK_H

#include "updater_base.h"
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "updater_records.h"

#define UPDT_REASON_FILE "/tmp/customized_reason"
#define UPDT_DISK_COMPAT_DIR "/var/lib/disk-compatibility/"
#define UPDT_DISK_COMPAT_ARCHIVE "DiskCompatibilityDB.tar"

// Room of the texts and parts, in characters.
enum {
    UPDT_TEXT_ROOM = 511,
    UPDT_TEXT_ROOM_LONG = 1023,
    UPDT_PART_ROOM = 511,
    UPDT_DISK_PART_ROOM = 1023,
    UPDT_PKG_PART_ROOM = 8191,
    UPDT_REASON_ROOM = 8191,
};

// The language code as a path piece: letters and "_" only, at most 7,
// anything else is "enu".
std::string UPDTPreCheckLanguage(const char *lang);

// The texts file of one language: every text read on its own, first
// matching line, cut to its room; a text that cannot be read is empty.
class UPDTPreTexts {
public:
    explicit UPDTPreTexts(std::string path) : path_(std::move(path)) {}
    const std::string &path() const { return path_; }
    std::string Get(const char *key, size_t room) const;

private:
    std::string path_;
};

// text with &, <, >, " and ' as HTML entities: names put into the reason.
std::string UPDTHtmlEscape(std::string_view text);
// The template's "%s" slots, in order, replaced by the escaped values (a slot
// without a value by nothing); nothing else in the template is read.
std::string UPDTTemplateFill(std::string_view tmpl, std::initializer_list<std::string_view> values);
// s cut to at most room characters.
std::string UPDTCut(std::string s, size_t room);

// Writes the reasons file whole, the keys in order, as one fresh file (the
// file lies in /tmp, open to every user); a failure is logged only.
void UPDTReasonsWrite(std::initializer_list<std::pair<const char *, std::string_view>> keys);

// -p: 0 when the update may go on without a word to the user, 62 when the
// reasons file says why it is blocked or what the user must read first.
int UPDTPreCheck(const UPDTRun &run);

// The soft stage from the package part to the end: 0 or 62.
int UPDTPreCheckSoft(const UPDTPreTexts &texts, const std::string &update_dir);

// The disk part: the maker's bundle drives that are not supported by the
// archive's version (its build number, nano 0).
std::string UPDTPreCheckDiskPart(const UPDTPreTexts &texts, const UPDTPatchInfo &archive);

// Extracts the archive's databases and installs those newer than what is
// installed. false (logged) when the archive is missing or does not
// extract: the disk part is skipped with it.
bool UPDTDiskCompatDbRefresh(const std::string &update_dir);

#endif
