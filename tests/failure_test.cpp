// Failures are diagnosed on standard error and in the exit status, and never
// leave a torn or stale result behind.
#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::one23;
using harness::stale;

// What the run says of a write to solutions.txt that failed for reason.
std::string writeFailed(const std::string &reason)
{
    return "quillmoth: solutions.txt: cannot write: " + reason + "\n";
}

// A file the run cannot use, made by setup in the sandbox before it starts.
struct FileFault : harness::Row {
    void (*setup)(const harness::Sandbox &);
    const char *message;
    const char *solutions; // what solutions.txt must hold, if it is a file
    bool unprivileged;     // root reads and writes whatever the permissions
};

void makeDirectory(const harness::Sandbox &box, const char *name)
{
    ASSERT_EQ(mkdir(box.path(name).c_str(), 0755), 0);
}

const FileFault fileFaults[] = {
    {{"MissingInputStillTruncatesTheOutput"},
     [](const harness::Sandbox &box) { box.write("solutions.txt", stale); },
     "quillmoth: user_contacts.txt: No such file or directory\n",
     "",
     false},
    {{"MissingInputStillCreatesTheOutput"},
     [](const harness::Sandbox &) {},
     "quillmoth: user_contacts.txt: No such file or directory\n",
     "",
     false},
    // A name through a plain file names no file, as a missing one does.
    {{"InputBehindAPlainFileStillTruncatesTheOutput"},
     [](const harness::Sandbox &box) {
         box.write("plain", "1 2 3\n");
         ASSERT_EQ(symlink("plain/x", box.path("user_contacts.txt").c_str()), 0);
         box.write("solutions.txt", stale);
     },
     "quillmoth: user_contacts.txt: Not a directory\n",
     "",
     false},
    {{"UnreadableInput"},
     [](const harness::Sandbox &box) {
         box.write("user_contacts.txt", "1 2 3\n");
         ASSERT_EQ(chmod(box.path("user_contacts.txt").c_str(), 0), 0);
         box.write("solutions.txt", stale);
     },
     "quillmoth: user_contacts.txt: Permission denied\n",
     "",
     true},
    // Opening a directory for reading succeeds; its first read is the failure.
    {{"InputIsADirectory"},
     [](const harness::Sandbox &box) {
         makeDirectory(box, "user_contacts.txt");
         box.write("solutions.txt", stale);
     },
     "quillmoth: user_contacts.txt: Is a directory\n",
     "",
     false},
    // Not one file under two names, but two failures.
    {{"OutputIsALinkToADirectoryInput"},
     [](const harness::Sandbox &box) {
         makeDirectory(box, "user_contacts.txt");
         ASSERT_EQ(symlink("user_contacts.txt", box.path("solutions.txt").c_str()), 0);
     },
     "quillmoth: user_contacts.txt: Is a directory\nquillmoth: solutions.txt: Is a directory\n",
     nullptr,
     false},
    {{"OutputIsADirectory"},
     [](const harness::Sandbox &box) {
         box.write("user_contacts.txt", "1 2 3\n");
         makeDirectory(box, "solutions.txt");
     },
     "quillmoth: solutions.txt: Is a directory\n",
     nullptr,
     false},
    {{"BothFilesFailEachIsReported"},
     [](const harness::Sandbox &box) { makeDirectory(box, "solutions.txt"); },
     "quillmoth: user_contacts.txt: No such file or directory\n"
     "quillmoth: solutions.txt: Is a directory\n",
     nullptr,
     false},
    {{"FullDisk"},
     [](const harness::Sandbox &box) {
         box.write("user_contacts.txt", harness::records(200000).input);
         ASSERT_EQ(symlink("/dev/full", box.path("solutions.txt").c_str()), 0);
     },
     "quillmoth: solutions.txt: cannot write: No space left on device\n",
     nullptr,
     false},
};

class FileFailure : public ::testing::TestWithParam<FileFault> {};

