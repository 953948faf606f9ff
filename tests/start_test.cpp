// How a run starts: its arguments, the standard descriptors it is given,
// the descriptors its streams take, and the same file under two names.
// However it starts, the user's files keep their data.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::one23;
using harness::stale;

// What a command line asks for. The program reads no arguments: one it
// cannot use must not cost the user the last result, so it stops before the
// banner and before any file, naming the first such argument.
struct Arguments : harness::Row {
    std::vector<std::string> args;
    enum { run, help, version, unusable } asks;
    const char *err; // for an unusable one, all of standard error
};

const char *const tryHelp = "'\nTry 'quillmoth --help'.\n";

const Arguments argumentRows[] = {
    {{"None"}, {}, Arguments::run, nullptr},
    {{"ALoneDoubleDash"}, {"--"}, Arguments::run, nullptr},
    {{"Help"}, {"--help"}, Arguments::help, nullptr},
    {{"Version"}, {"--version"}, Arguments::version, nullptr},
    {{"AFileName"}, {"mydata.txt"}, Arguments::unusable, "quillmoth: extra operand 'mydata.txt"},
    {{"AnEmptyOne"}, {""}, Arguments::unusable, "quillmoth: extra operand '"},
    {{"ShortOption"}, {"-h"}, Arguments::unusable, "quillmoth: unknown option '-h"},
    {{"Mistyped"}, {"--hepl"}, Arguments::unusable, "quillmoth: unknown option '--hepl"},
    {{"ALoneDash"}, {"-"}, Arguments::unusable, "quillmoth: unknown option '-"},
    {{"HelpWithAValue"}, {"--help=x"}, Arguments::unusable, "quillmoth: unknown option '--help=x"},
    {{"HelpThenAName"},
     {"--help", "extra"},
     Arguments::unusable,
     "quillmoth: extra operand 'extra"},
    {{"ANameThenVersion"}, {"x", "--version"}, Arguments::unusable, "quillmoth: extra operand 'x"},
    {{"VersionThenHelp"},
     {"--version", "--help"},
     Arguments::unusable,
     "quillmoth: extra operand '--help"},
    {{"HelpThenAnUnknownOne"},
     {"--help", "-x"},
     Arguments::unusable,
     "quillmoth: unknown option '-x"},
    {{"AnUnknownOneThenHelp"},
     {"-x", "--help"},
     Arguments::unusable,
     "quillmoth: unknown option '-x"},
    {{"HelpThenDoubleDash"}, {"--help", "--"}, Arguments::unusable, "quillmoth: extra operand '--"},
    {{"DoubleDashThenAName"}, {"--", "x"}, Arguments::unusable, "quillmoth: extra operand 'x"},
    {{"DoubleDashThenHelp"},
     {"--", "--help"},
     Arguments::unusable,
     "quillmoth: extra operand '--help"},
    {{"DoubleDashThenADash"}, {"--", "-x"}, Arguments::unusable, "quillmoth: extra operand '-x"},
    {{"DoubleDashTwice"}, {"--", "--"}, Arguments::unusable, "quillmoth: extra operand '--"},
    // Echoed as typed, a control byte would break the message's two lines.
    {{"ALineFeed"}, {"-\nx"}, Arguments::unusable, "quillmoth: unknown option '-\\nx"},
    {{"ATabAndAnEscape"},
     {"a\tb\x1b[2J"},
     Arguments::unusable,
     "quillmoth: extra operand 'a\\tb\\x1b[2J"},
};

class CommandLine : public ::testing::TestWithParam<Arguments> {};

