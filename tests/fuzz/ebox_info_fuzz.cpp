// The expansion-unit parsers on random "zarn_pm_info" contents, sequence
// files and disk names: the key getters, the error-handling value, the model
// counts, the device lists of a unit, the unit number from the sequence and
// the disk lookup. Nothing crashes or leaks, and what the lookup answers is
// consistent with the unit's list.
#define ZARN_SRC "ebox_info_fuzz"
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ebox/ebox_internal.h"

namespace {

// The directory is made once per process and reused by every input; only the contents of its two
// files change.
const std::string &Dir()
{
    static const std::string dir = [] {
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/ebox_info_fuzz.XXXXXX" : "/tmp/ebox_info_fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    // The handler is registered after dir is built, so at exit it runs before dir is destroyed and
    // can still use the path. The files go first because rmdir takes only an empty directory.
    static const bool cleanup = [] {
        return std::atexit([] {
            unlink((dir + "/" ZARN_EBOX_INFO_FILE).c_str());
            unlink((dir + "/eunitseq").c_str());
            rmdir(dir.c_str());
        }) == 0;
    }();
    (void)cleanup;
    return dir;
}

void Put(const std::string &path, const std::string &content)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a parser opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "ebox_info_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The order of the Consume calls decides which input bytes become which value, so changing it
    // gives saved inputs another meaning.
    FuzzedDataProvider in(data, size);
    const bool family_9705 = in.ConsumeBool();
    const std::string info = in.ConsumeRandomLengthString(2048);
    const std::string seq = in.ConsumeRandomLengthString(1024);
    const std::string disk = in.ConsumeRandomLengthString(64);
    const std::string info_path = Dir() + "/" ZARN_EBOX_INFO_FILE;
    const std::string seq_path = Dir() + "/eunitseq";
    Put(info_path, info);
    Put(seq_path, seq);

    // calloc leaves the fields not set below zero or null. The chip is a C allocation because it
    // is released with free or along with its unit.
    auto *chip = static_cast<EboxHandle *>(std::calloc(1, sizeof(EboxHandle)));
    std::snprintf(chip->info_path, sizeof chip->info_path, "%s", info_path.c_str());
    chip->UniqueGet = family_9705 ? Ebox9705UniqueGet : Ebox3xxxUniqueGet;
    chip->ErrorProcessGet = EboxHostInfoErrorProcessGet;
    char buf[512];
    for (const char *key : {"deviceid", "vendorid", "EMID", "Unique", "zarn_device_list", "sata_host", "port_no",
                            "deepsleep_support", "error_handle"})
        (void)EboxInfoKeyGet(key, info_path.c_str(), buf, sizeof buf);
    (void)EboxHostInfoDeviceEmidGet(chip, buf, 32);
    (void)EboxHostInfoDeviceUniqueGet(chip, buf, 32);
    (void)EboxSataHostGet(chip, buf, 32);
    (void)EboxPortNoGet(chip, buf, 32);
    // Starts outside the allowed values, so the check below also fails when the call leaves the
    // flag unwritten.
    int flag = -1;
    const int state = EboxHostInfoErrorProcessGet(chip, &flag);
    Check(flag == 0 || flag == 1, "error-handling flag is 0 or 1");
    Check(state == 1 || flag == 0, "a failed query sets no flag");
    const int disks = EboxMaxDiskGet(chip);
    const int fans = EboxFanCountGet(chip);
    Check(disks == -1 || (disks >= 2 && disks <= 5), "disks per chip");
    Check(fans == -1 || (fans >= 1 && fans <= 4), "fans");
    (void)EboxHasDeviceList(chip);
    (void)zarn::ebox::FamilyOf(info.c_str());

    // A unit of this one chip, numbered from the sequence file.
    auto *unit = static_cast<EboxHost *>(std::calloc(1, sizeof(EboxHost)));
    unit->device_list = ZARNLIBCSzListAlloc(512);
    unit->handle.UniqueGet = EboxUnitUniqueGet;
    // Once attached, the chip belongs to the unit and goes with EboxHostListFree; only a refused
    // chip is freed here.
    if (!EboxUnitChipAttach(unit, chip)) std::free(chip);
    char value[512] = {};
    SzList *sequence = nullptr;
    if (ZARNLIBCFileGetKeyValue(seq_path.c_str(), ZARN_EBOX_SEQ_KEY, value, sizeof value, 0) > 0 &&
        (sequence = ZARNLIBCSzListAlloc(0)) != nullptr) {
        const char *first = ZARNLIBCStrSep(value, ",", &sequence) >= 0 ? ZARNLIBCSzListGet(unit->device_list, 0) : nullptr;
        if (first) {
            // Unit numbers count from 1 and 0 means no entry matched, so number 2 stands for list
            // index 1.
            unit->unit_no = zarn::ebox::UnitNumber(sequence, first);
            Check(unit->unit_no <= static_cast<unsigned>(sequence->count), "unit number within the sequence");
            // Drops the five characters of a prefix such as "/dev/", so "/dev/sdga" becomes
            // "sdga". The length test keeps first + 5 from passing the terminator of a shorter
            // name.
            const std::string name = std::strlen(first) >= 5 ? first + 5 : "";
            bool some_equal = false;
            for (int i = 0; i < sequence->count; ++i)
                some_equal = some_equal || (!name.empty() && name == ZARNLIBCSzListGet(sequence, i));
            if (unit->unit_no > 0) {
                const std::string entry = ZARNLIBCSzListGet(sequence, static_cast<int>(unit->unit_no) - 1);
                // A shorter entry may match: "sdg" numbers the disk "sdga".
                Check(!entry.empty() && name.starts_with(entry), "the entry is a leading part of the disk name");
                // With the sequence "sdg,sdga" and the disk "sdga", number 1 fails here because an
                // equal entry exists, and number 2 passes.
                Check(!some_equal || entry == name, "an equal entry wins");
            } else {
                // Only a missed equal entry is an error here; a missed leading part is not
                // checked.
                Check(!some_equal, "an equal entry numbers the unit");
            }
        }
        ZARNLIBCSzListFree(sequence);
    }
    // Covers no room, room for the terminator alone, and two usual sizes. All are below the 40
    // bytes of name.
    for (int len : {0, 1, 8, 32}) {
        char name[40];
        std::memset(name, 'X', sizeof name);
        const int index = EboxDiskUnitNameGet(disk.c_str(), name, len, unit);
        if (index >= 0) {
            // Must come before the memchr below, which can find nothing in zero bytes.
            Check(len > 0, "no answer into no room");
            Check(std::strcmp(ZARNLIBCSzListGet(unit->device_list, index), disk.c_str()) == 0, "index names the disk");
            Check(!disk.empty(), "an empty name matches nothing");
            Check(std::memchr(name, '\0', static_cast<size_t>(len)) != nullptr, "name ends within the buffer");
        }
    }
    // Comes last because the lookups above read the unit's device list.
    EboxHostListFree(unit);
    return 0;
}
