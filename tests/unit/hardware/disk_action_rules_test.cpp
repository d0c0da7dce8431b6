// The rule files' own syntax: build ranges, action names, patterns and the
// loading of rule elements through XPath.
#include <regex.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "disk/disk_internal.h"

namespace {

// Checks how disk action rules are read, from single values up to entire rule files. The early
// tests hand literal text to the parsers for build lists, action names and patterns and need no
// set-up. The DiskRuleFile tests write XML into a temporary directory, give its path and an XPath
// expression to DiskParseEnum and inspect the DiskActionTable it fills. That table carries state
// between calls: a further DiskParseEnum appends to it, so it has to start zeroed and be released
// with DiskParseEnumFree.
struct RangeCase {
    const char *name; // the case's name in the test list
    const char *list;
    unsigned build;
    int expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

// The body is empty because the cases share no state; the class is there to carry the RangeCase
// parameter into TEST_P.
class DiskVersionRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DiskVersionRanges, BuildInList)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(DiskVersionInRange(c.build, c.list), c.expected) << c.list << " " << c.build;
}

// Both ends of a range belong to it: 25000 and 25999 give 1, 24999 and 26000 give 0. Build 42218
// misses the first range, then passes 42000-$, which has no upper limit. The lambda at the end
// makes each case's name part of the test's name, so names must be unique and hold just letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, DiskVersionRanges,
    ::testing::Values(RangeCase{"InTheOpenEnd", "25000-25999,42000-$", 42218, 1},
                      RangeCase{"BetweenTheRanges", "25000-25999,42000-$", 26000, 0},
                      RangeCase{"FirstOfTheFirstRange", "25000-25999,42000-$", 25000, 1},
                      RangeCase{"LastOfTheFirstRange", "25000-25999,42000-$", 25999, 1},
                      RangeCase{"JustBelowTheOpenEnd", "25000-25999,42000-$", 41999, 0},
                      RangeCase{"BelowTheFirstRange", "25000-25999,42000-$", 24999, 0},
                      // The open end counts only as the last item.
                      RangeCase{"OpenEndBeforeAnotherItem", "42000-$,1-2", 50000, 0},
                      RangeCase{"OpenEndAsTheLastItem", "1-2,42000-$", 50000, 1},
                      // Items that read neither way are skipped.
                      RangeCase{"JunkItemSkipped", "junk,7000-8000", 7500, 1},
                      RangeCase{"LoneNumberSkipped", "7000", 7000, 0}, RangeCase{"EmptyList", "", 1, 0},
                      RangeCase{"UnreadableEndSkipped", "7000-x", 7000, 0},
                      RangeCase{"RangeOfOneBuild", "5-5", 5, 1}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return std::string(info.param.name); });

// A null list admits no build, the same answer as for the empty list.
TEST(DiskVersionRanges, NullListIsOutOfRange) { EXPECT_EQ(DiskVersionInRange(1, nullptr), 0); }

TEST(DiskActionNames, CanonicalNumbersAndNames)
{
    // Lookup ignores case while the name handed back is in upper case: Sct_Off gives 14 and
    // SCT_OFF.
    struct Case {
        const char *text;
        int number;
        const char *canonical;
    } cases[] = {
        {"APM_255", 0, "APM_255"}, {"ncq_off", 2, "NCQ_OFF"},       {"sct_off", 14, "SCT_OFF"},
        {"Sct_Off", 14, "SCT_OFF"}, {"START_STOP", 21, "START_STOP"}, {"dummy", 20, "DUMMY"},
    };
    for (const Case &c : cases) {
        // Starts at -1 because 0 is a real action number, that of APM_255; a call that wrote no
        // number would otherwise pass that row.
        int number = -1;
        char name[32] = {};
        ASSERT_EQ(DiskActionParse(c.text, &number, name, sizeof name), 0) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
        EXPECT_STREQ(name, c.canonical) << c.text;
    }
}

TEST(DiskActionNames, UnknownNameIsNumber22)
{
    // A failed lookup still writes the number: the return value is -1, yet number turns from -1
    // into 22.
    int number = -1;
    char name[32] = "keep";
    EXPECT_EQ(DiskActionParse("SCT_OFFF", &number, name, sizeof name), -1);
    EXPECT_EQ(number, 22);
    EXPECT_EQ(DiskActionParse(nullptr, &number, name, sizeof name), -1);
    // A buffer size of 0 is refused although NCQ_ON is a known name.
    EXPECT_EQ(DiskActionParse("NCQ_ON", &number, name, 0), -1);
    // A short buffer gets what fits.
    char small[4] = {};
    // Unlike size 0, a short buffer is no error: three characters and the terminator fill the 4
    // bytes, and the number is still delivered.
    EXPECT_EQ(DiskActionParse("ncq_on", &number, small, sizeof small), 0);
    EXPECT_STREQ(small, "NCQ");
    EXPECT_EQ(number, 3);
}

