// Failures are diagnosed on standard error and in the exit status, and never
// leave a torn or stale result behind.
#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
        EXPECT_EQ(box.read("solutions.txt"), f.solutions);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FileFailure, ::testing::ValuesIn(fileFaults),
                         [](const auto &info) { return std::string(info.param.name); });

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
    ASSERT_TRUE(feed.send("1 2 3\n4 5 6\n"));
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

// The banner is not the product: its failure is reported, and the
// transcription goes on.
TEST(Failure, StandardOutputFailingIsReportedAndTheRunGoesOn)
{
    struct Out {
        const char *name;
        const char *path;
        bool brokenPipe;
        const char *err;
    };
    const Out outs[] = {
        {"full", "/dev/full", false, "quillmoth: standard output: No space left on device\n"},
        {"a pipe without a reader", "", true, "quillmoth: standard output: Broken pipe\n"},
    };
    for (const Out &o : outs) {
        SCOPED_TRACE(o.name);
        qt::Sandbox box;
        box.write("user_contacts.txt", "1 2 3\n");
        qt::Launch how{{}, o.path};
        how.stdoutBrokenPipe = o.brokenPipe;
        const qt::Result r = box.run(how);
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, o.err);
        EXPECT_EQ(box.read("solutions.txt"), one23);
    }
}

TEST(Failure, AFifoSolutionsWhoseReaderGoesIsAWriteFailure)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", qt::records(200000).input); // far more than a pipe holds
    ASSERT_EQ(mkfifo(box.path("solutions.txt").c_str(), 0600), 0);
    qt::Process run(box);
    const int reader = open(box.path("solutions.txt").c_str(), O_RDONLY);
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

// Faults the file system rarely gives on demand, injected with strace.
struct Fault {
    const char *name;
    const char *file;
    const char *inject;
    const char *message;
    std::size_t minLines;
    std::size_t maxLines;
    std::string input;    // the records fixture when empty
    std::string expected; // the full output of input
};

constexpr long faultRecords = 3000; // several input buffers' worth

const Fault faults[] = {
    {"FirstReadFails",
     "user_contacts.txt",
     "read:error=EIO:when=1",
     "quillmoth: user_contacts.txt: Input/output error\n",
     0,
     0,
     {},
     {}},
    {"LaterReadFails",
     "user_contacts.txt",
     "read:error=EIO:when=3",
     "quillmoth: user_contacts.txt: Input/output error\n",
     1,
     faultRecords - 1,
     {},
     {}},
    {"FirstWriteFails",
     "solutions.txt",
     "write:error=ENOSPC:when=1",
     "quillmoth: solutions.txt: No space left on device\n",
     0,
     0,
     {},
     {}},
    {"LaterWriteFails",
     "solutions.txt",
     "write:error=EIO:when=5",
     "quillmoth: solutions.txt: Input/output error\n",
     4,
     4,
     {},
     {}},
    {"CloseOfOutputFails",
     "solutions.txt",
     "close:error=EIO",
     "quillmoth: solutions.txt: Input/output error\n",
     faultRecords,
     faultRecords,
     {},
     {}},
    // The first read ends inside 345: the error must not make it 34.
    {"ReadFailsInsideANumber", "user_contacts.txt", "read:error=EIO:when=2",
     "quillmoth: user_contacts.txt: Input/output error\n", 0, 0,
     std::string(8191 - 6, ' ') + "1 2 345\n", "{ 1 , 2 , 345 },  \n"},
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
        f.input.empty() ? qt::records(faultRecords) : qt::Fixture{f.input, f.expected};
    box.write("user_contacts.txt", fixture.input);

    // An absolute path keeps strace from commenting on it on standard error.
    // LeakSanitizer cannot work under ptrace; the other checks still do.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeaks =
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    const qt::Result r =
        box.run({{"env", noLeaks, "strace", "-qq", "-o", "/dev/null", "-P", box.path(f.file), "-e",
                  std::string("inject=") + f.inject, qt::binary()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, f.message);
    qt::expectLinePrefix(box.read("solutions.txt"), fixture.output, f.minLines, f.maxLines);
}

INSTANTIATE_TEST_SUITE_P(Strace, InjectedFault, ::testing::ValuesIn(faults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
