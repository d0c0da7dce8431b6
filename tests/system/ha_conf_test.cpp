// The cluster configuration "ha.conf": key names, the virtual local and
// remote types, the read cache "/tmp/.ha.conf", writes and whole records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/in_appliance.h"
#include "zarn/ha.h"
#include "zarn/owners.h"

namespace {

using zarn::test::Appliance;
using zarn::test::ClusterBox;
using zarn::test::InAppliance;
using zarn::test::ReadFile;

constexpr const char *kConf = HA_CONF_PATH;
constexpr const char *kCache = HA_CONF_CACHE_PATH;

// Turns a failure into a text of its own, so one comparison covers both the return code and the
// value. The index matters only for keys that have slots.
std::string Get(int type, int index = 0)
{
    char buf[HA_CONF_VALUE_SIZE] = {};
    if (HAConfGet(type, index, buf, sizeof buf) != 0) return "<failed>";
    return buf;
}

class HaConf : public ::testing::Test {
protected:
    Appliance box;
    ClusterBox cluster{box};
};

TEST_F(HaConf, KeysAndVirtualTypesFollowTheHostDirection)
{
    InAppliance(box, [] {
        char key[HA_CONF_KEY_SIZE];
        // A slotted key is its base name followed by the number. The base of the MAC keys already
        // ends in an underscore, which gives mac1_7 but ha_if11.
        ASSERT_TRUE(HAConfKeyGet(HA_CONF_HA_IF, 11, key));
        EXPECT_STREQ(key, "ha_if11");
        ASSERT_TRUE(HAConfKeyGet(HA_CONF_MAC1, 7, key));
        EXPECT_STREQ(key, "mac1_7");
        ASSERT_TRUE(HAConfKeyGet(HA_CONF_LAN_NUM, 5, key)); // the index of a plain key is ignored
        EXPECT_STREQ(key, "lan_num");
        EXPECT_FALSE(HAConfKeyGet(HA_CONF_LOCAL_HOST, 0, key)) << "virtual types have no key";
        EXPECT_EQ(Get(HA_CONF_HA_IF, 3), "eth3");
        // The direction is 0 when this box is the one named in host0.
        EXPECT_EQ(HAHostDirectionGet(), 0);
    });
    struct Case {
        int type, index;
        const char *on_node_a, *on_node_b;
    };
    const Case cases[] = {
        {HA_CONF_LOCAL_DRBD_IP, 0, "169.254.1.1", "169.254.1.2"}, {HA_CONF_REMOTE_DRBD_IP, 0, "169.254.1.2", "169.254.1.1"},
        {HA_CONF_LOCAL_HOST, 0, "nodeA", "nodeB"},                {HA_CONF_REMOTE_HOST, 0, "nodeB", "nodeA"},
        {HA_CONF_LOCAL_IP, 0, "10.0.0.1", "10.0.0.2"},            {HA_CONF_REMOTE_IP, 0, "10.0.0.2", "10.0.0.1"},
        {HA_CONF_LOCAL_MAC, 2, "00:11:22:33:44:55", "66:77:88:99:aa:bb"},
        {HA_CONF_REMOTE_MAC, 2, "66:77:88:99:aa:bb", "00:11:22:33:44:55"},
    };
    for (const char *self : {"nodeA", "nodeB"}) {
        cluster.Self(self);
        InAppliance(box, [&] {
            // self[4] is the letter after node, so it picks the column for the box being played.
            for (const auto &c : cases)
                EXPECT_EQ(Get(c.type, c.index), self[4] == 'A' ? c.on_node_a : c.on_node_b)
                    << "type " << c.type << " on " << self;
        });
    }
    // Without host0 no virtual type resolves.
    cluster.Conf("host1=\"nodeB\"\nip0=\"10.0.0.1\"\n");
    // host0 was read many times above and would still be answered from the cache, which would hide
    // that it is gone from the file.
    box.Remove(kCache);
    InAppliance(box, [] {
        EXPECT_EQ(HAHostDirectionGet(), -1);
        EXPECT_EQ(Get(HA_CONF_LOCAL_IP), "<failed>");
        // A plain type needs no direction, so it still works without host0.
        EXPECT_EQ(Get(HA_CONF_IP0), "10.0.0.1");
    });
    EXPECT_TRUE(box.SyslogHas("Failed to get conf host0"));
    // 45 is the numeric value of HA_CONF_LOCAL_IP, the type requested above, so renumbering the
    // types changes this message.
    EXPECT_TRUE(box.SyslogHas("Failed to map virtual conf type 45 to real conf type"));
}

TEST_F(HaConf, BadTypesAndIndexesFailWithTheirMessages)
{
    InAppliance(box, [] {
        // Slots run from 0 to 11, which makes 12 the first one out of range.
        EXPECT_EQ(Get(HA_CONF_HA_IF, 12), "<failed>");
        EXPECT_EQ(Get(49), "<failed>");
        EXPECT_EQ(Get(-1), "<failed>");
        char small[4];
        EXPECT_EQ(HAConfGet(HA_CONF_HOST0, 0, small, 0), -1);
        EXPECT_EQ(HAConfGet(HA_CONF_HOST0, 0, nullptr, 4), -1);
    });
    // The message carries the number of the type, so 30 stands for HA_CONF_HA_IF here.
    EXPECT_TRUE(box.SyslogHas("Failed to get the key of conf type 30, idx 12"));
    EXPECT_TRUE(box.SyslogHas("Failed to map conf type 49 to real conf type"));
    EXPECT_TRUE(box.SyslogHas(std::strerror(EINVAL)));
    bool prefixed = false;
    for (auto &l : box.Syslog()) prefixed |= l.rfind("[HA-ERROR] conf:", 0) == 0;
    EXPECT_TRUE(prefixed) << "every line starts with the level word, the source and its line";
}

TEST_F(HaConf, CacheIsFilledOnReadAndFollowsEveryWrite)
{
    InAppliance(box, [] {
        // The cache must be absent at the start, or the next read would not show it being created.
        ASSERT_NE(::access(kCache, F_OK), 0);
        EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");
        EXPECT_EQ(ReadFile(kCache), "host0=nodeA\n") << "a missing cache is made holding the key read";
        EXPECT_EQ(Get(HA_CONF_COROSYNC_KEY), "s3cr3tkey");
        EXPECT_EQ(ReadFile(kCache).find("corosync"), std::string::npos) << "the corosync key is never cached";

        // A change made behind the library's back is not seen while cached.
        ASSERT_EQ(ZARNLIBCFileSetKeyValue(kConf, "host0", "nodeX", "%s=\"%s\"\n"), 1);
        // The old value is the expected one. Code that changes ha.conf directly has to drop the
        // cache itself, or readers keep getting what was cached.
        EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");

        // A write through the library changes both.
        ASSERT_EQ(HAConfSet(HA_CONF_HOST1, 0, "nodeC"), 0);
        EXPECT_NE(ReadFile(kConf).find("host1=\"nodeC\"\n"), std::string::npos);
        // A write stores the quoted form in the cache, while the read above stored host0 without
        // quotes. Reading the cache has to cope with both, as the next check shows for the quoted
        // one.
        EXPECT_NE(ReadFile(kCache).find("host1=\"nodeC\"\n"), std::string::npos);
        EXPECT_EQ(Get(HA_CONF_HOST1), "nodeC");
    });
    // Every whole-file write drops the cache.
    struct Write {
        const char *what;
        std::function<int()> run;
    };
    const Write writes[] = {
        {"record save",
         [] {
             // The record is loaded before it is saved, so the save puts back the present values
             // instead of blanking the configuration.
             HAConfRecord rec{};
             HAConfRecordLoad(&rec);
             return HAConfRecordSave(&rec);
         }},
        {"hash commit",
         [] {
             zarn::UniqueSzHash h(ZARNLIBCSzHashAlloc(1024));
             HAConfHashSet(zarn::InOutParam(h), HA_CONF_HA_GATEWAY, "10.0.0.254", 0);
             return HAConfHashCommit(h.get());
         }},
        {"reset", [] { return HAConfReset(); }},
    };
    for (const auto &w : writes) {
        InAppliance(box, [&] {
            // Compared with itself because only the side effect is wanted. The assertion after it
            // confirms that there is a cache for the write to remove.
            EXPECT_EQ(Get(HA_CONF_HOST0), Get(HA_CONF_HOST0)); // fills the cache
            ASSERT_EQ(::access(kCache, F_OK), 0);
            EXPECT_EQ(w.run(), 0) << w.what;
            EXPECT_NE(::access(kCache, F_OK), 0) << w.what << " leaves a stale cache";
        });
    }
}

TEST_F(HaConf, ForeignOrLinkedCacheIsNeitherReadNorWrittenThrough)
{
    // Holds the right key with a wrong value. Reading through the link would return evil, and
    // writing through it would change this file.
    box.WriteFile("/etc/victim", "host0=evil\n");
    InAppliance(box, [] {
        ASSERT_EQ(::symlink("/etc/victim", kCache), 0);
        EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");
        struct stat st;
        // lstat looks at the link itself. With stat a link that was still in place would pass as
        // the regular file behind it.
        ASSERT_EQ(::lstat(kCache, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by our own cache";
        EXPECT_EQ(ReadFile("/etc/victim"), "host0=evil\n");

        // Someone else's file in /tmp is no cache of ours either.
        ::unlink(kCache);
        std::ofstream(kCache) << "host0=evil\n";
        // The file is now regular and has a valid key, so its owner is all that is left to reject
        // it.
        ASSERT_EQ(::chown(kCache, 65534, 65534), 0);
        EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");
        ASSERT_EQ(::lstat(kCache, &st), 0);
        // Owned by root again, so the foreign file was replaced and not merely skipped.
        EXPECT_EQ(st.st_uid, 0u);
    });
}

TEST_F(HaConf, ValuesKeepBlanksAndRefuseLineBreaksAndQuotes)
{
    InAppliance(box, [] {
        ASSERT_EQ(HAConfSet(HA_CONF_HA_HOSTNAME, 0, "my cluster box"), 0);
        EXPECT_NE(ReadFile(kConf).find("ha_hostname=\"my cluster box\"\n"), std::string::npos);
        ::unlink(kCache);
        // The cache was just removed, so this value is parsed from ha.conf and shows that the
        // blanks survive there too.
        EXPECT_EQ(Get(HA_CONF_HA_HOSTNAME), "my cluster box");

        const std::string before = ReadFile(kConf);
        // A quote would end the value early, and a line break would begin a new line, here one
        // that sets ip0. Each is refused before anything is written, which the comparison with the
        // earlier text confirms.
        for (const char *bad : {"a\"b", "a\nip0=\"6.6.6.6", "a\rb"}) {
            EXPECT_EQ(HAConfSet(HA_CONF_HA_HOSTNAME, 0, bad), -1) << bad;
            EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
        }
        EXPECT_EQ(ReadFile(kConf), before);

        zarn::UniqueSzHash h(ZARNLIBCSzHashAlloc(1024));
        // The refused value must stay out of the log. After the block the key name is expected in
        // the syslog and the value is not.
        EXPECT_EQ(HAConfHashSet(zarn::InOutParam(h), HA_CONF_COROSYNC_KEY, "top\"secret", 0), -1);
        EXPECT_EQ(HAConfHashSet(zarn::InOutParam(h), HA_CONF_LOCAL_HOST, "x", 0), -1) << "no virtual types";
        EXPECT_EQ(HAConfHashSet(zarn::InOutParam(h), HA_CONF_HA_IP, "x", -1), -1);

        // A value longer than the caller's buffer is cut.
        const std::string forty(40, 'm');
        // 40 characters read into 16 bytes give the first 15 and a terminator, and the call still
        // succeeds.
        ASSERT_EQ(HAConfSet(HA_CONF_HA_MODEL, 0, forty.c_str()), 0);
        char sixteen[16];
        ASSERT_EQ(HAConfGet(HA_CONF_HA_MODEL, 0, sixteen, sizeof sixteen), 0);
        EXPECT_EQ(std::string(sixteen), forty.substr(0, 15));

        // The custom serial number into 31 bytes: taken as it is.
        const std::string sn31(31, '7');
        ASSERT_EQ(HAConfSet(HA_CONF_HA_SN_CUSTOM, 0, sn31.c_str()), 0);
        // The 32nd byte lies beyond the 31 passed to the getter and has to keep its x. A value of
        // exactly 31 characters fills the space without a terminator, so the result must be
        // compared by length and not as a C string.
        char raw[32];
        std::memset(raw, 'x', sizeof raw);
        ASSERT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, raw, 31), 0);
        EXPECT_EQ(std::string(raw, 31), sn31);
        EXPECT_EQ(raw[31], 'x') << "no byte past the 31";
        ASSERT_EQ(HAConfSet(HA_CONF_HA_SN_CUSTOM, 0, "0123456789"), 0);
        ASSERT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, raw, 31), 0);
        // A shorter value is padded with zero bytes up to the given size: 10 digits and 21 zeros
        // make the 31.
        EXPECT_EQ(std::string(raw, 31), std::string("0123456789") + std::string(21, '\0'));
    });
    EXPECT_FALSE(box.SyslogHas("top\"secret")) << "the corosync key is never logged";
    EXPECT_TRUE(box.SyslogHas("Failed to set hash, key: corosync_key"));
    EXPECT_TRUE(box.SyslogHas("Invalid index: -1"));
}

