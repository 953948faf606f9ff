// Failures are diagnosed on standard error and in the exit status, and never
// leave a torn or stale result behind.
#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string one23 = "{ 1 , 2 , 3 },  \n";
const std::string stale = "stale result of an earlier run\n";

// A file the run cannot use, made by setup in the sandbox before it starts.
struct FileFault {
    const char *name;
    void (*setup)(const qt::Sandbox &);
    const char *message;
    const char *solutions; // what solutions.txt must hold, if it is a file
    bool unprivileged;     // root reads and writes whatever the permissions
};

void makeDirectory(const qt::Sandbox &box, const char *name)
{
    ASSERT_EQ(mkdir(box.path(name).c_str(), 0755), 0);
}

const FileFault fileFaults[] = {
    {"MissingInputStillTruncatesTheOutput",
     [](const qt::Sandbox &box) { box.write("solutions.txt", stale); },
     "quillmoth: user_contacts.txt: No such file or directory\n", "", false},
    {"MissingInputStillCreatesTheOutput", [](const qt::Sandbox &) {},
     "quillmoth: user_contacts.txt: No such file or directory\n", "", false},
    {"UnreadableInput",
     [](const qt::Sandbox &box) {
         box.write("user_contacts.txt", "1 2 3\n");
         ASSERT_EQ(chmod(box.path("user_contacts.txt").c_str(), 0), 0);
         box.write("solutions.txt", stale);
     },
     "quillmoth: user_contacts.txt: Permission denied\n", "", true},
    // Opening a directory for reading succeeds; its first read is the failure.
    {"InputIsADirectory",
     [](const qt::Sandbox &box) {
         makeDirectory(box, "user_contacts.txt");
         box.write("solutions.txt", stale);
     },
     "quillmoth: user_contacts.txt: Is a directory\n", "", false},
    // Not one file under two names, but two failures.
    {"OutputIsALinkToADirectoryInput",
     [](const qt::Sandbox &box) {
         makeDirectory(box, "user_contacts.txt");
         ASSERT_EQ(symlink("user_contacts.txt", box.path("solutions.txt").c_str()), 0);
     },
     "quillmoth: user_contacts.txt: Is a directory\nquillmoth: solutions.txt: Is a directory\n",
     nullptr, false},
    {"OutputIsADirectory",
     [](const qt::Sandbox &box) {
         box.write("user_contacts.txt", "1 2 3\n");
         makeDirectory(box, "solutions.txt");
     },
     "quillmoth: solutions.txt: Is a directory\n", nullptr, false},
    {"BothFilesFailEachIsReported",
     [](const qt::Sandbox &box) { makeDirectory(box, "solutions.txt"); },
     "quillmoth: user_contacts.txt: No such file or directory\n"
     "quillmoth: solutions.txt: Is a directory\n",
     nullptr, false},
    {"FullDisk",
     [](const qt::Sandbox &box) {
         box.write("user_contacts.txt", qt::records(200000).input);
         ASSERT_EQ(symlink("/dev/full", box.path("solutions.txt").c_str()), 0);
     },
     "quillmoth: solutions.txt: No space left on device\n", nullptr, false},
};

void PrintTo(const FileFault &f, std::ostream *os)
{
    *os << f.name;
}

class FileFailure : public ::testing::TestWithParam<FileFault> {};