TEST_P(FileFailure, IsReportedWithExitStatusOne)
{
    const FileFault &f = GetParam();
    harness::Sandbox box;
    ASSERT_NO_FATAL_FAILURE(f.setup(box));
    harness::Launch how;
    if (f.unprivileged) {
        RUN_AS_NOBODY(box, how);
    }
    EXPECT_EQ(box.run(how), harness::exited(1, f.message));
    if (f.solutions != nullptr) {
        ASSERT_TRUE(box.exists("solutions.txt"));
        EXPECT_EQ(box.read("solutions.txt"), f.solutions);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FileFailure, ::testing::ValuesIn(fileFaults), harness::byName);

// A file the system lets the run append to but not empty (append-only, as
// chattr +a makes it) is not written: its old result would stay before the
// new one. One that is empty already needs no emptying, and is written.
TEST(Failure, AnOutputThatCannotBeEmptiedIsLeftAsItIs)
{
    NEEDS_ROOT("making a file append-only");
    for (const std::string &before : {stale, std::string()}) {
        SCOPED_TRACE(before.empty() ? "an empty file" : "a stale result");
        harness::Sandbox box;
        box.write("user_contacts.txt", "1 2 3\n");
        box.write("solutions.txt", before);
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
            CANNOT_RUN_HERE(
                "cannot make a file append-only here (a file system with the attribute): " +
                std::string(std::strerror(errno)));
        }
        if (before.empty()) {
            EXPECT_EQ(box.run(), harness::exited(0));
            EXPECT_EQ(box.read("solutions.txt"), one23);
        } else {
            EXPECT_EQ(box.run(), harness::exited(1, "quillmoth: solutions.txt: cannot empty: "
                                                    "Operation not permitted\n"));
            EXPECT_EQ(box.read("solutions.txt"), stale);
        }
    }
}

// The input stays open and silent: a run that read on after the failed
// write would wait here until the harness's deadline.
TEST(Failure, FullDiskStopsWithoutReadingTheRest)
{
    harness::Sandbox box;
    ASSERT_EQ(symlink("/dev/full", box.path("solutions.txt").c_str()), 0);
    harness::FifoRun fed(box);
    ASSERT_TRUE(fed.feed.ok());
    ASSERT_TRUE(fed.feed.sendThrough("1 2 3\n4 5 6\n"));
    EXPECT_EQ(fed.run.wait(), harness::exited(1, writeFailed("No space left on device")));
}

// A file system that really fills up: the last write is usually cut short
// part-way through its line, and that part must not stay in the file.
TEST(Failure, FullFileSystemLeavesNoPartOfALine)
{
    harness::Sandbox box;
    MOUNT_SMALL_FILE_SYSTEM(small, box.path("small"));
    const harness::Sample sample = harness::records(3000); // twice what fits
    box.write("user_contacts.txt", sample.input);
    ASSERT_EQ(symlink("small/solutions.txt", box.path("solutions.txt").c_str()), 0);

    EXPECT_EQ(box.run(), harness::exited(1, writeFailed("No space left on device")));
    harness::expectLinePrefix(box.read("solutions.txt"), sample.output, 1, 2999);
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
            harness::Sandbox box;
            box.write("user_contacts.txt", "1 2 3\n");
            box.write("solutions.txt", stale);
            harness::Launch how{{harness::binary()}, o.path};
            if (*option != '\0') {
                how.argv.emplace_back(option);
            }
            how.stdoutBrokenPipe = o.brokenPipe;
            if (o.closed) {
                how.closed = {1};
            }
            EXPECT_EQ(box.run(how),
                      harness::exited(1,
                                      std::string("quillmoth: standard output: cannot write: ") +
                                          o.reason + "\n",
                                      ""));
            EXPECT_EQ(box.read("solutions.txt"), *option != '\0' ? stale : one23);
            EXPECT_EQ(box.names(),
                      (std::vector<std::string>{"solutions.txt", "user_contacts.txt"}));
        }
    }
}

TEST(Failure, AFifoSolutionsWhoseReaderGoesIsAWriteFailure)
{
    harness::Sandbox box;
    box.write("user_contacts.txt", harness::records(200000).input); // far more than a pipe holds
    ASSERT_EQ(mkfifo(box.path("solutions.txt").c_str(), 0600), 0);
    harness::Process run(box);
    const int reader = harness::openReader(box.path("solutions.txt"));
    ASSERT_GE(reader, 0);
    char some[100];
    ASSERT_GT(read(reader, some, sizeof some), 0);
    close(reader);
    EXPECT_EQ(run.wait(), harness::exited(1, writeFailed("Broken pipe")));
}

