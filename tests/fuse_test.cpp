// Files on a FUSE file system, where an inode number proves nothing of a
// file's identity: unionfs-fuse, mounted by the test over a branch of its
// own, numbers its nodes by default, one a name, so that two hard links of
// one file show two numbers; with use_ino it passes on its branch's
// numbers, which may be those of another FUSE mount.
#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using harness::oneToSix;
using harness::stale;

const std::string records = "1 2 3\n4 5 6\n";
const std::string maybeInput = "quillmoth: solutions.txt: not emptied, since it may be "
                               "user_contacts.txt: its file system may give each name its own "
                               "inode number\n";

// unionfs-fuse mounted at dir over branch, each made where it is missing,
// for as long as it lives (root only).
class UnionMount {
  public:
    UnionMount(const std::string &branch, const std::string &dir, bool passesOnNumbers)
        : branch_(branch), dir_(dir)
    {
        for (const std::string &made : {branch_, dir_}) {
            if (mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) {
                why_ = "cannot make " + made + ": " + std::strerror(errno);
                return;
            }
        }
        const std::string options = passesOnNumbers ? "cow,use_ino" : "cow";
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("unionfs", "unionfs", "-o", options.c_str(), (branch_ + "=RW").c_str(),
                   dir_.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            why_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "unionfs is not installed (Debian's unionfs-fuse)"
                       : "unionfs could not mount here (is /dev/fuse there?)";
            return;
        }
        struct statfs fs {};
        mounted_ = statfs(dir_.c_str(), &fs) == 0 && fs.f_type == 0x65735546;
        if (!mounted_) {
            why_ = "unionfs exited 0 but no FUSE file system is mounted";
        }
    }
    ~UnionMount()
    {
        if (mounted_) {
            umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    UnionMount(const UnionMount &) = delete;
    UnionMount &operator=(const UnionMount &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    std::string inBranch(const std::string &name) const { return branch_ + "/" + name; }

  private:
    std::string branch_;
    std::string dir_;
    std::string why_;
    bool mounted_ = false;
};

// Declares name, a union mounted at dir over branch, or goes no further.
#define MOUNT_UNION_AT(name, branch, dir, passesOnNumbers)                                         \
    NEEDS_ROOT("mounting a FUSE file system");                                                     \
    const UnionMount name(branch, dir, passesOnNumbers);                                           \
    if (!(name).mounted()) {                                                                       \
        CANNOT_RUN_HERE((name).why());                                                             \
    }
// The same on the sandbox's work(), over the branch outside("branch").
#define MOUNT_UNION(name, box, passesOnNumbers)                                                    \
    MOUNT_UNION_AT(name, (box).outside("branch"), (box).work(), passesOnNumbers)

ino_t inodeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Where the mount numbers its nodes, solutions.txt as another name of the
// input is not emptied, even where the mount still shows the link counts
// from before the link was made in the branch (FUSE keeps a file's looks
// for a moment): the input's, or both, where solutions.txt was another file.
TEST(NodeNumberingFuse, AHardLinkOfTheInputIsNotEmptied)
{
    enum Link { throughTheMount, behindTheMount, behindTheMountOverAnotherFile };
    for (const Link how : {throughTheMount, behindTheMount, behindTheMountOverAnotherFile}) {
        SCOPED_TRACE(how == throughTheMount  ? "linked through the mount"
                     : how == behindTheMount ? "linked in the branch, after a look at the input"
                                             : "linked in the branch over a stale output, after "
                                               "a look at both");
        harness::Sandbox box;
        MOUNT_UNION(mount, box, false);
        box.write("user_contacts.txt", records);
        if (how == behindTheMountOverAnotherFile) {
            box.write("solutions.txt", stale);
        }
        if (how != throughTheMount) {
            for (const char *name : {"user_contacts.txt", "solutions.txt"}) {
                struct stat st {};
                const bool there = stat(box.path(name).c_str(), &st) == 0;
                ASSERT_TRUE(!there || st.st_nlink == 1U) << name;
            }
            ASSERT_EQ(std::remove(mount.inBranch("solutions.txt").c_str()) == 0 || errno == ENOENT,
                      true);
            ASSERT_EQ(link(mount.inBranch("user_contacts.txt").c_str(),
                           mount.inBranch("solutions.txt").c_str()),
                      0);
        } else {
            ASSERT_EQ(
                link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()), 0);
        }
        ASSERT_NE(inodeOf(box.path("user_contacts.txt")), inodeOf(box.path("solutions.txt")))
            << "the mount shows one number for both names, so this shows nothing";
        EXPECT_EQ(box.run(), harness::exited(1, maybeInput));
        EXPECT_EQ(harness::readFile(mount.inBranch("user_contacts.txt")), records);
    }
}

// A subdirectory of the mount bound over its own mount point: the mount is
// still FUSE, and its numbers still prove nothing.
TEST(NodeNumberingFuse, AHardLinkOfTheInputIsNotEmptiedUnderABoundSubdirectory)
{
    harness::Sandbox box;
    MOUNT_UNION(mount, box, false);
    const std::string sub = box.path("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(sub.c_str(), box.work().c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    // Detached before the union mount under it.
    const std::unique_ptr<const std::string, void (*)(const std::string *)> unbind(
        &box.work(), [](const std::string *dir) { umount2(dir->c_str(), MNT_DETACH); });
    box.write("user_contacts.txt", records);
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()), 0);
    ASSERT_NE(inodeOf(box.path("user_contacts.txt")), inodeOf(box.path("solutions.txt")))
        << "the mount shows one number for both names, so this shows nothing";
    EXPECT_EQ(box.run(), harness::exited(1, maybeInput));
    EXPECT_EQ(harness::readFile(mount.inBranch("sub/user_contacts.txt")), records);
}

// A standard stream on another name of the input is refused before the
// banner; one on standard error says so there, as it cannot be known to
// be the input, and a line of text ends no record.
TEST(NodeNumberingFuse, AStandardStreamOnAHardLinkOfTheInputIsRefused)
{
    for (const bool isStdout : {true, false}) {
        const std::string stream = isStdout ? "standard output" : "standard error";
        SCOPED_TRACE(stream);
        harness::Sandbox box;
        MOUNT_UNION(mount, box, false);
        box.write("user_contacts.txt", records);
        box.write("solutions.txt", stale);
        ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("hl").c_str()), 0);
        const int fd = open(box.path("hl").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        harness::Launch how;
        (isStdout ? how.stdoutFd : how.stderrFd) = fd;
        std::string message = "quillmoth: " + stream;
        message += ": cannot tell whether it is user_contacts.txt: its file system may give each "
                   "name its own inode number\n";
        const harness::Result got = box.run(how);
        close(fd);
        EXPECT_EQ(got, harness::exited(1, isStdout ? message : "", ""));
        EXPECT_EQ(harness::readFile(mount.inBranch("user_contacts.txt")),
                  records + (isStdout ? "" : message));
        EXPECT_EQ(box.read("solutions.txt"), stale);
    }
}