TEST_P(FileFailure, IsReportedWithExitStatusOne)
{
    const FileFault &f = GetParam();
    qt::Sandbox box;
    ASSERT_NO_FATAL_FAILURE(f.setup(box));
    qt::Launch how;
    how.unprivileged = f.unprivileged;
    std::string why;
    if (f.unprivileged && geteuid() == 0 && !box.giveTo(qt::nobody(), why)) {
        QT_CANNOT_RUN(why);
    }
    const qt::Result r = box.run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, f.message);
    if (f.solutions != nullptr) {
        ASSERT_TRUE(box.exists("solutions.txt"));
        EXPECT_EQ(box.read("solutions.txt"), f.solutions);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FileFailure, ::testing::ValuesIn(fileFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// A file the system lets the run append to but not empty (append-only, as
// chattr +a makes it) is not written: its old result would stay before the
// new one.
TEST(Failure, AnOutputThatCannotBeEmptiedIsLeftAsItIs)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", stale);
    struct AppendOnly {
        int fd;
        int flags = 0;
        bool set = false;
        ~AppendOnly()
        {
            flags &= ~FS_APPEND_FL;
            if (set) {
                ioctl(fd, FS_IOC_SETFLAGS, &flags); // so that the sandbox can go
            }
            close(fd);
        }
    } file{open(box.path("solutions.txt").c_str(), O_RDONLY)};
    if (file.fd >= 0 && ioctl(file.fd, FS_IOC_GETFLAGS, &file.flags) == 0) {
        file.flags |= FS_APPEND_FL;
        file.set = ioctl(file.fd, FS_IOC_SETFLAGS, &file.flags) == 0;
    }
    if (!file.set) {
        QT_CANNOT_RUN("cannot make a file append-only here (root, and a file system with the "
                      "attribute): " +
                      std::string(std::strerror(errno)));
    }
    const qt::Result r = box.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: Operation not permitted\n");
    EXPECT_EQ(box.read("solutions.txt"), stale);
}

// The input stays open and silent: a run that read on after the failed
// write would wait here until the harness's deadline.
TEST(Failure, FullDiskStopsWithoutReadingTheRest)
{
    qt::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/full", box.path("solutions.txt").c_str()), 0);

    qt::Process run(box);
    qt::Feed feed(box);
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(feed.sendThrough("1 2 3\n4 5 6\n"));
    const qt::Result r = run.wait();
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: No space left on device\n");
}

// A file system that really fills up: the last write is usually cut short
// part-way through its line, and that part must not stay in the file.
TEST(Failure, FullFileSystemLeavesNoPartOfALine)
{
    qt::Sandbox box;
    const std::string small = box.path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        QT_CANNOT_RUN(std::string("cannot mount a small tmpfs here: ") + std::strerror(errno));
    }
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{small};
    const qt::Fixture fixture = qt::records(3000); // twice what fits
    box.write("user_contacts.txt", fixture.input);
    ASSERT_EQ(symlink("small/solutions.txt", box.path("solutions.txt").c_str()), 0);

    const qt::Result r = box.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: No space left on device\n");
    qt::expectLinePrefix(box.read("solutions.txt"), fixture.output, 1, 2999);
}

// Standard output full, without a reader, or closed, for each thing the
// run writes there: the failure is reported. The banner is not the
// product, so the transcription goes on; an option's answer touches no
// file either way.
TEST(Failure, StandardOutputFailingIsReported)
{
    struct Out {
        const char *name;
        const char *path;
        bool brokenPipe;
        bool closed;
        const char *reason;
    };
    const Out outs[] = {
        {"full", "/dev/full", false, false, "No space left on device"},
        {"a pipe without a reader", "", true, false, "Broken pipe"},
        {"closed", "", false, true, "Bad file descriptor"},
    };
    for (const Out &o : outs) {
        for (const char *option : {"", "--help", "--version"}) {
            SCOPED_TRACE(std::string(o.name) + ", " + (*option != '\0' ? option : "the banner"));
            qt::Sandbox box;
            box.write("user_contacts.txt", "1 2 3\n");
            box.write("solutions.txt", stale);
            qt::Launch how{{qt::binary()}, o.path};
            if (*option != '\0') {
                how.argv.emplace_back(option);
            }
            how.stdoutBrokenPipe = o.brokenPipe;
            if (o.closed) {
                how.closed = {1};
            }
            const qt::Result r = box.run(how);
            EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("quillmoth: standard output: ") + o.reason + "\n");
            EXPECT_EQ(box.read("solutions.txt"), *option != '\0' ? stale : one23);
            EXPECT_EQ(box.names(),
                      (std::vector<std::string>{"solutions.txt", "user_contacts.txt"}));
        }
    }
}

TEST(Failure, AFifoSolutionsWhoseReaderGoesIsAWriteFailure)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", qt::records(200000).input); // far more than a pipe holds
    ASSERT_EQ(mkfifo(box.path("solutions.txt").c_str(), 0600), 0);
    qt::Process run(box);
    const int reader = qt::openReader(box.path("solutions.txt"));
    ASSERT_GE(reader, 0);
    char some[100];
    ASSERT_GT(read(reader, some, sizeof some), 0);
    close(reader);
    const qt::Result r = run.wait();
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: Broken pipe\n");
}