TEST_F(HaConf, WholeRecordRoundTripsEveryKey)
{
    InAppliance(box, [] {
        HAConfRecord rec;
        // memset also clears padding bytes, which matters because whole records are compared with
        // memcmp at the end.
        std::memset(&rec, 0, sizeof rec);
        ASSERT_EQ(HAConfRecordLoad(&rec), 0);
        EXPECT_STREQ(rec.host1, "nodeB");
        EXPECT_STREQ(rec.mac0_[2], "00:11:22:33:44:55");
        EXPECT_STREQ(rec.corosync_key, "s3cr3tkey");

        // Every field a value of its own.
        HAConfRecord out;
        std::memset(&out, 0, sizeof out);
        int n = 0;
        for (int type = 0; type <= HA_CONF_MAC1; ++type) {
            // Types below HA_CONF_HA_IF have one key and those from there up to HA_CONF_MAC1 have
            // twelve. With 30 plain types and 11 slotted ones that is 30 + 132 = 162 keys.
            for (int slot = 0; slot < (type >= HA_CONF_HA_IF ? HA_CONF_SLOTS : 1); ++slot) {
                char key[HA_CONF_KEY_SIZE];
                ASSERT_TRUE(HAConfKeyGet(type, slot, key));
                ++n;
                // Counted but given no value, because saving takes this key from the file and not
                // from the record.
                if (type == HA_CONF_COROSYNC_KEY) continue;
                // Located through a load of a file holding just this key.
                char *field = nullptr;
                {
                    HAConfRecord probe;
                    std::memset(&probe, 0, sizeof probe);
                    // The temporary stream truncates the file and closes it at the end of this
                    // statement, so the load after it sees exactly one key.
                    std::ofstream(kConf) << key << "=\"Q\"\n";
                    ASSERT_EQ(HAConfRecordLoad(&probe), 0) << key;
                    // The probe was all zero before the load, so the only Q in it marks where this
                    // key is stored. The same offset in out is the field to fill, which spares the
                    // test a list of fields that would need upkeep.
                    const char *at = static_cast<const char *>(std::memchr(&probe, 'Q', sizeof probe));
                    ASSERT_NE(at, nullptr) << key;
                    field = reinterpret_cast<char *>(&out) + (at - reinterpret_cast<const char *>(&probe));
                }
                // One character: the narrowest field holds no more.
                field[0] = static_cast<char>('A' + n % 58);
                // The remainder is at most 57, so the characters run from A to z and never include
                // a quote or a line break, which a value may not contain.
                field[1] = '\0';
            }
        }
        EXPECT_EQ(n, 162);
        std::ofstream(kConf) << "corosync_key=\"keep\"\n";
        ASSERT_EQ(HAConfRecordSave(&out), 0);
        const std::string text = ReadFile(kConf);
        int lines = 0;
        for (char c : text) lines += c == '\n';
        EXPECT_EQ(lines, 162) << "161 keys written, the corosync key kept as it was";
        EXPECT_NE(text.find("corosync_key=\"keep\"\n"), std::string::npos);
        HAConfRecord back;
        std::memset(&back, 0, sizeof back);
        ASSERT_EQ(HAConfRecordLoad(&back), 0);
        // The loop left this field empty, while the record loaded back holds the file's value. It
        // is filled in here so that the two can be equal byte for byte.
        std::strcpy(out.corosync_key, "keep");
        EXPECT_EQ(std::memcmp(&out, &back, sizeof out), 0);

        // Nothing known in the file: -1 and the record as it was.
        std::ofstream(kConf) << "unrelated=\"1\"\n";
        // Starts as a copy of a filled record, so a load that cleared or partly changed it before
        // failing would be noticed.
        HAConfRecord same = back;
        EXPECT_EQ(HAConfRecordLoad(&same), -1);
        EXPECT_EQ(std::memcmp(&same, &back, sizeof same), 0);
    });
}