// Files of one link each are two files on any mount, and are transcribed.
TEST(Fuse, FilesOfOneLinkEachAreTranscribed)
{
    for (const bool passesOnNumbers : {false, true}) {
        SCOPED_TRACE(passesOnNumbers ? "use_ino" : "nodes numbered");
        harness::Sandbox box;
        MOUNT_UNION(mount, box, passesOnNumbers);
        box.write("user_contacts.txt", records);
        box.write("solutions.txt", stale);
        EXPECT_EQ(box.run(), harness::exited(0));
        EXPECT_EQ(harness::readFile(mount.inBranch("solutions.txt")), oneToSix);
    }
}

// A mount that passes on its branch's numbers may pass on those of a mount
// that numbers its nodes: its numbers prove nothing either. One file under
// both names that shows one number is refused as such; files with other
// links are not emptied, whether or not they are one.
TEST(NumberPassingFuse, IsJudgedAsAnyFuseMount)
{
    {
        SCOPED_TRACE("over a mount that numbers its nodes, a hard link of the input");
        harness::Sandbox box;
        MOUNT_UNION_AT(lower, box.outside("branch"), box.outside("lower"), false);
        ASSERT_EQ(mkdir(box.outside("lower/sub").c_str(), 0755), 0) << std::strerror(errno);
        MOUNT_UNION_AT(upper, box.outside("lower/sub"), box.work(), true);
        box.write("user_contacts.txt", records);
        ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()),
                  0);
        ASSERT_NE(inodeOf(box.path("user_contacts.txt")), inodeOf(box.path("solutions.txt")))
            << "the mounts show one number for both names, so this shows nothing";
        EXPECT_EQ(box.run(), harness::exited(1, maybeInput));
        EXPECT_EQ(harness::readFile(box.outside("branch/sub/user_contacts.txt")), records);
    }
    {
        SCOPED_TRACE("one file under both names");
        harness::Sandbox box;
        MOUNT_UNION(mount, box, true);
        box.write("user_contacts.txt", records);
        ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()),
                  0);
        EXPECT_EQ(box.run(), harness::exited(1, "quillmoth: solutions.txt: is the same file as "
                                                "user_contacts.txt\n"));
        EXPECT_EQ(harness::readFile(mount.inBranch("user_contacts.txt")), records);
    }
    {
        SCOPED_TRACE("each file with a link of its own elsewhere");
        harness::Sandbox box;
        MOUNT_UNION(mount, box, true);
        box.write("user_contacts.txt", records);
        box.write("solutions.txt", stale);
        ASSERT_EQ(link(box.path("solutions.txt").c_str(), box.path("out.keep").c_str()), 0);
        EXPECT_EQ(box.run(), harness::exited(1, maybeInput));
        EXPECT_EQ(harness::readFile(mount.inBranch("out.keep")), stale);
    }
}

} // namespace
