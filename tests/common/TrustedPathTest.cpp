/*
 * Checks which code files TrustedCodePath accepts and how a refusal reads. The first test is a
 * table: a case builds real folders, files and links with set owners and modes in a tree of its
 * own, and names the account that is to run the code. The loop below the table then expects either
 * the resolved path back or an EUntrustedCode whose text holds the listed fragments. The second
 * test leaves the table and judges the system's shell, a path relative to the current folder, and
 * a file whose folder its group may write.
 */
#include "common/TrustedPathUnit.h"

#include "support/TempDir.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

constexpr uid_t Root = 0;
// The refusals expected below show this account by name, so the machine must know uid 65534 as
// nobody.
constexpr uid_t Other = 65534; // nobody

// Folders and files of a case, made in a temporary folder of root's.
class Tree {
public:
    // mkdir's mode is cut by the umask and so cannot be relied on; Own sets the exact one
    // afterwards. A name such as "tmp/build" needs "tmp" to have been made first.
    std::string Folder(const std::string& name, uid_t owner, mode_t mode) {
        std::string path = dir.File(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        Own(path, owner, mode);
        return path;
    }
    std::string File(const std::string& name, uid_t owner, mode_t mode) {
        std::string path = dir.File(name);
        WriteFile(path, "code");
        Own(path, owner, mode);
        return path;
    }
    // The target is stored as given and need not exist yet, which lets two links point at each
    // other. lchown changes the owner of the link itself, where chown would follow it to the
    // target.
    std::string Link(const std::string& name, const std::string& target, uid_t owner = Root) {
        std::string path = dir.File(name);
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
        return path;
    }

    TempDir dir;

private:
    static void Own(const std::string& path, uid_t owner, mode_t mode) {
        // The owner is set first because chown may clear set-ID bits that the mode has just put
        // there. The group gets the owner's number, hence root:root in the texts.
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
};

std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : "";
}

// An empty `says` alone marks a case as trusted. `faultAt` is relative to the tree's folder.
struct Case {
    const char* what;
    // Makes the case's files; gives the path to judge.
    std::function<std::string(Tree&)> make;
    uid_t account;
    // The part at fault (empty: the file could not be looked at), and what
    // the text says of it; nothing said: trusted.
    std::string faultAt;
    std::vector<std::string> says;
};

} // namespace