// Nothing can be taken back from a FIFO: after the write that fails, not
// one byte more may go out, so the reader gets exactly the lines before it.
TEST(Failure, AFailedLineNeverReachesAFifosReader)
{
    NEEDS_STRACE();
    struct Injected {
        const char *name;
        int code;
    };
    for (const Injected error : {Injected{"EIO", EIO}, Injected{"EAGAIN", EAGAIN}}) {
        SCOPED_TRACE(error.name);
        harness::Sandbox box;
        box.write("user_contacts.txt", harness::records(100).input);
        ASSERT_EQ(mkfifo(box.path("solutions.txt").c_str(), 0600), 0);
        harness::Process run(
            box, {harness::underStrace(box.path("solutions.txt"),
                                       std::string("write:error=") + error.name + ":when=5")});
        const int reader = harness::openReader(box.path("solutions.txt"));
        ASSERT_GE(reader, 0);
        const std::string got = harness::readToEnd(reader);
        close(reader);
        EXPECT_EQ(run.wait(), harness::exited(1, writeFailed(std::strerror(error.code))));
        EXPECT_TRUE(harness::sameBytes(got, harness::records(4).output)); // the fifth write failed
    }
}

// After a failed write the file is cut back to its whole lines: the one the
// run opened and wrote, whatever has become of its name since, and no other.
// A FIFO input paces the run, and a size limit makes the fifth line fail
// part-way.
struct NameChange : harness::Row {
    // Changes what solutions.txt names; returns where the run's file is now.
    std::string (*change)(const harness::Sandbox &);
    bool replaced; // solutions.txt names a new file, which must stay as it is
};

const std::string replacement(520, 'r');

const NameChange nameChanges[] = {
    {{"RenamedAndReplaced"},
     [](const harness::Sandbox &box) {
         EXPECT_EQ(rename(box.path("solutions.txt").c_str(), box.path("kept.txt").c_str()), 0);
         box.write("solutions.txt", replacement);
         return box.path("kept.txt");
     },
     true},
    {{"LinkedElsewhereAndTheDirectoryRemoved"},
     [](const harness::Sandbox &box) {
         std::string kept = box.outside("kept.txt");
         EXPECT_EQ(link(box.path("solutions.txt").c_str(), kept.c_str()), 0);
         std::filesystem::remove_all(box.work());
         return kept;
     },
     false},
};

class CutBack : public ::testing::TestWithParam<NameChange> {};