TEST_F(HaConf, HashCommitWarnsWithoutCacheAndRefusesAnEmptyHash)
{
    InAppliance(box, [] {
        zarn::UniqueSzHash h(ZARNLIBCSzHashAlloc(1024));
        // Nothing has been set yet, and a commit without any key is a failure.
        EXPECT_EQ(HAConfHashCommit(h.get()), -1);
        ASSERT_EQ(HAConfHashSet(zarn::InOutParam(h), HA_CONF_HA_IF_ENABLED, "true", 4), 0);
        // No value was read in this test, so there is no cache to remove. That costs only a
        // warning in the log, and the commit still returns 0.
        EXPECT_EQ(HAConfHashCommit(h.get()), 0);
        EXPECT_NE(ReadFile(kConf).find("ha_if_enabled4=\"true\"\n"), std::string::npos);
    });
    EXPECT_TRUE(box.SyslogHas("Failed to set keys to ha.conf"));
    EXPECT_TRUE(box.SyslogHas("[HA-WARN] conf:"));
    EXPECT_TRUE(box.SyslogHas("Failed to remove /tmp/.ha.conf: No such file or directory"));
}

TEST_F(HaConf, ResetCopiesThePackageDefaultOrBlanksEveryKey)
{
    InAppliance(box, [] {
        // No package default exists yet. The keys stay in the file with empty values, so host0 is
        // still a line of its own.
        ASSERT_EQ(HAConfReset(), 0);
        const std::string blank = ReadFile(kConf);
        EXPECT_NE(blank.find("host0=\"\"\n"), std::string::npos) << blank;
        EXPECT_EQ(blank.find("nodeA"), std::string::npos);
    });
    box.WriteFile(HA_CONF_DEFAULT_PATH, "host0=\"fresh\"\n");
    InAppliance(box, [] {
        ASSERT_EQ(HAConfReset(), 0);
        // The exact comparison shows a plain copy: none of the blanked keys of the first reset
        // remain beside the line of the default.
        EXPECT_EQ(ReadFile(kConf), "host0=\"fresh\"\n");
    });
}

} // namespace