// Nothing can be taken back from a FIFO: after the write that fails, not
// one byte more may go out, so the reader gets exactly the lines before it.
TEST(Failure, AFailedLineNeverReachesAFifosReader)
{
    std::string why;
    if (!qt::straceUsable(why)) {
        QT_CANNOT_RUN(why);
    }
    struct Injected {
        const char *name;
        int code;
    };
    for (const Injected error : {Injected{"EIO", EIO}, Injected{"EAGAIN", EAGAIN}}) {
        SCOPED_TRACE(error.name);
        qt::Sandbox box;
        box.write("user_contacts.txt", qt::records(100).input);
        ASSERT_EQ(mkfifo(box.path("solutions.txt").c_str(), 0600), 0);
        qt::Process run(box,
                        {qt::underStrace(box.path("solutions.txt"),
                                         std::string("write:error=") + error.name + ":when=5")});
        const int reader = qt::openReader(box.path("solutions.txt"));
        ASSERT_GE(reader, 0);
        const std::string got = qt::readToEnd(reader);
        close(reader);
        const qt::Result r = run.wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "quillmoth: solutions.txt: " + std::string(std::strerror(error.code)) + "\n");
        EXPECT_TRUE(qt::sameBytes(got, qt::records(4).output)); // the fifth write failed
    }
}

// After a failed write the file is cut back to its whole lines: the one the
// run opened and wrote, whatever has become of its name since, and no other.
// A FIFO input paces the run, and a size limit makes the fifth line fail
// part-way.
struct NameChange {
    const char *name;
    // Changes what solutions.txt names; returns where the run's file is now.
    std::string (*change)(const qt::Sandbox &);
    bool replaced; // solutions.txt names a new file, which must stay as it is
};

const std::string replacement(520, 'r');

const NameChange nameChanges[] = {
    {"RenamedAndReplaced",
     [](const qt::Sandbox &box) {
         EXPECT_EQ(rename(box.path("solutions.txt").c_str(), box.path("kept.txt").c_str()), 0);
         box.write("solutions.txt", replacement);
         return box.path("kept.txt");
     },
     true},
    {"LinkedElsewhereAndTheDirectoryRemoved",
     [](const qt::Sandbox &box) {
         std::string kept = box.aside("kept.txt");
         EXPECT_EQ(link(box.path("solutions.txt").c_str(), kept.c_str()), 0);
         std::filesystem::remove_all(box.work());
         return kept;
     },
     false},
};

void PrintTo(const NameChange &n, std::ostream *os)
{
    *os << n.name;
}

class CutBack : public ::testing::TestWithParam<NameChange> {};