TEST_P(CutBack, ActsOnTheFileTheRunWroteWhateverItsNameNowIs)
{
    const NameChange &n = GetParam();
    harness::Sandbox box;
    harness::Launch how;
    how.fileSizeLimit = 100;
    harness::FifoRun fed(box, how);
    ASSERT_TRUE(fed.feed.ok());
    const std::string fits = harness::oneToSix;
    ASSERT_TRUE(fed.feed.sendThrough("1 2 3 4 5 6 "));
    ASSERT_TRUE(harness::waitUntil([&] { return box.holds("solutions.txt", fits); }));

    const std::string own = n.change(box);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_TRUE(fed.feed.sendThrough("7 8 9 4000000 50 60 70000 80000 90000 "));
    fed.feed.close();
    EXPECT_EQ(fed.run.wait(), harness::exited(1, writeFailed("File too large")));
    EXPECT_TRUE(harness::sameBytes(harness::readFile(own),
                                   fits + "{ 7 , 8 , 9 },  \n{ 4000000 , 50 , 60 },  \n"));
    if (n.replaced) {
        EXPECT_TRUE(harness::sameBytes(box.read("solutions.txt"), replacement));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CutBack, ::testing::ValuesIn(nameChanges), harness::byName);

// The limit falls inside a line: that line is refused whole, and the run
// ends with a message rather than by SIGXFSZ.
TEST(Failure, FileSizeLimitLeavesWholeLines)
{
    harness::Sandbox box;
    harness::Launch how;
    const harness::CutByALimit cut = harness::cutByALimit(box, how);
    EXPECT_EQ(box.run(how), harness::exited(1, writeFailed("File too large")));
    EXPECT_EQ(box.read("solutions.txt"), cut.fits);
}

// A call of the cut-back, found by what it acts on: in a traced run of the
// set-up of cutByALimit with a stale solutions.txt, the first call of its
// kind on solutions.txt's descriptor after the write that failed.
enum class CutBackCall { lookAtTheSize, cut };

std::string cutBackCall(CutBackCall call, const std::string &action)
{
    harness::Sandbox scratch;
    scratch.write("solutions.txt", stale);
    harness::Launch how;
    harness::cutByALimit(scratch, how);
    const harness::CallLog calls = harness::tracedCalls(
        scratch, {"-P", scratch.path("solutions.txt"), "-e", "trace=write,/^ftruncate,%fstat"},
        how);
    const std::size_t failed = calls.first("write", " = -1 ");
    for (std::size_t i = failed; failed != harness::CallLog::none && i < calls.lines().size();
         ++i) {
        const std::string name = harness::CallLog::nameOf(calls.lines()[i]);
        const bool truncates = name.rfind("ftruncate", 0) == 0;
        if (call == CutBackCall::cut ? truncates : !truncates && name != "write") {
            return calls.at(i, action);
        }
    }
    throw std::runtime_error("no such call after the failed write:\n" +
                             ::testing::PrintToString(calls.lines()));
}

// The program strace started for run, and the descriptor by which it has
// file open, for a test that holds one of its calls on the file.
void findTraced(const harness::Process &run, const std::string &file, pid_t &traced, int &fd)
{
    traced = run.child();
    ASSERT_GT(traced, 0);
    ASSERT_TRUE(
        harness::waitUntil([&] { return (fd = harness::descriptorOf(traced, file)) >= 0; }));
}

// The first n lines of output.
std::string firstLines(const std::string &output, std::size_t n)
{
    std::size_t end = 0;
    for (; n > 0; --n) {
        end = output.find('\n', end) + 1;
    }
    return output.substr(0, end);
}

// Another writer that changes the file while the run writes it: the run
// cuts back only what its failed write can have added, never past the
// file's end, and says that the file was changed, since it cannot know where
// its last whole line ends then. strace holds a call of the run's on the
// file (its third write, the one after two lines, or the cut-back) while the
// test changes the file:
// - emptied before the third write, the file must then hold only bytes the
//   run wrote, and no NUL byte that nobody wrote, whether the write fails at
//   a size limit or on a full disk;
// - emptied during the cut-back (the system has no truncate that only
//   shortens), the cut lengthens the file with NUL bytes: nothing can
//   prevent that, but the run finds that the file no longer ends as its
//   last whole line did;
// - appended to, more than the failed write can have added, the other
//   writer's lines are not the run's to cut: the file keeps them, whether it
//   then ends in the run's lines up to the size limit or in the other
//   writer's, where the held write fails.
const std::string othersLines = "{ another , writer's , line },  \n{ and , one , more },  \n";

struct Change : harness::Row {
    enum { sizeLimit, fullDisk } output; // what stops the run's writes
    enum { thirdWrite, thirdWriteFails, theCut } held;
    bool appends; // else it empties the file
    // What the file must hold: got, of the run's output, whose first two
    // lines are the first `third` bytes, with a size limit of limit.
    void (*check)(const std::string &got, const std::string &output, std::size_t third,
                  std::size_t limit);
};

void onlyTheRunsLaterBytes(const std::string &got, const std::string &output, std::size_t third,
                           std::size_t)
{
    EXPECT_EQ(got.find('\0'), std::string::npos) << "a NUL byte at " << got.find('\0');
    EXPECT_TRUE(harness::sameBytes(got, output.substr(third, got.size())))
        << "not what the run wrote after the file was emptied";
    EXPECT_GT(got.size(), 0U);
}

void theOthersLinesKept(const std::string &got, const std::string &output, std::size_t third,
                        std::size_t size)
{
    EXPECT_TRUE(harness::sameBytes(got.substr(0, third + othersLines.size()),
                                   output.substr(0, third) + othersLines));
    EXPECT_EQ(got.size(), size) << "something was cut, or written after the failure";
}

const Change changes[] = {
    {{"EmptiedBeforeASizeLimit"},
     Change::sizeLimit,
     Change::thirdWrite,
     false,
     onlyTheRunsLaterBytes},
    {{"EmptiedBeforeAFullDisk"},
     Change::fullDisk,
     Change::thirdWrite,
     false,
     onlyTheRunsLaterBytes},
    {{"EmptiedDuringTheCutBack"},
     Change::sizeLimit,
     Change::theCut,
     false,
     [](const std::string &got, const std::string &output, std::size_t, std::size_t limit) {
         EXPECT_EQ(got, std::string(harness::wholeLinesWithin(output, limit).size(), '\0'))
             << "the cut-back did not meet an empty file, as the test means it to";
     }},
    {{"AppendedToBeforeASizeLimit"},
     Change::sizeLimit,
     Change::thirdWrite,
     true,
     [](const std::string &got, const std::string &output, std::size_t third, std::size_t limit) {
         theOthersLinesKept(got, output, third, limit);
     }},
    {{"AppendedToBeforeTheHeldWriteFails"},
     Change::sizeLimit,
     Change::thirdWriteFails,
     true,
     [](const std::string &got, const std::string &output, std::size_t third, std::size_t) {
         theOthersLinesKept(got, output, third, third + othersLines.size());
     }},
};

class AnotherWriter : public ::testing::TestWithParam<Change> {};

const std::string changedByAnother =
    "quillmoth: solutions.txt: cannot cut back to its last whole line: another writer changed it\n";

TEST_P(AnotherWriter, IsReportedAndNothingOfItsIsCut)
{
    NEEDS_STRACE();
    const Change &c = GetParam();
    harness::Sandbox box;
    harness::Launch how;
    std::string file = box.path("solutions.txt");
    std::unique_ptr<harness::SmallFileSystem> small;
    harness::Sample sample;
    const char *reason = "File too large";
    if (c.output == Change::fullDisk) {
        NEEDS_ROOT("mounting a small file system");
        small = std::make_unique<harness::SmallFileSystem>(box.path("small"));
        if (!small->mounted()) {
            CANNOT_RUN_HERE(small->why());
        }
        file = box.path("small/solutions.txt");
        ASSERT_EQ(symlink("small/solutions.txt", box.path("solutions.txt").c_str()), 0);
        sample = harness::records(5000); // more than it holds
        box.write("user_contacts.txt", sample.input);
        reason = "No space left on device";
    } else {
        sample = harness::cutByALimit(box, how).sample;
    }
    // As cutBackCall() finds the cut-back, after a stale file was emptied.
    box.write("solutions.txt", stale);
    const char *inject = c.held == Change::thirdWrite ? "write:delay_enter=1000000:when=3"
                         : c.held == Change::thirdWriteFails
                             ? "write:error=ENOSPC:delay_enter=1000000:when=3"
                             : nullptr;
    how.argv = harness::underStrace(
        file, inject != nullptr ? inject : cutBackCall(CutBackCall::cut, "delay_enter=1000000"));
    if (c.held == Change::thirdWriteFails) {
        reason = "No space left on device";
    }
    harness::Process run(box, how);
    pid_t traced = -1;
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(findTraced(run, file, traced, fd));
    const std::size_t third = firstLines(sample.output, 2).size();
    // The moment: two lines written, or the failed write has filled the file
    // to the limit. A call that strace makes fail shows as number -1,
    // without its arguments.
    const bool fails = c.held == Change::thirdWriteFails;
    const long number = fails                      ? -1
                        : c.held == Change::theCut ? harness::ftruncateCall.number
                                                   : harness::writeCall.number;
    ASSERT_TRUE(harness::stoppedIn(traced, number, fails ? -1 : fd, [&] {
        const std::string now = harness::readFile(file);
        return c.held == Change::theCut ? now.size() == harness::CutByALimit::limit
                                        : now == sample.output.substr(0, third);
    }));
    if (c.appends) {
        std::ofstream append(file, std::ios::app);
        append << othersLines;
        ASSERT_TRUE(append.flush());
    } else {
        ASSERT_EQ(truncate(file.c_str(), 0), 0) << std::strerror(errno);
    }
    EXPECT_EQ(run.wait(), harness::exited(1, writeFailed(reason) + changedByAnother));
    c.check(harness::readFile(file), sample.output, third, harness::CutByALimit::limit);
}

INSTANTIATE_TEST_SUITE_P(Table, AnotherWriter, ::testing::ValuesIn(changes), harness::byName);

// The file's end is read back through /dev/fd, a name: one that shows
// something else, here a FIFO in a /dev of the run's own, is not waited on
// or read, and the run says it could not check.
TEST(Failure, ACheckThroughAForgedDevFdDoesNotWait)
{
    NEEDS_NAMESPACES();
    harness::Sandbox box;
    harness::Launch how;
    const harness::CutByALimit cut = harness::cutByALimit(box, how);
    how.noDevNull = true;
    how.fifoInDev = "/dev/fd/4"; // the output's descriptor, after the input's 3
    EXPECT_EQ(box.run(how), harness::exited(1, writeFailed("File too large") +
                                                   "quillmoth: solutions.txt: cannot check that "
                                                   "it ends in a whole line: /dev/fd shows another "
                                                   "file\n"));
    EXPECT_EQ(box.read("solutions.txt"), cut.fits);
}

// A cut-back that fails is reported too, after the write's failure, and
// says what the file may now hold: whether the cut fails or the look at the
// file's size before it, which must not pass for an empty file.
struct CutBackFault : harness::Row {
    CutBackCall call; // the call on solutions.txt that fails
};

const CutBackFault cutBackFaults[] = {
    {{"TheCutFails"}, CutBackCall::cut},
    {{"TheLookAtTheSizeFails"}, CutBackCall::lookAtTheSize},
};

class CutBackFailure : public ::testing::TestWithParam<CutBackFault> {};

TEST_P(CutBackFailure, IsReportedAfterTheWritesFailure)
{
    NEEDS_STRACE();
    harness::Sandbox box;
    box.write("solutions.txt", stale);
    harness::Launch how{
        harness::underStrace(box.path("solutions.txt"), cutBackCall(GetParam().call, "error=EIO"))};
    const harness::CutByALimit cut = harness::cutByALimit(box, how);
    EXPECT_EQ(box.run(how),
              harness::exited(1, writeFailed("File too large") +
                                     "quillmoth: solutions.txt: cannot cut back to its last "
                                     "whole line: Input/output error\n"));
    EXPECT_TRUE(
        harness::sameBytes(box.read("solutions.txt"), cut.sample.output.substr(0, cut.limit)));
}

INSTANTIATE_TEST_SUITE_P(Table, CutBackFailure, ::testing::ValuesIn(cutBackFaults),
                         harness::byName);

// A file the run may write but not read (mode 0200) is cut back, but cannot
// be read back to check its end: the run says so.
TEST(Failure, ACutBackThatCannotBeCheckedIsReported)
{
    harness::Sandbox box;
    harness::Launch how;
    const harness::CutByALimit cut = harness::cutByALimit(box, how);
    box.write("solutions.txt", stale);
    ASSERT_EQ(chmod(box.path("solutions.txt").c_str(), 0200), 0);
    RUN_AS_NOBODY(box, how);
    EXPECT_EQ(box.run(how), harness::exited(1, writeFailed("File too large") +
                                                   "quillmoth: solutions.txt: cannot check that "
                                                   "it ends in a whole line: Permission denied\n"));
    ASSERT_EQ(chmod(box.path("solutions.txt").c_str(), 0600), 0);
    EXPECT_EQ(box.read("solutions.txt"), cut.fits);
}

// After a failed write the stream still holds a descriptor, one that
// refuses writes: the GNU library's stream hands the failed line over again
// as it closes, and that retry must fail (libc++'s makes none); every close
// succeeds, so that nothing reaches a file after the failure and no
// descriptor the run had given up is closed. The failure is injected once,
// into the write that carries the fifth line (found by its bytes in a
// traced run), so that a retry anywhere that takes writes would succeed.
TEST(Failure, TheStreamClosesWhatItHolds)
{
    NEEDS_STRACE();
    const harness::Sample sample = harness::records(200);
    std::string fifth = sample.output.substr(harness::records(4).output.size());
    fifth = "\"" + fifth.substr(0, fifth.find('\n')) + "\\n\""; // as strace shows it
    const std::vector<std::string> shown = {"-s", "64", "-e", "trace=write,close"};
    harness::Sandbox scratch;
    scratch.write("user_contacts.txt", sample.input);
    const harness::CallLog traced = harness::tracedCalls(scratch, shown);
    const std::size_t carrier = traced.first("write", fifth);
    ASSERT_NE(carrier, harness::CallLog::none) << ::testing::PrintToString(traced.lines());

    harness::Sandbox box;
    box.write("user_contacts.txt", sample.input);
    const std::string log = box.outside("calls");
    std::vector<std::string> options = {"-o", log, "-e",
                                        "inject=" + traced.at(carrier, "error=EIO")};
    options.insert(options.end(), shown.begin(), shown.end());
    EXPECT_EQ(box.run({harness::underStrace(options)}),
              harness::exited(1, writeFailed("Input/output error")));
    const harness::CallLog calls(harness::readFile(log));
    std::size_t carriers = 0;
    std::size_t closes = 0;
    for (const std::string &call : calls.lines()) {
        const std::string name = harness::CallLog::nameOf(call);
        if (name == "write" && call.find(fifth) != std::string::npos) {
            ++carriers;
            EXPECT_NE(call.find(" = -1 "), std::string::npos)
                << "the failed line went out: " << call;
        } else if (name == "close") {
            ++closes;
            EXPECT_NE(call.find(" = 0"), std::string::npos) << "a close that fails: " << call;
        }
    }
    EXPECT_GE(carriers, 1U) << "no write carried the failed line";
    EXPECT_GE(closes, 2U) << "the files were not closed";
}

// Where the stream's descriptor cannot be replaced (Linux may refuse a dup2
// with EBUSY), the run says so and ends without closing the stream, so that
// its retry is never made: after the cut-back not one byte more reaches the
// file, although the cut-back left room for some under the size limit.
TEST(Failure, AFailedReplacementLeavesNothingAfterTheCutBack)
{
    NEEDS_STRACE();
    harness::Sandbox box;
    harness::Launch how{harness::underStrace(box.path("user_contacts.txt"), "dup2:error=EBUSY")};
    const harness::CutByALimit cut = harness::cutByALimit(box, how);
    EXPECT_EQ(box.run(how), harness::exited(1, writeFailed("File too large") +
                                                   "quillmoth: solutions.txt: cannot replace its "
                                                   "descriptor after the failed write: Device or "
                                                   "resource busy\n"));
    EXPECT_TRUE(harness::sameBytes(box.read("solutions.txt"), cut.fits));
}

// Each message reaches standard error in one write, so that messages of
// runs sharing it cannot interleave: the failures' lines, and the two lines
// of an argument the run cannot use. A datagram socket keeps each write
// apart as it arrives.
struct Messages : harness::Row {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> writes;
};

const Messages messageRows[] = {
    {{"TwoFailures"},
     {},
     1,
     {"quillmoth: user_contacts.txt: No such file or directory\n",
      "quillmoth: solutions.txt: Is a directory\n"}},
    {{"AnUnusableArgument"},
     {"extra"},
     2,
     {"quillmoth: extra operand 'extra'\nTry 'quillmoth --help'.\n"}},
};

class EachMessage : public ::testing::TestWithParam<Messages> {};

TEST_P(EachMessage, IsOneWrite)
{
    const Messages &m = GetParam();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    harness::Sandbox box;
    ASSERT_EQ(mkdir(box.path("solutions.txt").c_str(), 0755), 0);
    harness::Launch how{{harness::binary()}};
    how.argv.insert(how.argv.end(), m.args.begin(), m.args.end());
    how.stderrFd = pair[1];
    const harness::Result r = box.run(how);
    close(pair[1]);
    std::vector<std::string> writes;
    char buf[4096];
    for (ssize_t n; (n = recv(pair[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
        writes.emplace_back(buf, static_cast<std::size_t>(n));
    }
    close(pair[0]);
    EXPECT_EQ(r.status, m.status);
    EXPECT_EQ(writes, m.writes);
}

INSTANTIATE_TEST_SUITE_P(Table, EachMessage, ::testing::ValuesIn(messageRows), harness::byName);

// Faults the file system rarely gives on demand, injected with strace. A
// build with libc++ does not see a read error, as its manual says: the run
// ends there, or reads on if the next read succeeds, with no message.
struct Fault : harness::Row {
    const char *file;
    const char *inject;
    const char *message;
    std::size_t minLines;
    std::size_t maxLines;
    std::string input; // the records sample when empty
};

constexpr long faultRecords = 3000; // several input buffers' worth

const Fault faults[] = {
    {{"FirstReadFails"},
     "user_contacts.txt",
     "read:error=EIO:when=1",
     "quillmoth: user_contacts.txt: cannot read: Input/output error\n",
     0,
     0,
     {}},
    {{"LaterReadFails"},
     "user_contacts.txt",
     "read:error=EIO:when=3",
     "quillmoth: user_contacts.txt: cannot read: Input/output error\n",
     1,
     faultRecords - 1,
     {}},
    {{"FirstWriteFails"},
     "solutions.txt",
     "write:error=ENOSPC:when=1",
     "quillmoth: solutions.txt: cannot write: No space left on device\n",
     0,
     0,
     {}},
    {{"LaterWriteFails"},
     "solutions.txt",
     "write:error=EIO:when=5",
     "quillmoth: solutions.txt: cannot write: Input/output error\n",
     4,
     4,
     {}},
    {{"CloseOfOutputFails"},
     "solutions.txt",
     "close:error=EIO",
     "quillmoth: solutions.txt: cannot close: Input/output error\n",
     faultRecords,
     faultRecords,
     {}},
    // The first read ends inside 345: the error must not make it 34.
    {{"ReadFailsInsideANumber"},
     "user_contacts.txt",
     "read:error=EIO:when=2",
     "quillmoth: user_contacts.txt: cannot read: Input/output error\n",
     0,
     0,
     std::string(8191 - 6, ' ') + "1 2 345\n"},
};

class InjectedFault : public ::testing::TestWithParam<Fault> {};

TEST_P(InjectedFault, IsReportedAndLeavesWholeLines)
{
    NEEDS_STRACE();
    const Fault &f = GetParam();
    harness::Sandbox box;
    const harness::Sample sample =
        f.input.empty() ? harness::records(faultRecords) : harness::Sample{f.input, ""};
    box.write("user_contacts.txt", sample.input);

    // An absolute path keeps strace from commenting on it on standard error.
    const harness::Result r = box.run({harness::underStrace(box.path(f.file), f.inject)});
    const bool unseen = harness::libcxx && std::string(f.inject).rfind("read:", 0) == 0;
    EXPECT_EQ(r, unseen ? harness::exited(0) : harness::exited(1, f.message));
    const auto all =
        static_cast<std::size_t>(std::count(sample.output.begin(), sample.output.end(), '\n'));
    harness::expectLinePrefix(box.read("solutions.txt"), sample.output, unseen ? 0 : f.minLines,
                              unseen ? all : f.maxLines);
}

INSTANTIATE_TEST_SUITE_P(Strace, InjectedFault, ::testing::ValuesIn(faults), harness::byName);

// An output that cannot be opened costs no more than its own lines: the
// input is read to its end, so that a writer into a FIFO input is not cut
// off, and a read error is still said.
TEST(FailedOutput, TheInputIsStillReadThrough)
{
    const std::string isADirectory = "quillmoth: solutions.txt: Is a directory\n";
    {
        SCOPED_TRACE("a FIFO input of more than a pipe holds");
        harness::Sandbox box;
        ASSERT_EQ(mkdir(box.path("solutions.txt").c_str(), 0755), 0);
        const struct sigaction ignore = [] {
            struct sigaction a {};
            a.sa_handler = SIG_IGN;
            return a;
        }();
        struct sigaction before {};
        ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0); // a reader gone fails the send
        harness::FifoRun fifo(box);
        ASSERT_TRUE(fifo.feed.ok());
        EXPECT_TRUE(fifo.feed.send(harness::records(20000).input));
        fifo.feed.close();
        EXPECT_EQ(fifo.run.wait(), harness::exited(1, isADirectory));
        sigaction(SIGPIPE, &before, nullptr);
    }
    {
        SCOPED_TRACE("a read error");
        NEEDS_STRACE();
        harness::Sandbox box;
        ASSERT_EQ(mkdir(box.path("solutions.txt").c_str(), 0755), 0);
        box.write("user_contacts.txt", harness::records(faultRecords).input);
        const std::string readError =
            harness::libcxx ? ""
                            : "quillmoth: user_contacts.txt: cannot read: Input/output error\n";
        EXPECT_EQ(
            box.run({harness::underStrace(box.path("user_contacts.txt"), "read:error=EIO:when=2")}),
            harness::exited(1, isADirectory + readError));
    }
}

} // namespace
