/*
 * Checks the reader of the volume table, a text file with six columns per row, by writing small
 * tables into a temporary directory and reading them back. Each well-formed row is offered to a
 * handler, whose verdict decides whether it joins the resulting linked list and whether reading
 * goes on. Kept rows are put in front of earlier ones, so the expected lists run backwards through
 * the file. Bad rows are skipped without failing the read, and a missing file counts as an empty
 * table.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "volume/volume_internal.h"
#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

using zarn::test::TempDir;

// Owns the list and frees it when the test ends, also when an ASSERT returns early. Pass it by
// reference: a copy would free the same rows twice.
struct Rows {
    VolumeTabRow *head = nullptr;
    ~Rows() { ZARNVolumeTabRowListFree(head); }
    std::vector<std::string> Mounts() const
    {
        std::vector<std::string> out;
        for (VolumeTabRow *r = head; r; r = r->next) out.push_back(r->mount_path);
        return out;
    }
};

int KeepAll(VolumeTabRow *, void *) { return ZARN_VOLTAB_KEEP; }

// Replaces the table file and reads it in one step. The handler is a local copy whose address is
// valid just for this call, but its data pointer still refers to the caller's object, which has to
// outlive the call.
int Read(const TempDir &dir, const std::string &table, Rows &rows,
         VolumeTabHandler handler = VolumeTabHandler{KeepAll, nullptr})
{
    dir.Write("volumetab", table);
    return zarn::volume::TableEnumAt(dir.Path("volumetab").c_str(), &rows.head, &handler);
}

TEST(VolumeTable, RowsComeOutInReverseFileOrderWithTheirColumns)
{
    TempDir dir;
    Rows rows;
    // The table mixes tabs and repeated spaces between columns, and its last row has no newline;
    // all four rows must still be read. The third row has the unknown task word "x", which doesn't
    // cause the row to be skipped.
    ASSERT_EQ(Read(dir,
                   "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                   "/dev/md3\t/volume2  crashed building loc-internal cnr-cross\n"
                   "/dev/sdq1 /volumeUSB1/usbshare not_support x loc-usb cnr-other\n"
                   "/dev/md4 /volumeX1 normal none loc-eunit cnr-eunit",
                   rows),
              0);
    EXPECT_EQ(rows.Mounts(), (std::vector<std::string>{"/volumeX1", "/volumeUSB1/usbshare", "/volume2", "/volume1"}));
    // Follows the reversed order, so the head is the last row of the file.
    VolumeTabRow *x1 = rows.head, *usb = x1->next, *v2 = usb->next, *v1 = v2->next;
    EXPECT_STREQ(v1->dev_path, "/dev/md2");
    EXPECT_EQ(v1->status, 1);
    EXPECT_EQ(v1->task, 1);
    EXPECT_EQ(v1->location, 0x01);
    // Container words map to single bits, as locations do: cnr-cross is 1, cnr-internal 2,
    // cnr-eunit 4 and cnr-other 8.
    EXPECT_EQ(v1->container, 2);
    EXPECT_EQ(v2->status, 2);
    EXPECT_EQ(v2->task, 2);
    EXPECT_EQ(v2->container, 1);
    EXPECT_EQ(usb->status, 3);
    EXPECT_EQ(usb->location, 0x04);
    EXPECT_EQ(usb->container, 8);
    EXPECT_EQ(x1->location, 0x02);
    EXPECT_EQ(x1->container, 4);
}

TEST(VolumeTable, MalformedRowsAreSkipped)
{
    TempDir dir;
    Rows rows;
    // Starts from a known error code, so that the 0xf100 seen at the end can only come from this
    // read.
    ZARNLIBCErrorSet(0, "test", 1);
    ASSERT_EQ(Read(dir,
                   "/dev/md2 /volume1 normal none loc-internal\n"                     // five columns
                   "/dev/md2 /volume1 normal none loc-internal cnr-internal extra\n" // seven
                   "\n"
                   "/dev/md5 /volume5 normal none loc-moon cnr-internal\n" // unknown location
                   "/dev/md3 /volume3 normal none loc-internal cnr-internal\n",
                   rows),
              0);
    EXPECT_EQ(rows.Mounts(), (std::vector<std::string>{"/volume3"}));
    // The code is set although the read returned 0, so callers must judge success by the return
    // value and not by the error code.
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0xf100);
}

TEST(VolumeTable, PathsThatDoNotFitAreRefusedNotCut)
{
    TempDir dir;
    Rows rows;
    // "/volume1/" has 9 characters, and 9 + 118 = 127 is the longest path accepted. The next path
    // has 9 + 119 = 128 and the device path in the third row 5 + 123 = 128, so both rows are
    // dropped whole.
    const std::string fits = "/volume1/" + std::string(118, 'a');  // 127 characters
    const std::string too_long = "/volume2/" + std::string(119, 'a');
    ASSERT_EQ(Read(dir,
                   "/dev/md2 " + fits + " normal none loc-internal cnr-internal\n"
                   "/dev/md3 " + too_long + " normal none loc-internal cnr-internal\n"
                   "/dev/" + std::string(123, 'd') + " /volume3 normal none loc-internal cnr-internal\n",
                   rows),
              0);
    EXPECT_EQ(rows.Mounts(), (std::vector<std::string>{fits}));
}

struct Counting {
    std::vector<int> verdicts;
    size_t calls = 0;
};

// Answers with the next verdict from the script and counts the call. The index isn't checked, so
// the script needs a verdict for every row that will be offered.
int Scripted(VolumeTabRow *, void *data)
{
    auto *c = static_cast<Counting *>(data);
    return c->verdicts[c->calls++];
}

const char *kFour = "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                    "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
                    "/dev/md3 /volume3 normal none loc-internal cnr-internal\n"
                    "/dev/md4 /volume4 normal none loc-internal cnr-internal\n";

TEST(VolumeTable, HandlerDropsStopsAndAborts)
{
    TempDir dir;
    {
        // Rows 1 and 4 are dropped by verdict 1, row 2 is kept by 0 and row 3 by the undefined
        // value 7.
        Counting c{{1, 0, 7, 1}};
        Rows rows;
        ASSERT_EQ(Read(dir, kFour, rows, {Scripted, &c}), 0);
        EXPECT_EQ(rows.Mounts(), (std::vector<std::string>{"/volume3", "/volume2"})) << "7 keeps like 0";
    }
    {
        // Verdict 2 keeps the current row and then stops: row 2 is in the list, and the handler is
        // not called for rows 3 and 4.
        Counting c{{0, 2, 0, 0}};
        Rows rows;
        ASSERT_EQ(Read(dir, kFour, rows, {Scripted, &c}), 0);
        EXPECT_EQ(rows.Mounts(), (std::vector<std::string>{"/volume2", "/volume1"}));
        EXPECT_EQ(c.calls, 2u);
    }
    {
        // Verdict 3 fails the whole read. The two rows already kept are not handed out, so the
        // caller gets no partial list.
        Counting c{{0, 0, 3, 0}};
        Rows rows;
        EXPECT_EQ(Read(dir, kFour, rows, {Scripted, &c}), -1);
        EXPECT_EQ(rows.head, nullptr);
    }
}

TEST(VolumeTable, LocationFilterKeepsTheMask)
{
    TempDir dir;
    Rows rows;
    // 0x0c is 0x04 | 0x08, the USB and eSATA locations, so the internal row is filtered out.
    int mask = 0x0c;
    ASSERT_EQ(Read(dir,
                   "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                   "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other\n"
                   "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-other\n",
                   rows, {VolumeTabLocationFilter, &mask}),
              0);
    EXPECT_EQ(rows.Mounts(), (std::vector<std::string>{"/volumeSATA1/satashare", "/volumeUSB1/usbshare"}));
}

TEST(VolumeTable, MissingTableMeansNoVolumes)
{
    TempDir dir;
    // A marker address that is only compared, never followed. It is held in a plain pointer
    // because the destructor of Rows would try to free it.
    VolumeTabRow *rows = reinterpret_cast<VolumeTabRow *>(0x1);
    VolumeTabHandler h{KeepAll, nullptr};
    EXPECT_EQ(zarn::volume::TableEnumAt(dir.Path("none").c_str(), &rows, &h), 0);
    EXPECT_EQ(rows, reinterpret_cast<VolumeTabRow *>(0x1)) << "the list pointer is left as it was";
    // The arguments are checked even when the table doesn't exist: a null list pointer is an error
    // here, not an empty result, and so is the null handler below.
    EXPECT_EQ(zarn::volume::TableEnumAt(dir.Path("none").c_str(), nullptr, &h), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    VolumeTabRow *empty = nullptr;
    EXPECT_EQ(zarn::volume::TableEnumAt(dir.Path("none").c_str(), &empty, nullptr), -1);
}

} // namespace