// The rule of StrictModes, owner by owner and mode by mode: what passes is
// what only root and the running account could have changed.
TEST(TrustedPathTest, TrustsOnlyWhatNoOtherAccountCouldChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of another account (nobody) needs root";
    const Case cases[] = {
        {"root's folder and file",
         [](Tree& t) {
             t.Folder("code", Root, 0755);
             return t.File("code/lib.so", Root, 0644);
         },
         Other,
         "",
         {}},
        {"the running account's own folder and file",
         [](Tree& t) {
             t.Folder("home", Other, 0755);
             return t.File("home/lib.so", Other, 0755);
         },
         Other,
         "",
         {}},
        {"a sticky folder writable by all (as /tmp) above a folder of the account's",
         [](Tree& t) {
             // Mode 01777 lets anyone add entries, but the sticky bit lets an entry be renamed or
             // removed only by its owner, the folder's owner or root. The build folder below it
             // therefore stays in place.
             t.Folder("tmp", Root, 01777);
             t.Folder("tmp/build", Other, 0700);
             return t.File("tmp/build/lib.so", Other, 0644);
         },
         Other,
         "",
         {}},
        {"the account's file right in a sticky folder writable by all",
         [](Tree& t) {
             t.Folder("tmp", Root, 01777);
             return t.File("tmp/lib.so", Other, 0644);
         },
         Other,
         "",
         {}},
        {"a link in a trusted folder to a trusted file, by a relative path",
         [](Tree& t) {
             t.Folder("code", Root, 0755);
             t.Folder("drivers", Root, 0755);
             t.File("drivers/lib.so", Root, 0644);
             // A relative target counts from the link's own folder: code/../drivers/./lib.so is
             // drivers/lib.so, and that is the path expected back.
             return t.Link("code/lib.so", "../drivers/./lib.so");
         },
         Root,
         "",
         {}},
        {"the shared data folder, writable by its group (2770)",
         [](Tree& t) {
             // Root owns the folder and the file, so the group's write bit without a sticky bit is
             // all that can fail here.
             t.Folder("data", Root, 02770);
             return t.File("data/x.so", Root, 0644);
         },
         Root,
         "data",
         {"属于 root:root，权限 2770", "也能在其中改名、替换文件", "WHERE"}},
        {"a folder writable by all that is not sticky",
         [](Tree& t) {
             t.Folder("open", Root, 0777);
             return t.File("open/x.so", Root, 0644);
         },
         Root,
         "open",
         {"权限 0777"}},
        {"a file its group may write",
         [](Tree& t) {
             t.Folder("code", Root, 0755);
             return t.File("code/x.so", Root, 0664);
         },
         Root,
         "code/x.so",
         {"权限 0664", "也能修改它"}},
        {"a file of another account",
         [](Tree& t) {
             t.Folder("code", Root, 0755);
             return t.File("code/x.so", Other, 0644);
         },
         Root,
         "code/x.so",
         {"属于 nobody:", "不属于 root 或运行程序的账户 root"}},
        {"a folder of another account above root's file",
         [](Tree& t) {
             t.Folder("home", Other, 0755);
             // Owning the folder is enough to rename root's file away and put another in its
             // place.
             return t.File("home/x.so", Root, 0644);
         },
         Root,
         "home",
         {"属于 nobody:"}},
        {"another account's folder in a sticky folder writable by all",
         [](Tree& t) {
             t.Folder("tmp", Root, 01777);
             t.Folder("tmp/theirs", Root + 1, 0755);
             return t.File("tmp/theirs/x.so", Other, 0644);
         },
         Other,
         "tmp/theirs",
         {"不属于 root 或运行程序的账户 nobody"}},
        {"a link in a trusted folder whose target lies in the shared folder",
         [](Tree& t) {
             t.Folder("code", Root, 0755);
             t.Folder("data", Root, 02770);
             t.File("data/x.so", Root, 0644);
             // The link's own folder passes, so this refusal shows that the folders of the target
             // are judged too.
             return t.Link("code/lib.so", t.dir.File("data/x.so"));
         },
         Root,
         "data",
         {"权限 2770"}},
        {"a link in the shared folder to a trusted file",
         [](Tree& t) {
             t.Folder("code", Root, 0755);
             t.Folder("data", Root, 02770);
             t.File("code/lib.so", Root, 0644);
             // The final file would pass; the group could point the link elsewhere, so the link's
             // folder counts as well.
             return t.Link("data/x.so", t.dir.File("code/lib.so"));
         },
         Root,
         "data",
         {"权限 2770"}},
        {"another account's link in a sticky folder writable by all",
         [](Tree& t) {
             t.Folder("tmp", Root, 01777);
             t.File("lib.so", Root, 0644);
             return t.Link("tmp/x.so", t.dir.File("lib.so"), Other);
         },
         Root,
         "tmp/x.so",
         {"属于 nobody:"}},
        {"a FIFO",
         [](Tree& t) {
             std::string path = t.dir.File("fifo.so");
             // Opening a FIFO for reading normally waits for a writer, so a check that did so
             // would hang here instead of refusing.
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         Root,
         "fifo.so",
         {"不是普通文件"}},
        {"a missing file",
         [](Tree& t) { return t.dir.File("missing.so"); },
         Root,
         "",
         {"无法加载", "No such file or directory"}},
        {"a folder in place of the file",
         [](Tree& t) { return t.Folder("lib.so", Root, 0755); },
         Root,
         "",
         {"无法加载", "Is a directory"}},
        {"links that never end",
         [](Tree& t) {
             t.Link("b.so", t.dir.File("a.so"));
             return t.Link("a.so", t.dir.File("b.so"));
         },
         Root,
         "",
         {"无法加载", "Too many levels of symbolic links"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case lets names such as "code" be used again. It must live through
        // the checks, since Resolved needs the files.
        Tree tree;
        std::string path = c.make(tree);
        std::string judged, refusal;
        try {
            judged = TrustedCodePath(path, "WHERE", c.account);
        } catch (const EUntrustedCode& e) {
            refusal = e.what();
        }
        if (c.says.empty()) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(judged, Resolved(path));
            continue;
        }
        if (refusal.empty()) {
            ADD_FAILURE() << path << " was trusted";
            continue;
        }
        // The judged path must follow the first space of the text directly.
        EXPECT_EQ(refusal.find(" " + path + ": "), refusal.find(' '))
            << "names the file: " << refusal;
        if (!c.faultAt.empty()) {
            EXPECT_NE(refusal.find(": " + tree.dir.File(c.faultAt) + " 属于 "), std::string::npos)
                << refusal;
            EXPECT_EQ(refusal.rfind("。WHERE"), refusal.size() - std::string("。WHERE").size())
                << "says where code belongs: " << refusal;
        }
        for (const std::string& said : c.says)
            EXPECT_NE(refusal.find(said), std::string::npos) << said << "\n" << refusal;
    }
}

// What the programs meet outside a test's folder: the system's own files,
// and a relative path taken from the current folder.
TEST(TrustedPathTest, JudgesTheSystemsFilesAndRelativePaths) {
    EXPECT_EQ(TrustedCodePath("/bin/sh", ""), Resolved("/bin/sh"));
    TempDir dir;
    WriteFile(dir.File("lib.so"), "code");
    ASSERT_EQ(::chmod(dir.File("lib.so").c_str(), 0644), 0);
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    std::string judged = TrustedCodePath("./lib.so", "");
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(judged, Resolved(dir.File("lib.so")));
    // /tmp and the temporary folder are root's or this account's.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0770), 0);
    // The file is the one that passed above; the folder's new group write bit is what turns the
    // verdict.
    EXPECT_THROW(TrustedCodePath(dir.File("lib.so"), ""), EUntrustedCode);
}
