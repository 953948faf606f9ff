// Failures are diagnosed on standard error and in the exit status, and never
// leave a torn or stale result behind.
#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
    if (f.unprivileged && geteuid() == 0) {
        ASSERT_NO_FATAL_FAILURE(box.giveTo(qt::nobody()));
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
// write would wait here forever (and the harness watchdog would kill it).
TEST(Failure, FullDiskStopsWithoutReadingTheRest)
{
    qt::Sandbox box;
    const std::string fifo = box.path("user_contacts.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/full", box.path("solutions.txt").c_str()), 0);

    qt::Process run(box);
    const int pipe = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0);
    const std::string records = "1 2 3\n4 5 6\n";
    ASSERT_EQ(write(pipe, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    const qt::Result r = run.wait();
    close(pipe);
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

TEST(Failure, FullStandardOutputIsReportedAndTheRunGoesOn)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    const qt::Result r = box.run({}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmoth: standard output: No space left on device\n");
    EXPECT_EQ(box.read("solutions.txt"), "{ 1 , 2 , 3 },  \n");
}

// Faults the file system rarely gives on demand, injected with strace.
struct Fault {
    const char *name;
    const char *file;
    const char *inject;
    const char *message;
    std::size_t minLines;
    std::size_t maxLines;
};

constexpr long faultRecords = 3000; // several input buffers' worth

const Fault faults[] = {
    {"FirstReadFails", "user_contacts.txt", "read:error=EIO:when=1",
     "quillmoth: user_contacts.txt: Input/output error\n", 0, 0},
    {"LaterReadFails", "user_contacts.txt", "read:error=EIO:when=3",
     "quillmoth: user_contacts.txt: Input/output error\n", 1, faultRecords - 1},
    {"FirstWriteFails", "solutions.txt", "write:error=ENOSPC:when=1",
     "quillmoth: solutions.txt: No space left on device\n", 0, 0},
    {"LaterWriteFails", "solutions.txt", "write:error=EIO:when=5",
     "quillmoth: solutions.txt: Input/output error\n", 4, 4},
    {"CloseOfOutputFails", "solutions.txt", "close:error=EIO",
     "quillmoth: solutions.txt: Input/output error\n", faultRecords, faultRecords},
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
    const qt::Fixture fixture = qt::records(faultRecords);
    box.write("user_contacts.txt", fixture.input);

    // An absolute path keeps strace from commenting on it on standard error.
    // LeakSanitizer cannot work under ptrace; the other checks still do.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeaks =
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    const qt::Result r =
        box.run({"env", noLeaks, "strace", "-qq", "-o", "/dev/null", "-P", box.path(f.file), "-e",
                 std::string("inject=") + f.inject, qt::binary()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, f.message);
    qt::expectLinePrefix(box.read("solutions.txt"), fixture.output, f.minLines, f.maxLines);
}

INSTANTIATE_TEST_SUITE_P(Strace, InjectedFault, ::testing::ValuesIn(faults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