// Each in a directory with the input and a stale solutions.txt, and in one
// with neither: only a run may change or make a file.
TEST_P(CommandLine, DoesWhatItAsksOrStopsBeforeAnyFile)
{
    const Arguments &a = GetParam();
    std::vector<std::string> argv = {harness::binary()};
    argv.insert(argv.end(), a.args.begin(), a.args.end());
    for (const bool withFiles : {true, false}) {
        SCOPED_TRACE(withFiles ? "with the input and a stale solutions.txt" : "with no file");
        harness::Sandbox box;
        std::vector<std::string> names;
        if (withFiles) {
            box.write("user_contacts.txt", "1 2 3\n");
            box.write("solutions.txt", stale);
            names = {"solutions.txt", "user_contacts.txt"};
        }
        const harness::Result r = box.run({argv});
        switch (a.asks) {
        case Arguments::run:
            EXPECT_EQ(r, withFiles
                             ? harness::exited(0)
                             : harness::exited(
                                   1, "quillmoth: user_contacts.txt: No such file or directory\n"));
            EXPECT_EQ(box.read("solutions.txt"), withFiles ? one23 : "");
            continue;
        case Arguments::help:
            EXPECT_EQ(r, harness::exited(0, "", r.out));
            EXPECT_EQ(r.out.rfind("Usage: quillmoth [--help | --version]\n", 0), 0U) << r.out;
            for (const char *mention :
                 {"user_contacts.txt", "solutions.txt", "Exit status", "quillmoth(1)"}) {
                EXPECT_NE(r.out.find(mention), std::string::npos) << "no mention of " << mention;
            }
            break;
        case Arguments::version:
            EXPECT_EQ(r, harness::exited(0, "", "quillmoth " QUILLMOTH_VERSION "\n"));
            break;
        case Arguments::unusable:
            EXPECT_EQ(r, harness::exited(2, a.err + std::string(tryHelp), ""));
            break;
        }
        EXPECT_EQ(box.names(), names);
        if (withFiles) {
            EXPECT_EQ(box.read("solutions.txt"), stale);
            EXPECT_EQ(box.read("user_contacts.txt"), "1 2 3\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(argumentRows), harness::byName);

// Each run's input fails, so that a message (or the banner) handed to a
// data file's descriptor would show in solutions.txt.
struct Closed : harness::Row {
    std::vector<int> fds;
    const char *err; // what standard error holds, when it is open
};

const char *const isADirectory = "quillmoth: user_contacts.txt: Is a directory\n";

const Closed closedSets[] = {
    {{"Input"}, {0}, isADirectory},
    {{"InputAndError"}, {0, 2}, nullptr},
    {{"Error"}, {2}, nullptr},
    {{"Output"}, {1}, nullptr}, // its message: Failure.StandardOutputFailingIsReported
    {{"OutputAndError"}, {1, 2}, nullptr},
    {{"All"}, {0, 1, 2}, nullptr},
};

class ClosedDescriptors : public ::testing::TestWithParam<Closed> {};

TEST_P(ClosedDescriptors, NeverCarryDataOrMessagesIntoAFile)
{
    const Closed &c = GetParam();
    harness::Sandbox box;
    ASSERT_EQ(mkdir(box.path("user_contacts.txt").c_str(), 0755), 0);
    box.write("solutions.txt", stale);
    harness::Launch how;
    how.closed = c.fds;

    const harness::Result r = box.run(how);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(box.read("solutions.txt"), "");
    if (c.err != nullptr) {
        EXPECT_EQ(r.err, c.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedDescriptors, ::testing::ValuesIn(closedSets),
                         harness::byName);

// With standard output and error closed, the data files would take
// descriptors 1 and 2, and a message after they are open would be written
// into solutions.txt. A read error injected part-way gives such a message.
TEST(ClosedDescriptors, AMessageAfterTheFilesOpenReachesNoDataFile)
{
    NEEDS_STRACE();
    for (const std::vector<int> &closed : {std::vector<int>{1, 2}, std::vector<int>{0, 2}}) {
        SCOPED_TRACE("closed: " + ::testing::PrintToString(closed));
        harness::Sandbox box;
        const harness::Sample sample = harness::records(3000);
        box.write("user_contacts.txt", sample.input);
        harness::Launch how{
            harness::underStrace(box.path("user_contacts.txt"), "read:error=EIO:when=3")};
        how.closed = closed;
        const harness::Result r = box.run(how);
        EXPECT_EQ(r.signal, 0);
        // The banner fails on a closed standard output; a build with libc++
        // does not see the read error, as its manual says.
        const bool bannerFails = closed.front() == 1;
        EXPECT_EQ(r.status, bannerFails || !harness::libcxx ? 1 : 0);
        harness::expectLinePrefix(box.read("solutions.txt"), sample.output, 1,
                                  harness::libcxx ? 3000 : 2999);
    }
}

// Standard input closed: the two files are still told apart and transcribed.
TEST(ClosedDescriptors, AClosedStandardInputStillTranscribes)
{
    harness::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", stale);
    harness::Launch how;
    how.closed = {0};
    EXPECT_EQ(box.run(how), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

// Seen from inside, while the run waits for input with both files open.
TEST(ClosedDescriptors, AreReopenedOnDevNullBeforeAnyFile)
{
    harness::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    harness::Launch how;
    how.closed = {0, 1, 2};
    harness::Process run(box, how);
    harness::Feed feed(box);
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(feed.sendThrough("1 2 3\n"));
    ASSERT_TRUE(harness::waitUntil([&] { return box.holds("solutions.txt", one23); }));

    std::map<int, std::string> open;
    const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd";
    DIR *dir = opendir(fds.c_str());
    ASSERT_NE(dir, nullptr) << fds << ": " << std::strerror(errno);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        char target[4096];
        const std::string at = fds + "/" + entry->d_name;
        const ssize_t n = readlink(at.c_str(), target, sizeof target);
        open[std::stoi(entry->d_name)] = n > 0 ? std::string(target, n) : "?";
    }
    closedir(dir);
    ASSERT_EQ(open.size(), 5U) << "the run has descriptors it did not open itself";
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(open[fd], "/dev/null") << "descriptor " << fd;
    }
    std::map<std::string, int> files;
    for (const auto &[fd, target] : open) {
        files[target] = fd;
    }
    EXPECT_GT(files[box.path("user_contacts.txt")], 2);
    EXPECT_GT(files[box.path("solutions.txt")], 2);

    feed.close();
    const harness::Result r = run.wait();
    EXPECT_EQ(r.status, 1); // the banner could not be written
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

// Where there is no /dev/null (a bare container), a closed standard input
// cannot be covered: the run says so once and opens no data file, which
// would otherwise take descriptor 0.
TEST(ClosedDescriptors, NoDevNullStopsTheRun)
{
    if (geteuid() != 0) {
        CANNOT_RUN_HERE(std::string("hiding /dev/null in a mount namespace needs root"));
    }
    harness::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", stale);
    harness::Launch how;
    how.closed = {0};
    how.noDevNull = true;
    EXPECT_EQ(box.run(how),
              harness::exited(1, "quillmoth: /dev/null: No such file or directory\n"));
    EXPECT_EQ(box.read("solutions.txt"), stale);
}

// How the run's streams come to be opened, and what else opens
// descriptors meanwhile. Each row runs with solutions.txt a hard link to the
// input and with it a separate stale file: the input is never changed, nor
// is a bystander's file, and a run that cannot tell which descriptor a
// stream holds refuses rather than guess.
struct Opening : harness::Row {
    // How the run is started, so that its opens are disturbed.
    harness::Launch (*launch)(const harness::Sandbox &box);
    // When set, called with the run going, to disturb it from outside.
    void (*meanwhile)(harness::Process &run);
    const char *refused; // the file named, when the run cannot go on
    const char *log;     // what the bystander's log must hold, if there is one
    bool usesStrace;
};

// A library preloaded into a dynamic build opens a log of its own inside
// each fopen of a name that contains on (every name when null).
harness::Launch preloadedLogger(const harness::Sandbox &box, const char *on)
{
    std::vector<std::string> command = {"env", "LD_PRELOAD=" PRELOAD_LOGGER,
                                        "PRELOAD_LOGGER_LOG=" + box.outside("log"),
                                        // The sanitizers' runtime wants to come first among the
                                        // libraries; the logger touches nothing it watches.
                                        harness::asanOptions("verify_asan_link_order=0")};
    if (on != nullptr) {
        command.push_back(std::string("PRELOAD_LOGGER_ON=") + on);
    }
    command.emplace_back(QUILLMOTH_DYNAMIC_BIN);
    return {command};
}

// Under strace, which holds the banner's write and then the input's open.
harness::Launch heldAtTheBannerAndTheInput(const harness::Sandbox &box)
{
    const std::string out = box.outside("stdout of the run");
    return {harness::underStrace({"-o", "/dev/null", "-P", out, "-P", "user_contacts.txt", "-e",
                                  "inject=write:delay_enter=1000000", "-e",
                                  "inject=openat:delay_enter=1000000"}),
            out};
}

const Opening openings[] = {
    {{"NoDescriptorCanBeHadForTheInput"},
     [](const harness::Sandbox &) {
         return harness::Launch{harness::underStrace("/dev/null", "dup:error=EPERM:when=1")};
     },
     nullptr,
     "user_contacts.txt",
     nullptr,
     true},
    {{"NoDescriptorCanBeHadForTheOutput"},
     [](const harness::Sandbox &) {
         return harness::Launch{harness::underStrace("/dev/null", "dup:error=EPERM:when=2")};
     },
     nullptr,
     "solutions.txt",
     nullptr,
     true},
    // The limit lets no descriptor be had while the run looks for one, and
    // is raised while the run opens the input, which then succeeds.
    {{"TheDescriptorLimitRaisedDuringTheInputsOpen"},
     heldAtTheBannerAndTheInput,
     [](harness::Process &run) {
         const pid_t traced = run.child();
         ASSERT_GT(traced, 0);
         ASSERT_TRUE(harness::stoppedIn(traced, SYS_write, 1)); // the banner
         rlimit limit{};
         ASSERT_EQ(prlimit(traced, RLIMIT_NOFILE, nullptr, &limit), 0) << std::strerror(errno);
         const rlim_t was = limit.rlim_cur;
         limit.rlim_cur = 3;
         ASSERT_EQ(prlimit(traced, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
         ASSERT_TRUE(harness::stoppedIn(traced, SYS_openat));
         limit.rlim_cur = was;
         ASSERT_EQ(prlimit(traced, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
     },
     "user_contacts.txt",
     nullptr,
     true},
    {{"ALoggerOpensADescriptorAtEachOpen"},
     [](const harness::Sandbox &box) { return preloadedLogger(box, nullptr); },
     nullptr,
     nullptr,
     "fopen user_contacts.txt\nfopen solutions.txt\n",
     false},
    {{"ALoggerOpensADescriptorAtTheOutputsOpen"},
     [](const harness::Sandbox &box) { return preloadedLogger(box, "solutions"); },
     nullptr,
     nullptr,
     "fopen solutions.txt\n",
     false},
};

class StreamDescriptor : public ::testing::TestWithParam<Opening> {};

TEST_P(StreamDescriptor, IsProvenBeforeTheRunActsOnIt)
{
    const Opening &o = GetParam();
    std::string why;
    if (o.usesStrace && !harness::straceUsable(why)) {
        CANNOT_RUN_HERE(why);
    }
    const std::string input = "1 2 3\n4 5 6\n";
    for (const bool sameFile : {true, false}) {
        SCOPED_TRACE(sameFile ? "solutions.txt a hard link to the input" : "two files");
        harness::Sandbox box;
        box.write("user_contacts.txt", input);
        if (sameFile) {
            ASSERT_EQ(
                link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()), 0);
        } else {
            box.write("solutions.txt", stale);
        }
        const harness::Launch how = o.launch(box);
        harness::Process run(box, how);
        if (o.meanwhile != nullptr) {
            ASSERT_NO_FATAL_FAILURE(o.meanwhile(run));
        }
        harness::Result r = run.wait();
        r.err = harness::withoutStraceNotes(r.err);
        const std::string out = how.stdoutPath.empty() ? harness::banner : "";
        EXPECT_EQ(box.read("user_contacts.txt"), input);
        if (o.refused != nullptr) {
            EXPECT_EQ(r, harness::exited(1,
                                         std::string("quillmoth: ") + o.refused +
                                             ": cannot tell which descriptor it was opened on\n",
                                         out));
            EXPECT_EQ(box.read("solutions.txt"), sameFile ? input : stale);
        } else if (sameFile) {
            EXPECT_EQ(r, harness::exited(
                             1, "quillmoth: solutions.txt: is the same file as user_contacts.txt\n",
                             out));
        } else {
            EXPECT_EQ(r, harness::exited(0, "", out));
            EXPECT_EQ(box.read("solutions.txt"), one23 + "{ 4 , 5 , 6 },  \n");
        }
        if (o.log != nullptr) {
            EXPECT_EQ(harness::readFile(box.outside("log")), o.log);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamDescriptor, ::testing::ValuesIn(openings), harness::byName);

// How solutions.txt comes to be the contacts file under a second name.
struct SameFile : harness::Row {
    const char *real;
    const char *link;
    bool hard;
};

const SameFile sameFiles[] = {
    {{"SolutionsIsASymlinkToContacts"}, "user_contacts.txt", "solutions.txt", false},
    {{"ContactsIsASymlinkToSolutions"}, "solutions.txt", "user_contacts.txt", false},
    {{"HardLink"}, "user_contacts.txt", "solutions.txt", true},
};

class SameFileTwice : public ::testing::TestWithParam<SameFile> {};

TEST_P(SameFileTwice, IsRefusedAndTheInputKept)
{
    const SameFile &s = GetParam();
    harness::Sandbox box;
    const std::string input = "1 2 3\n4 5 6\n";
    box.write(s.real, input);
    const std::string real = box.path(s.real);
    const std::string link = box.path(s.link);
    ASSERT_EQ(s.hard ? ::link(real.c_str(), link.c_str()) : symlink(s.real, link.c_str()), 0);

    EXPECT_EQ(
        box.run(),
        harness::exited(1, "quillmoth: solutions.txt: is the same file as user_contacts.txt\n"));
    EXPECT_EQ(box.read(s.real), input);
}

INSTANTIATE_TEST_SUITE_P(Table, SameFileTwice, ::testing::ValuesIn(sameFiles), harness::byName);

TEST(SameFileTwice, ADeviceMayServeAsBoth)
{
    harness::Sandbox box;
    ASSERT_EQ(symlink("/dev/null", box.path("user_contacts.txt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", box.path("solutions.txt").c_str()), 0);
    EXPECT_EQ(box.run(), harness::exited(0));
}

// The refusal is decided on the file the run opened, not on a name looked
// at before: a name that comes to point at the input while the run opens it
// is refused all the same. strace holds the open of solutions.txt for two
// seconds, and the name is swapped meanwhile. The run names the file as it
// is, relative, so strace is given it so, and says how it resolved it.
TEST(SameFileTwice, ANameSwappedWhileTheRunOpensItIsRefused)
{
    NEEDS_STRACE();
    harness::Sandbox box;
    const std::string input = "1 2 3\n4 5 6\n";
    box.write("user_contacts.txt", input);
    box.write("solutions.txt", stale);
    const std::string out = box.outside("stdout of the run");
    harness::Process run(
        box, {harness::underStrace("solutions.txt", "openat:delay_enter=2000000"), out});
    ASSERT_TRUE(harness::waitUntil([&] { return harness::readFile(out) == harness::banner; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // now inside the open
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("swap").c_str()), 0);
    ASSERT_EQ(rename(box.path("swap").c_str(), box.path("solutions.txt").c_str()), 0);
    harness::Result r = run.wait();
    r.err = harness::withoutStraceNotes(r.err);
    EXPECT_EQ(r, harness::exited(
                     1, "quillmoth: solutions.txt: is the same file as user_contacts.txt\n", ""));
    EXPECT_EQ(box.read("user_contacts.txt"), input);
}

// What a file is, is taken from the file the stream opened, not from its
// name afterwards: a name swapped just after the open (strace holds the
// open's return) no longer shows that file, and the run refuses. In each
// row the file the stream opened is the input under both names, so that a
// run that judged by the name would empty it.
struct Swap : harness::Row {
    const char *opened; // the name whose open is held
};

const Swap swaps[] = {
    {{"TheOutputAfterItsOpen"}, "solutions.txt"},
    {{"TheInputAfterItsOpen"}, "user_contacts.txt"},
};

class NameSwapped : public ::testing::TestWithParam<Swap> {};

TEST_P(NameSwapped, IsRefusedAndTheInputKept)
{
    NEEDS_STRACE();
    const Swap &s = GetParam();
    harness::Sandbox box;
    const std::string input = "1 2 3\n4 5 6\n";
    box.write("user_contacts.txt", input);
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()), 0);
    const std::string kept = box.outside("the input, kept");
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), kept.c_str()), 0);
    // The run names the file as it is, relative, so strace is given it so.
    harness::Process run(box, {harness::underStrace(s.opened, "openat:delay_exit=2000000")});
    const pid_t traced = run.child();
    ASSERT_GT(traced, 0);
    ASSERT_TRUE(harness::waitUntil([&] { return harness::holdsOpen(traced, box.path(s.opened)); }));
    box.write("swap", "7 8 9\n");
    ASSERT_EQ(rename(box.path("swap").c_str(), box.path(s.opened).c_str()), 0);
    harness::Result r = run.wait();
    r.err = harness::withoutStraceNotes(r.err);
    EXPECT_EQ(r, harness::exited(1, std::string("quillmoth: ") + s.opened +
                                        ": cannot tell which descriptor it was opened on\n"));
    EXPECT_EQ(harness::readFile(kept), input);
    EXPECT_EQ(box.read(s.opened), "7 8 9\n");
}

INSTANTIATE_TEST_SUITE_P(Table, NameSwapped, ::testing::ValuesIn(swaps), harness::byName);

// An input the run may not read is still the user's data: under a second
// name it is refused as ever, not emptied, and so when it is reached
// through a symbolic link, which the open would have followed.
struct Unreadable : harness::Row {
    bool throughALink; // user_contacts.txt is a symbolic link to the file
};

const Unreadable unreadables[] = {{{"Named"}, false}, {{"ThroughASymbolicLink"}, true}};

class UnreadableInput : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableInput, IsKeptUnderASecondName)
{
    harness::Sandbox box;
    const std::string input = "1 2 3\n";
    const std::string real = GetParam().throughALink ? "real" : "user_contacts.txt";
    box.write(real, input);
    ASSERT_EQ(chmod(box.path(real).c_str(), 0200), 0);
    if (GetParam().throughALink) {
        ASSERT_EQ(symlink("real", box.path("user_contacts.txt").c_str()), 0);
    }
    ASSERT_EQ(link(box.path(real).c_str(), box.path("solutions.txt").c_str()), 0);
    std::string why;
    if (geteuid() == 0 && !box.giveTo(harness::nobody(), why)) {
        CANNOT_RUN_HERE(why);
    }
    harness::Launch how;
    how.unprivileged = true; // root reads whatever the permissions
    EXPECT_EQ(box.run(how),
              harness::exited(1,
                              "quillmoth: user_contacts.txt: Permission denied\n"
                              "quillmoth: solutions.txt: is the same file as user_contacts.txt\n"));
    ASSERT_EQ(chmod(box.path(real).c_str(), 0600), 0);
    EXPECT_EQ(box.read(real), input);
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableInput, ::testing::ValuesIn(unreadables), harness::byName);

// A contacts name that resolves to nothing cannot be compared with the
// solutions file: that is the input's failure to open, not a crash.
TEST(SameFileTwice, AnInputThatCannotBeResolvedIsAnOpenFailure)
{
    harness::Sandbox box;
    ASSERT_EQ(symlink("user_contacts.txt", box.path("user_contacts.txt").c_str()), 0);
    box.write("solutions.txt", stale);
    EXPECT_EQ(
        box.run(),
        harness::exited(1, "quillmoth: user_contacts.txt: Too many levels of symbolic links\n"));
    EXPECT_EQ(box.read("solutions.txt"), "");
}

} // namespace
