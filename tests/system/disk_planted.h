// What a local user can leave in /tmp at a name the disk layer or the
// expansion units read as root, and the one check every reader of such a
// name must pass: the call ends, answers as if nothing were there, reads no
// secret, and writes no planted target.
#ifndef ZARN_TEST_DISK_PLANTED_H
#define ZARN_TEST_DISK_PLANTED_H

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/must.h"

namespace zarn::test::planted {

enum class Hazard { kSecretLink, kFifo, kOtherUsersFile, kDirectory, kZeroLink };
inline constexpr Hazard kHazards[] = {Hazard::kSecretLink, Hazard::kFifo, Hazard::kOtherUsersFile,
                                      Hazard::kDirectory, Hazard::kZeroLink};

inline const char *Name(Hazard h)
{
    switch (h) {
    case Hazard::kSecretLink: return "a link to a root-only secret";
    case Hazard::kFifo: return "a FIFO";
    case Hazard::kOtherUsersFile: return "another user's regular file";
    case Hazard::kDirectory: return "a directory";
    case Hazard::kZeroLink: return "a link to /dev/zero";
    }
    return "?";
}

// The root-only file a link may point to, and a second name of a planted
// regular file that shows whether the file itself was written.
inline constexpr const char *kSecret = "/root/planted-secret";
inline std::string Keep(const std::string &path) { return path + ".planted-keep"; }

// One reader of a planted name.
struct Reader {
    std::string path;     // the name in /tmp
    std::string believed; // text that changes the answer when root's own file holds it
    std::function<std::string()> answer; // run in the appliance: the reader's answer as text
};

// The reader's answer, from a body of its own in the appliance. A call that
// does not end within the limit fails the test there.
inline std::string AnswerOf(const Appliance &box, const Reader &r)
{
    static constexpr const char *kAnswer = "/run/planted-answer";
    box.Remove(kAnswer);
    InAppliance(
        box,
        [&] {
            const std::string a = r.answer();
            std::ofstream(kAnswer) << a;
        },
        std::chrono::seconds(30));
    return box.Exists(kAnswer) ? box.ReadFile(kAnswer) : "(no answer)";
}

inline void Plant(const Appliance &box, const Reader &r, Hazard h)
{
    const std::string &p = r.path;
    switch (h) {
    case Hazard::kSecretLink:
        box.MakeDir("/root", 0700);
        box.WriteFile(kSecret, r.believed, 0600);
        Must(box.Sh("ln -s " + std::string(kSecret) + " " + p), "link");
        break;
    case Hazard::kFifo: Must(box.Sh("mkfifo -m 666 " + p), "mkfifo"); break;
    case Hazard::kOtherUsersFile:
        box.WriteFile(p, r.believed);
        Must(box.Sh("chown 65534:65534 " + p + " && ln " + p + " " + Keep(p)), "plant");
        break;
    case Hazard::kDirectory: box.MakeDir(p, 0777); break;
    case Hazard::kZeroLink: Must(box.Sh("ln -s /dev/zero " + p), "link"); break;
    }
}

// Removes whatever stands at path in the appliance, without following it.
inline void Clear(const Appliance &box, const std::string &path) { Must(box.Sh("rm -rf " + path), "rm"); }

// The text of root's own regular file at path, or "" when something else
// (or nothing) stands there.
inline std::string RootsOwnText(const Appliance &box, const std::string &path)
{
    const RunResult r =
        box.Sh("[ -f " + path + " ] && [ ! -L " + path + " ] && [ \"$(stat -c %u " + path + ")\" = 0 ] && cat " + path);
    return r.status == 0 ? r.out : "";
}

// The whole check of one reader: its answer with nothing at the name, proof
// that the believed text would change it, then every hazard in turn.
inline void ExpectEveryHazardIgnored(const Appliance &box, const Reader &r)
{
    SCOPED_TRACE(r.path);
    Clear(box, r.path);
    const std::string clean = AnswerOf(box, r);
    box.WriteFile(r.path, r.believed);
    ASSERT_NE(AnswerOf(box, r), clean) << "root's own file is read";
    for (Hazard h : kHazards) {
        SCOPED_TRACE(Name(h));
        for (const std::string &p : {r.path, Keep(r.path), std::string(kSecret)}) Clear(box, p);
        Plant(box, r, h);
        EXPECT_EQ(AnswerOf(box, r), clean);
        if (h == Hazard::kSecretLink) {
            EXPECT_EQ(box.ReadFile(kSecret), r.believed) << "the secret is not written";
            EXPECT_EQ(box.Sh(std::string("stat -c %a ") + kSecret).out, "600\n");
        }
        if (h == Hazard::kOtherUsersFile) {
            EXPECT_EQ(box.ReadFile(Keep(r.path)), r.believed) << "not written";
        }
        // Whatever root left at the name holds no planted text.
        EXPECT_NE(RootsOwnText(box, r.path), r.believed);
    }
    for (const std::string &p : {r.path, Keep(r.path), std::string(kSecret)}) Clear(box, p);
}

} // namespace zarn::test::planted

#endif