TEST_P(CutBack, ActsOnTheFileTheRunWroteWhateverItsNameNowIs)
{
    const NameChange &n = GetParam();
    qt::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    qt::Launch how;
    how.fileSizeLimit = 100;
    qt::Process run(box, how);
    qt::Feed feed(box);
    ASSERT_TRUE(feed.ok());
    const std::string fits = "{ 1 , 2 , 3 },  \n{ 4 , 5 , 6 },  \n";
    ASSERT_TRUE(feed.sendThrough("1 2 3 4 5 6 "));
    ASSERT_TRUE(qt::waitUntil([&] { return box.holds("solutions.txt", fits); }));

    const std::string own = n.change(box);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_TRUE(feed.sendThrough("7 8 9 4000000 50 60 70000 80000 90000 "));
    feed.close();
    const qt::Result r = run.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: File too large\n");
    EXPECT_TRUE(
        qt::sameBytes(qt::readFile(own), fits + "{ 7 , 8 , 9 },  \n{ 4000000 , 50 , 60 },  \n"));
    if (n.replaced) {
        EXPECT_TRUE(qt::sameBytes(box.read("solutions.txt"), replacement));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CutBack, ::testing::ValuesIn(nameChanges),
                         [](const auto &info) { return std::string(info.param.name); });

// The limit falls inside a line: that line is refused whole, and the run
// ends with a message rather than by SIGXFSZ.
TEST(Failure, FileSizeLimitLeavesWholeLines)
{
    constexpr long long limit = 1000;
    qt::Sandbox box;
    const qt::Fixture fixture = qt::records(200);
    box.write("user_contacts.txt", fixture.input);
    const std::string fits = fixture.output.substr(0, fixture.output.rfind('\n', limit - 1) + 1);
    ASSERT_NE(fits.size(), static_cast<std::size_t>(limit)) << "the limit must cut a line";
    qt::Launch how;
    how.fileSizeLimit = limit;

    const qt::Result r = box.run(how);
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: File too large\n");
    EXPECT_EQ(box.read("solutions.txt"), fits);
}

// Each message reaches standard error in one write, so that messages of
// runs sharing it cannot interleave. A datagram socket keeps each write
// apart as it arrives.
TEST(Failure, EachMessageIsOneWrite)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    qt::Sandbox box;
    ASSERT_EQ(mkdir(box.path("solutions.txt").c_str(), 0755), 0);
    qt::Launch how;
    how.stderrFd = pair[1];
    const qt::Result r = box.run(how);
    close(pair[1]);
    std::vector<std::string> writes;
    char buf[4096];
    for (ssize_t n; (n = recv(pair[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
        writes.emplace_back(buf, static_cast<std::size_t>(n));
    }
    close(pair[0]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(writes, (std::vector<std::string>{
                          "quillmoth: user_contacts.txt: No such file or directory\n",
                          "quillmoth: solutions.txt: Is a directory\n",
                      }));
}

// Faults the file system rarely gives on demand, injected with strace. A
// build with libc++ does not see a read error, as its manual says: the run
// ends there, or reads on if the next read succeeds, with no message.
struct Fault {
    const char *name;
    const char *file;
    const char *inject;
    const char *message;
    std::size_t minLines;
    std::size_t maxLines;
    std::string input; // the records fixture when empty
};

constexpr long faultRecords = 3000; // several input buffers' worth

const Fault faults[] = {
    {"FirstReadFails",
     "user_contacts.txt",
     "read:error=EIO:when=1",
     "quillmoth: user_contacts.txt: Input/output error\n",
     0,
     0,
     {}},
    {"LaterReadFails",
     "user_contacts.txt",
     "read:error=EIO:when=3",
     "quillmoth: user_contacts.txt: Input/output error\n",
     1,
     faultRecords - 1,
     {}},
    {"FirstWriteFails",
     "solutions.txt",
     "write:error=ENOSPC:when=1",
     "quillmoth: solutions.txt: No space left on device\n",
     0,
     0,
     {}},
    {"LaterWriteFails",
     "solutions.txt",
     "write:error=EIO:when=5",
     "quillmoth: solutions.txt: Input/output error\n",
     4,
     4,
     {}},
    {"CloseOfOutputFails",
     "solutions.txt",
     "close:error=EIO",
     "quillmoth: solutions.txt: Input/output error\n",
     faultRecords,
     faultRecords,
     {}},
    // The first read ends inside 345: the error must not make it 34.
    {"ReadFailsInsideANumber", "user_contacts.txt", "read:error=EIO:when=2",
     "quillmoth: user_contacts.txt: Input/output error\n", 0, 0,
     std::string(8191 - 6, ' ') + "1 2 345\n"},
};

void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.name;
}

class InjectedFault : public ::testing::TestWithParam<Fault> {};

TEST_P(InjectedFault, IsReportedAndLeavesWholeLines)
{
    std::string why;
    if (!qt::straceUsable(why)) {
        QT_CANNOT_RUN(why);
    }
    const Fault &f = GetParam();
    qt::Sandbox box;
    const qt::Fixture fixture =
        f.input.empty() ? qt::records(faultRecords) : qt::Fixture{f.input, ""};
    box.write("user_contacts.txt", fixture.input);

    // An absolute path keeps strace from commenting on it on standard error.
    const qt::Result r = box.run({qt::underStrace(box.path(f.file), f.inject)});
    const bool unseen = qt::libcxx && std::string(f.inject).rfind("read:", 0) == 0;
    EXPECT_EQ(r.status, unseen ? 0 : 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, unseen ? "" : f.message);
    const auto all =
        static_cast<std::size_t>(std::count(fixture.output.begin(), fixture.output.end(), '\n'));
    qt::expectLinePrefix(box.read("solutions.txt"), fixture.output, unseen ? 0 : f.minLines,
                         unseen ? all : f.maxLines);
}

INSTANTIATE_TEST_SUITE_P(Strace, InjectedFault, ::testing::ValuesIn(faults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
