// Files on a FUSE file system, where an inode number proves a file's
// identity only if the file system keeps the numbers of the files it
// shows. unionfs-fuse, mounted by the test over a branch of its own, does
// so with use_ino; without it, as by default, it numbers its nodes, one a
// name, so that two hard links of one file show two numbers.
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
const std::string perName = "its file system may give each name its own inode number";

// unionfs-fuse mounted on the sandbox's work() for as long as it lives
// (root only), or on dir, made in it, over the branch outside("branch"),
// which the test may also change behind the mount's back.
class UnionMount {
  public:
    UnionMount(const harness::Sandbox &box, bool keepsInodeNumbers, const std::string &dir = {})
        : branch_(box.outside("branch")), dir_(dir.empty() ? box.work() : box.path(dir))
    {
        if (mkdir(branch_.c_str(), 0755) != 0 || (!dir.empty() && mkdir(dir_.c_str(), 0755) != 0)) {
            why_ = "cannot make the branch: " + std::string(std::strerror(errno));
            return;
        }
        const std::string options = keepsInodeNumbers ? "cow,use_ino" : "cow";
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

#define MOUNT_UNION(name, box, ...)                                                                \
    NEEDS_ROOT("mounting a FUSE file system");                                                     \
    const UnionMount name(box, __VA_ARGS__);                                                       \
    if (!(name).mounted()) {                                                                       \
        CANNOT_RUN_HERE((name).why());                                                             \
    }

ino_t inodeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Where the mount numbers its nodes, solutions.txt as another name of the
// input is not emptied, whichever name is looked at first, and even where
// the input's own count of links is still the one from before the link
// was made (FUSE keeps a file's looks for a moment).
TEST(NodeNumberingFuse, AHardLinkOfTheInputIsNotEmptied)
{
    for (const bool linkedBehindTheMount : {false, true}) {
        SCOPED_TRACE(linkedBehindTheMount ? "linked in the branch, after a look through the mount"
                                          : "linked through the mount");
        harness::Sandbox box;
        MOUNT_UNION(mount, box, false);
        box.write("user_contacts.txt", records);
        if (linkedBehindTheMount) {
            struct stat st {};
            ASSERT_EQ(stat(box.path("user_contacts.txt").c_str(), &st), 0);
            ASSERT_EQ(st.st_nlink, 1U);
            ASSERT_EQ(link(mount.inBranch("user_contacts.txt").c_str(),
                           mount.inBranch("solutions.txt").c_str()),
                      0);
        } else {
            ASSERT_EQ(
                link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()), 0);
        }
        ASSERT_NE(inodeOf(box.path("user_contacts.txt")), inodeOf(box.path("solutions.txt")))
            << "the mount shows one number for both names, so this shows nothing";
        EXPECT_EQ(box.run(), harness::exited(1, "quillmoth: solutions.txt: not emptied, since it "
                                                "may be user_contacts.txt: " +
                                                    perName + "\n"));
        EXPECT_EQ(harness::readFile(mount.inBranch("user_contacts.txt")), records);
    }
}

// The mount's root, asked for its node number by the mount point's path,
// must be the root that path shows: a subdirectory of the mount bound
// over its own mount point shows a node of its own there, which is no
// sign that the mount keeps inode numbers.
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
    EXPECT_EQ(box.run(), harness::exited(1, "quillmoth: solutions.txt: not emptied, since it "
                                            "may be user_contacts.txt: " +
                                                perName + "\n"));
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
        message += ": cannot tell whether it is user_contacts.txt: " + perName + "\n";
        const harness::Result got = box.run(how);
        close(fd);
        EXPECT_EQ(got, harness::exited(1, isStdout ? message : "", ""));
        EXPECT_EQ(harness::readFile(mount.inBranch("user_contacts.txt")),
                  records + (isStdout ? "" : message));
        EXPECT_EQ(box.read("solutions.txt"), stale);
    }
}

// Files of one link each are two files on any mount, and are transcribed.
TEST(NodeNumberingFuse, FilesOfOneLinkEachAreTranscribed)
{
    harness::Sandbox box;
    MOUNT_UNION(mount, box, false);
    box.write("user_contacts.txt", records);
    box.write("solutions.txt", stale);
    EXPECT_EQ(box.run(), harness::exited(0));
    EXPECT_EQ(harness::readFile(mount.inBranch("solutions.txt")), oneToSix);
}

// Where the mount keeps inode numbers, they prove identity as on any other
// file system: a hard-link farm runs, and one file under both names is
// refused as such.
TEST(InodeKeepingFuse, JudgesByInodeNumber)
{
    {
        SCOPED_TRACE("each file with a link of its own elsewhere");
        harness::Sandbox box;
        MOUNT_UNION(mount, box, true);
        box.write("user_contacts.txt", records);
        box.write("solutions.txt", stale);
        ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("in.keep").c_str()), 0);
        ASSERT_EQ(link(box.path("solutions.txt").c_str(), box.path("out.keep").c_str()), 0);
        EXPECT_EQ(box.run(), harness::exited(0));
        EXPECT_EQ(harness::readFile(mount.inBranch("out.keep")), oneToSix);
        EXPECT_EQ(harness::readFile(mount.inBranch("in.keep")), records);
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
        // The mount table escapes the space; the run must undo it to find
        // the mount's root.
        SCOPED_TRACE("a hard-link farm under a mount point whose name holds a space");
        harness::Sandbox box;
        MOUNT_UNION(mount, box, true, "a mount point");
        box.write("a mount point/user_contacts.txt", records);
        box.write("a mount point/solutions.txt", stale);
        ASSERT_EQ(link(box.path("a mount point/solutions.txt").c_str(),
                       box.path("a mount point/out.keep").c_str()),
                  0);
        const harness::Launch how(
            {"sh", "-c", "cd 'a mount point' && exec \"$0\" \"$@\"", box.program()});
        EXPECT_EQ(box.run(how), harness::exited(0));
        EXPECT_EQ(harness::readFile(mount.inBranch("out.keep")), oneToSix);
    }
}

} // namespace