TEST(DiskRegex, SearchAndWholeText)
{
    // The third argument holds flags for compiling the pattern, the fourth flags for running it. A
    // last argument of 0 accepts a hit anywhere in the text; 1 demands that the match cover the
    // whole text, so WD40 fails there while WDC.*X spans all 12 characters.
    EXPECT_EQ(DiskRegexMatch("WDC WD40EFRX", "WD40", REG_EXTENDED, REG_NOTEOL, 0), 1);
    EXPECT_EQ(DiskRegexMatch("WDC WD40EFRX", "^WD40", REG_EXTENDED, REG_NOTEOL, 0), 0);
    EXPECT_EQ(DiskRegexMatch("WDC WD40EFRX", "WD40", REG_EXTENDED, 0, 1), 0);
    EXPECT_EQ(DiskRegexMatch("WDC WD40EFRX", "WDC.*X", REG_EXTENDED, 0, 1), 1);
    // A pattern that cannot be compiled gives 0, so the caller cannot tell it from a pattern that
    // did not match.
    EXPECT_EQ(DiskRegexMatch("abc", "(", REG_EXTENDED, 0, 0), 0); // does not compile
    EXPECT_EQ(DiskRegexMatch(nullptr, "a", REG_EXTENDED, 0, 0), 0);
    // Case matters unless the caller passes REG_ICASE itself.
    EXPECT_EQ(DiskRegexMatch("Zarnova", "zarnova", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(DiskRegexMatch("Zarnova", "zarnova", REG_EXTENDED | REG_ICASE, 0, 0), 1);
}

class DiskRuleFile : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test early, so the rules are released either way. After
    // BadArgumentsLeaveTheTable it frees a table whose rules pointer is already null.
    void TearDown() override { DiskParseEnumFree(&table); }
    // Every call uses the name rules.xml, so a test that needs a second file beside it writes that
    // one under another name. The body goes in unescaped and must be valid XML text.
    std::string Rules(const std::string &root, const std::string &body)
    {
        dir.Write("rules.xml", "<?xml version=\"1.0\"?>\n<" + root + ">\n" + body + "</" + root + ">\n");
        return dir.Path("rules.xml");
    }
    // A base rule file with a DTD of its own.
    std::string RulesWithDtd(const std::string &dtd, const std::string &body)
    {
        // The dtd text lands between the brackets of the DOCTYPE, as the internal subset, so
        // entities declared there can be referenced in the body.
        dir.Write("dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE disk_control [" + dtd + "]>\n<disk_control>" + body +
                                 "</disk_control>\n");
        return dir.Path("dtd.xml");
    }
    zarn::test::TempDir dir;
    // Zeroed at the start because DiskParseEnum adds to the rules already in the table.
    DiskActionTable table{};
};

TEST_F(DiskRuleFile, ElementsBecomeRulesInOrder)
{
    // The second element is written in capitals to tell XPath matching, which respects case, from
    // the loader's own name check, which does not. Its color attribute has no field in a rule and
    // must not disturb the others.
    const std::string path =
        Rules("disk_control", "<disk model=\"ALL\">NCQ_OFF</disk>\n"
                              "<DISK MODEL=\" &quot;WD40.*&quot; \" firmware=\"82.00A82\" vendor=\"WDC\" "
                              "version=\"25000-25999,42000-$\" eunit=\"DX\" extra_info=\"slow\" serial=\"S1\" "
                              "adaptercard=\"M2D\" color=\"red\">sct_off</DISK>\n"
                              "<disk model=\"x\" internal=\"\">TRIM_OFF</disk>\n");
    ASSERT_EQ(DiskParseEnum(path.c_str(), &table, "/disk_control/disk", 0), 0);
    ASSERT_EQ(table.count, 2) << "an XPath of lower-case names finds only lower-case elements";
    EXPECT_STREQ(table.rules[0].szModel, "ALL");
    EXPECT_EQ(table.rules[0].action, 2);
    EXPECT_STREQ(table.rules[0].szAction, "NCQ_OFF");
    EXPECT_EQ(table.rules[1].action, 16);
    // The attribute's presence is what counts: internal="" has an empty value and still sets 1.
    EXPECT_EQ(table.rules[1].internal, 1);

    DiskActionTable all{};
    ASSERT_EQ(DiskParseEnum(path.c_str(), &all, "//*", 0), 0);
    ASSERT_EQ(all.count, 3) << "element names are compared without regard to case";
    const DiskActionRule &r = all.rules[1];
    EXPECT_STREQ(r.szModel, "WD40.*") << "trimmed, and one pair of quotes dropped";
    EXPECT_STREQ(r.szFirmware, "82.00A82");
    EXPECT_STREQ(r.szVendor, "WDC");
    EXPECT_STREQ(r.szVersion, "25000-25999,42000-$");
    EXPECT_STREQ(r.szEunit, "DX");
    EXPECT_STREQ(r.szExtraInfo, "slow");
    EXPECT_STREQ(r.szSerial, "S1");
    EXPECT_STREQ(r.szAdapterCard, "M2D");
    EXPECT_STREQ(r.szAction, "SCT_OFF");
    EXPECT_EQ(r.action, 14);
    EXPECT_EQ(r.internal, 0);
    // TearDown frees just the fixture's table, so this local one is released by hand.
    DiskParseEnumFree(&all);
}

TEST_F(DiskRuleFile, ValuesAreCutTo31Characters)
{
    const std::string path = Rules("disk_control", "<disk model=\"" + std::string(40, 'm') + "\">DUMMY</disk>\n");
    ASSERT_EQ(DiskParseEnum(path.c_str(), &table, "/disk_control/disk", 0), 0);
    ASSERT_EQ(table.count, 1);
    EXPECT_EQ(std::string(table.rules[0].szModel), std::string(31, 'm'));
}

TEST_F(DiskRuleFile, ElementsWithoutKnownTextAreSkipped)
{
    // Four ways to lack an action: no content, empty content, an unknown name, and a known name
    // that comes after a child element. Only the fifth element makes a rule.
    const std::string path = Rules("disk_control", "<disk model=\"a\"/>\n"
                                                   "<disk model=\"b\"></disk>\n"
                                                   "<disk model=\"c\">NO_SUCH_ACTION</disk>\n"
                                                   "<disk model=\"d\"><x/>NCQ_ON</disk>\n"
                                                   "<disk model=\"e\">EPC_OFF</disk>\n");
    ASSERT_EQ(DiskParseEnum(path.c_str(), &table, "/disk_control/disk", 0), 0);
    ASSERT_EQ(table.count, 1);
    EXPECT_STREQ(table.rules[0].szModel, "e") << "the skipped slots are used again";
    EXPECT_EQ(table.rules[0].action, 13);
    // An attribute that is absent reads as an empty string, with nothing left over from the
    // skipped elements.
    EXPECT_STREQ(table.rules[0].szFirmware, "");
}

TEST_F(DiskRuleFile, SecondFileAppends)
{
    const std::string base = Rules("disk_control", "<disk model=\"ALL\">NCQ_OFF</disk>\n");
    ASSERT_EQ(DiskParseEnum(base.c_str(), &table, "/disk_control/disk", 0), 0);
    dir.Write("custom.xml", "<disk_control_custom><disk model=\"A\">APM_254</disk>"
                            "<disk model=\"B\">DSL_OFF</disk></disk_control_custom>");
    // The custom file has another root element, so its XPath differs too. Its two rules follow the
    // base rule: actions 2, then 1 and 18.
    ASSERT_EQ(DiskParseEnum(dir.Path("custom.xml").c_str(), &table, "/disk_control_custom/disk", 1), 0);
    ASSERT_EQ(table.count, 3);
    EXPECT_EQ(table.rules[0].action, 2);
    EXPECT_EQ(table.rules[1].action, 1);
    EXPECT_EQ(table.rules[2].action, 18);
}

TEST_F(DiskRuleFile, RequiredFileMustExistParseAndHoldRules)
{
    const std::string missing = dir.Path("none.xml");
    EXPECT_EQ(DiskParseEnum(missing.c_str(), &table, "/disk_control/disk", 0), -1);
    // The root element is left open, so the file is not well-formed XML.
    dir.Write("bad.xml", "<disk_control><disk>NCQ_OFF</disk>");
    EXPECT_EQ(DiskParseEnum(dir.Path("bad.xml").c_str(), &table, "/disk_control/disk", 0), -1);
    const std::string empty = Rules("disk_control", "");
    EXPECT_EQ(DiskParseEnum(empty.c_str(), &table, "/disk_control/disk", 0), -1);
    EXPECT_EQ(DiskParseEnum(empty.c_str(), &table, "/disk_control/[", 0), -1) << "an expression that fails";
    EXPECT_EQ(table.rules, nullptr);
}

TEST_F(DiskRuleFile, OptionalFileMayBeMissingOrEmpty)
{
    const std::string base = Rules("disk_control", "<disk model=\"ALL\">NCQ_OFF</disk>\n");
    ASSERT_EQ(DiskParseEnum(base.c_str(), &table, "/disk_control/disk", 0), 0);
    // With a last argument of 1, a missing, malformed or empty file returns 0 and leaves the
    // earlier rules alone; the same three cases return -1 when it is 0.
    EXPECT_EQ(DiskParseEnum(dir.Path("none.xml").c_str(), &table, "/disk_control_custom/disk", 1), 0);
    dir.Write("bad.xml", "<<<");
    EXPECT_EQ(DiskParseEnum(dir.Path("bad.xml").c_str(), &table, "/disk_control_custom/disk", 1), 0);
    dir.Write("empty.xml", "<disk_control_custom/>");
    EXPECT_EQ(DiskParseEnum(dir.Path("empty.xml").c_str(), &table, "/disk_control_custom/disk", 1), 0);
    ASSERT_EQ(table.count, 1);
    EXPECT_EQ(table.rules[0].action, 2);
}

TEST_F(DiskRuleFile, BadArgumentsLeaveTheTable)
{
    const std::string base = Rules("disk_control", "<disk model=\"ALL\">NCQ_OFF</disk>\n");
    ASSERT_EQ(DiskParseEnum(base.c_str(), &table, "/disk_control/disk", 0), 0);
    EXPECT_EQ(DiskParseEnum(nullptr, &table, "/disk_control/disk", 0), -1);
    EXPECT_EQ(DiskParseEnum(base.c_str(), nullptr, "/disk_control/disk", 0), -1);
    ASSERT_NE(table.rules, nullptr);
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(DiskParseEnumFree(nullptr), -1);
    // Freeing clears the pointer but not the count, so after this call the count says nothing
    // about rules that can be read.
    EXPECT_EQ(DiskParseEnumFree(&table), 0);
    EXPECT_EQ(table.rules, nullptr);
    EXPECT_EQ(table.count, 1) << "the count is left";
}

TEST_F(DiskRuleFile, EntitiesAreNotExpandedAndNothingIsFetched)
{
    // The file holds a valid action name on purpose: if the entity were expanded, there would be
    // two rules and the first would have action 2 instead of 16.
    dir.Write("secret", "NCQ_OFF");
    const std::string path = RulesWithDtd("<!ENTITY leak SYSTEM \"file://" + dir.Path("secret") + "\">",
                                          "<disk model=\"ALL\">&leak;</disk><disk model=\"ALL\">TRIM_OFF</disk>");
    ASSERT_EQ(DiskParseEnum(path.c_str(), &table, "/disk_control/disk", 0), 0);
    ASSERT_EQ(table.count, 1) << "the external entity's text must not become an action";
    EXPECT_EQ(table.rules[0].action, 16);
}

TEST_F(DiskRuleFile, AttributeValuesAreTheirTextWithReferencesAsWritten)
{
    // A DTD of the file's own, with entities used in attribute values: a
    // reference never turns a rule into one for "ALL" or an empty pattern,
    // and a file of many references to a large entity loads at once.
    const std::string big(20000, 'x');
    // Expanded, 4000 references to 20000 characters would make 80 million characters; as written
    // they take 20000.
    std::string refs;
    for (int i = 0; i < 4000; ++i) refs += "&big;";
    const std::string path = RulesWithDtd("<!ENTITY m \"ALL\"><!ENTITY e \"\"><!ENTITY big \"" + big + "\">",
                                          "<disk model=\"&m;\" vendor=\"&e;\">NCQ_OFF</disk>"
                                          "<disk model=\"WD&amp;40&#65;&m;\" extra_info=\"" + refs + "\">TRIM_OFF</disk>"
                                          "<disk model=\"ALL\" firmware=\"82.00\">SCT_OFF</disk>");
    ASSERT_EQ(DiskParseEnum(path.c_str(), &table, "/disk_control/disk", 0), 0);
    ASSERT_EQ(table.count, 3) << "a rule file with a DTD still loads";
    EXPECT_STREQ(table.rules[0].szModel, "&m;");
    EXPECT_STREQ(table.rules[0].szVendor, "&e;");
    EXPECT_STREQ(table.rules[1].szModel, "WD&40A&m;") << "predefined and character references are text";
    // Six references of 5 characters make 30, and the 31st character is the ampersand of the
    // seventh.
    EXPECT_EQ(std::string(table.rules[1].szExtraInfo), std::string("&big;&big;&big;&big;&big;&big;&"));
    EXPECT_STREQ(table.rules[2].szModel, "ALL");
    EXPECT_STREQ(table.rules[2].szFirmware, "82.00");
}

TEST(DiskActionListFree, FreesAndClears)
{
    // The function takes the address of the list pointer; both a null address and a null list
    // behind it must be accepted.
    DiskActionListFree(nullptr);
    DISK_ACTION_LIST *list = nullptr;
    DiskActionListFree(&list);
    EXPECT_EQ(list, nullptr);
}

} // namespace
