// The unit-sequence file in /tmp counts only as root's own regular file:
// whatever else anyone plants there leaves every unit number 1.
#include <string>

#include "system/disk_planted.h"
#include "system/ebox_units.h"

namespace {

using zarn::test::EboxUnits;

class EboxPlanted : public EboxUnits {};

TEST_F(EboxPlanted, PlantedSequenceIsNotBelieved)
{
    AddHost(1, Chip("0x9705", "DX420", "0", "/dev/sdb,/dev/sdc"));
    AddHost(2, Chip("0x9705", "DX420", "0", "/dev/sdq"));
    const zarn::test::planted::Reader reader{ZARN_EBOX_SEQ_FILE, "eunitseq=sdq,sdb\n", [] {
                                                 EboxHost *list = nullptr;
                                                 std::string numbers = std::to_string(EboxHostEnum(&list)) + ":";
                                                 for (EboxHost *u = list; u; u = u->next)
                                                     numbers += std::to_string(u->unit_no) + " ";
                                                 EboxHostListFree(list);
                                                 return numbers;
                                             }};
    zarn::test::planted::ExpectEveryHazardIgnored(box, reader);
}

} // namespace
