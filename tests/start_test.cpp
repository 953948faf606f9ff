// How a run starts: its arguments, the standard descriptors it is given,
// the descriptors its streams take, and the same file under two names.
// However it starts, the user's files keep their data.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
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
    // "--" ends the options, and no operand follows it.
    {{"HelpThenDoubleDash"}, {"--help", "--"}, Arguments::help, nullptr},
    {{"AFileName"}, {"mydata.txt"}, Arguments::unusable, "quillmoth: extra operand 'mydata.txt"},
    {{"AnEmptyOne"}, {""}, Arguments::unusable, "quillmoth: extra operand '"},
    {{"ShortOption"}, {"-h"}, Arguments::unusable, "quillmoth: unknown option '-h"},
    {{"Mistyped"}, {"--hepl"}, Arguments::unusable, "quillmoth: unknown option '--hepl"},
    // A lone "-" names standard input elsewhere: an operand.
    {{"ALoneDash"}, {"-"}, Arguments::unusable, "quillmoth: extra operand '-"},
    {{"ALoneDashThenHelp"}, {"-", "--help"}, Arguments::unusable, "quillmoth: extra operand '-"},
    {{"HelpWithAValue"}, {"--help=x"}, Arguments::unusable, "quillmoth: unknown option '--help=x"},
    {{"HelpThenAName"},
     {"--help", "extra"},
     Arguments::unusable,
     "quillmoth: extra operand 'extra"},
    {{"ANameThenVersion"}, {"x", "--version"}, Arguments::unusable, "quillmoth: extra operand 'x"},
    // A second option is an option all the same, known but one too many.
    {{"VersionThenHelp"},
     {"--version", "--help"},
     Arguments::unusable,
     "quillmoth: extra option '--help"},
    {{"HelpTwice"}, {"--help", "--help"}, Arguments::unusable, "quillmoth: extra option '--help"},
    {{"HelpThenAnUnknownOne"},
     {"--help", "-x"},
     Arguments::unusable,
     "quillmoth: unknown option '-x"},
    {{"AnUnknownOneThenHelp"},
     {"-x", "--help"},
     Arguments::unusable,
     "quillmoth: unknown option '-x"},
    {{"HelpThenDoubleDashThenAName"},
     {"--help", "--", "x"},
     Arguments::unusable,
     "quillmoth: extra operand 'x"},
    {{"DoubleDashThenAName"}, {"--", "x"}, Arguments::unusable, "quillmoth: extra operand 'x"},
    {{"DoubleDashThenHelp"},
     {"--", "--help"},
     Arguments::unusable,
     "quillmoth: extra operand '--help"},
    {{"DoubleDashThenADash"}, {"--", "-x"}, Arguments::unusable, "quillmoth: extra operand '-x"},
    {{"DoubleDashTwice"}, {"--", "--"}, Arguments::unusable, "quillmoth: extra operand '--"},
    // Shown so that it reads back as typed and keeps to the message's two
    // lines: printable ASCII as it is, a backslash doubled, any other byte
    // escaped.
    {{"ASpace"}, {"my data"}, Arguments::unusable, "quillmoth: extra operand 'my data"},
    {{"ALineFeed"}, {"-\nx"}, Arguments::unusable, "quillmoth: unknown option '-\\nx"},
    {{"ABackslashThenN"}, {"-\\nx"}, Arguments::unusable, "quillmoth: unknown option '-\\\\nx"},
    {{"ATabAndAnEscape"},
     {"a\tb\x1b[2J"},
     Arguments::unusable,
     "quillmoth: extra operand 'a\\tb\\x1b[2J"},
    {{"Delete"}, {"a\x7f"}, Arguments::unusable, "quillmoth: extra operand 'a\\x7f"},
    {{"BytesPastAscii"},
     {"donn\xc3\xa9"
      "es"},
     Arguments::unusable,
     "quillmoth: extra operand 'donn\\xc3\\xa9es"},
    {{"AControlBytePastAscii"},
     {"\x9b"
      "2J"},
     Arguments::unusable,
     "quillmoth: extra operand '\\x9b2J"},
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
            EXPECT_EQ(
                r.out.rfind("Usage: quillmoth [--]\n       quillmoth --help | --version\n", 0), 0U)
                << r.out;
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

// Closed standard descriptors, each with a run in which a data file that
// took one would show: a read error is injected part-way, so that its
// message comes once both files are open, and would land in solutions.txt
// had the output taken standard error; a data file that took any standard
// descriptor would not be proven its stream's, and the run would refuse
// its records. A build with libc++ does not see the read error, as its
// manual says.
struct Closed : harness::Row {
    std::vector<int> fds;
};

const Closed closedSets[] = {
    {{"Input"}, {0}},             // the input would take descriptor 0
    {{"Output"}, {1}},            // the banner fails; the input would take 1
    {{"Error"}, {2}},             // the input would take 2
    {{"InputAndError"}, {0, 2}},  // the output would take 2, and the message
    {{"OutputAndError"}, {1, 2}}, // likewise
    {{"All"}, {0, 1, 2}},         // the input would take 0, the output 1
};

class ClosedDescriptors : public ::testing::TestWithParam<Closed> {};

TEST_P(ClosedDescriptors, NeverCarryDataOrMessagesIntoAFile)
{
    NEEDS_STRACE();
    const std::vector<int> &closed = GetParam().fds;
    auto isClosed = [&closed](int fd) {
        return std::find(closed.begin(), closed.end(), fd) != closed.end();
    };
    harness::Sandbox box;
    const harness::Sample sample = harness::records(3000);
    box.write("user_contacts.txt", sample.input);
    box.write("solutions.txt", stale);
    harness::Launch how{
        harness::underStrace(box.path("user_contacts.txt"), "read:error=EIO:when=3")};
    how.closed = closed;
    const harness::Result r = box.run(how);

    std::string err =
        isClosed(1) ? "quillmoth: standard output: cannot write: Bad file descriptor\n" : "";
    if (!harness::libcxx) {
        err += "quillmoth: user_contacts.txt: cannot read: Input/output error\n";
    }
    EXPECT_EQ(r, harness::exited(err.empty() ? 0 : 1, isClosed(2) ? "" : err,
                                 isClosed(1) ? "" : harness::banner));
    harness::expectLinePrefix(box.read("solutions.txt"), sample.output, 1,
                              harness::libcxx ? 3000 : 2999);
    EXPECT_EQ(box.read("user_contacts.txt"), sample.input);
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedDescriptors, ::testing::ValuesIn(closedSets),
                         harness::byName);

// Seen from inside, while the run waits for input with both files open.
TEST(ClosedDescriptors, AreReopenedOnDevNullBeforeAnyFile)
{
    harness::Sandbox box;
    harness::Launch how;
    how.closed = {0, 1, 2};
    harness::FifoRun fed(box, how);
    harness::Process &run = fed.run;
    ASSERT_TRUE(fed.feed.ok());
    ASSERT_TRUE(fed.feed.sendThrough("1 2 3\n"));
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

    fed.feed.close();
    const harness::Result r = run.wait();
    EXPECT_EQ(r.status, 1); // the banner could not be written
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

// Where there is no /dev/null (a bare container), a closed standard input
// cannot be covered: the run says so once and opens no data file, which
// would otherwise take descriptor 0.
TEST(ClosedDescriptors, NoDevNullStopsTheRun)
{
    NEEDS_NAMESPACES();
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
    void (*meanwhile)(harness::Process &run, const harness::Sandbox &box);
    const char *refused; // the file named, when the run cannot go on
    const char *log;     // what the bystander's log must hold, if there is one
    bool usesStrace;
};

// A library preloaded into a dynamic build opens a log of its own inside
// each fopen, as settings says (see preload_logger.cpp): of a name that
// contains on (every name when null).
harness::Launch preloadedLogger(const harness::Sandbox &box, const char *on,
                                const std::vector<std::string> &settings = {})
{
    std::vector<std::string> command = {"env", "LD_PRELOAD=" PRELOAD_LOGGER,
                                        "PRELOAD_LOGGER_LOG=" + box.outside("log"),
                                        // The sanitizers' runtime wants to come first among the
                                        // libraries; the logger touches nothing it watches.
                                        harness::asanOptionsAssignment("verify_asan_link_order=0")};
    if (on != nullptr) {
        command.push_back(std::string("PRELOAD_LOGGER_ON=") + on);
    }
    command.insert(command.end(), settings.begin(), settings.end());
    command.emplace_back(QUILLMOTH_DYNAMIC_BIN);
    return {command};
}

// The same logger, with descriptors the caller hands the run besides.
harness::Launch loggerAndInherited(const harness::Sandbox &box,
                                   std::vector<harness::Inherited> inherited)
{
    harness::Launch how = preloadedLogger(box, nullptr);
    how.inherited = std::move(inherited);
    return how;
}

// Under strace, which holds the banner's write and then the input's open;
// standard input is the input file itself.
harness::Launch heldAtTheBannerAndTheInput(const harness::Sandbox &box)
{
    const std::string out = box.outside("stdout of the run");
    harness::Launch how{
        harness::underStrace({"-o", "/dev/null", "-P", out, "-P", "user_contacts.txt", "-e",
                              "inject=write:delay_enter=1000000", "-e",
                              "inject=openat:delay_enter=1000000"}),
        out};
    how.stdinPath = box.path("user_contacts.txt");
    return how;
}

const char *const logBoth = "fopen user_contacts.txt\nfopen solutions.txt\n";

// Where a look for the free descriptors stands: just before the input's
// open, just after it, just before the output's, or at the output's open
// (the look just before it and every one after).
enum class PollAt {
    beforeTheInputsOpen,
    afterTheInputsOpen,
    beforeTheOutputsOpen,
    atTheOutputsOpen
};

// Under strace, which makes fail the call of poll() that looks at that
// moment: found, in a traced run of the same program on two plain files, by
// the open it stands beside.
harness::Launch pollFails(PollAt at)
{
    harness::Sandbox scratch;
    scratch.write("user_contacts.txt", "1 2 3\n");
    const harness::CallLog calls = harness::tracedCalls(scratch, {"-e", "trace=poll,openat"});
    const std::size_t input = calls.first("openat", "\"user_contacts.txt\"");
    const std::size_t output = calls.first("openat", "\"solutions.txt\"");
    std::size_t poll = harness::CallLog::none;
    if (input != harness::CallLog::none && output != harness::CallLog::none) {
        poll = at == PollAt::beforeTheInputsOpen  ? calls.last("poll", "", input)
               : at == PollAt::afterTheInputsOpen ? calls.first("poll", "", input)
                                                  : calls.last("poll", "", output);
        // The look after the input's open must not be taken for one of the
        // output's.
        if (at == PollAt::afterTheInputsOpen && poll > output) {
            poll = harness::CallLog::none;
        }
    }
    if (poll == harness::CallLog::none) {
        throw std::runtime_error("no look for free descriptors beside the opens:\n" +
                                 ::testing::PrintToString(calls.lines()));
    }
    return harness::Launch{harness::underStrace(
        {"-o", "/dev/null", "-e",
         "inject=" + calls.at(poll, "error=EINVAL", at == PollAt::atTheOutputsOpen)})};
}

// A look at a candidate for a stream's descriptor: at what it shows (fstat,
// whatever call the C library makes of it) or at what it is open for
// (fcntl's F_GETFL).
enum class Look { atTheFile, atTheFlags };

// Under strace, which makes fail that look at the descriptor of file that
// its stream opened: found, in a traced run of the same program on two plain
// files, as the first such call on a descriptor of the file, before the
// stream reads or writes through it.
harness::Launch descriptorLookFails(const harness::Sandbox &box, const char *file, Look look)
{
    harness::Sandbox scratch;
    scratch.write("user_contacts.txt", "1 2 3\n");
    scratch.write("solutions.txt", stale);
    const harness::CallLog calls = harness::tracedCalls(
        scratch, {"-P", scratch.path(file), "-e",
                  look == Look::atTheFile ? "trace=%fstat,read,write,/^ftruncate"
                                          : "trace=/^fcntl,read,write,/^ftruncate"});
    std::size_t found = harness::CallLog::none;
    for (std::size_t i = 0; i < calls.lines().size() && found == harness::CallLog::none; ++i) {
        const std::string name = harness::CallLog::nameOf(calls.lines()[i]);
        if (name == "read" || name == "write" || name.rfind("ftruncate", 0) == 0) {
            break; // the stream acts on it: the proof came before, or not at all
        }
        if (look == Look::atTheFile || calls.lines()[i].find("F_GETFL") != std::string::npos) {
            found = i;
        }
    }
    if (found == harness::CallLog::none) {
        throw std::runtime_error(std::string("no look at the descriptor of ") + file +
                                 " before the stream used it:\n" +
                                 ::testing::PrintToString(calls.lines()));
    }
    return harness::Launch{harness::underStrace(box.path(file), calls.at(found, "error=EIO"))};
}

const Opening openings[] = {
    // poll() tells which descriptors are free, before each open and after.
    {{"TheLookBeforeTheInputsOpenFails"},
     [](const harness::Sandbox &) { return pollFails(PollAt::beforeTheInputsOpen); },
     nullptr,
     "user_contacts.txt",
     nullptr,
     true},
    {{"TheLookAfterTheInputsOpenFails"},
     [](const harness::Sandbox &) { return pollFails(PollAt::afterTheInputsOpen); },
     nullptr,
     "user_contacts.txt",
     nullptr,
     true},
    {{"TheLooksAtTheOutputsOpenFail"},
     [](const harness::Sandbox &) { return pollFails(PollAt::atTheOutputsOpen); },
     nullptr,
     "solutions.txt",
     nullptr,
     true},
    // The looks at what a candidate shows (fstat, whatever call the C
    // library makes of it) and at what it is open for: one that cannot be
    // looked at cannot be proven the stream's.
    {{"TheLookAtTheInputsDescriptorFails"},
     [](const harness::Sandbox &box) {
         return descriptorLookFails(box, "user_contacts.txt", Look::atTheFile);
     },
     nullptr,
     "user_contacts.txt",
     nullptr,
     true},
    {{"TheLookAtTheInputsFlagsFails"},
     [](const harness::Sandbox &box) {
         return descriptorLookFails(box, "user_contacts.txt", Look::atTheFlags);
     },
     nullptr,
     "user_contacts.txt",
     nullptr,
     true},
    {{"TheLookAtTheOutputsDescriptorFails"},
     [](const harness::Sandbox &box) {
         return descriptorLookFails(box, "solutions.txt", Look::atTheFile);
     },
     nullptr,
     "solutions.txt",
     nullptr,
     true},
    {{"TheLookAtTheOutputsFlagsFails"},
     [](const harness::Sandbox &box) {
         return descriptorLookFails(box, "solutions.txt", Look::atTheFlags);
     },
     nullptr,
     "solutions.txt",
     nullptr,
     true},
    // The limit lets no descriptor be looked at while the run looks for the
    // free ones: it refuses before it opens the input. Standard input, open
    // on the input file, is no candidate meanwhile.
    {{"TheDescriptorLimitLoweredBeforeTheInputsOpen"},
     heldAtTheBannerAndTheInput,
     [](harness::Process &run, const harness::Sandbox &box) {
         const pid_t traced = run.child();
         ASSERT_GT(traced, 0);
         const std::string out = box.outside("stdout of the run");
         // The banner's write is held while nothing has been written.
         ASSERT_TRUE(harness::stoppedIn(traced, harness::writeCall.number, 1,
                                        [&] { return harness::readFile(out).empty(); }));
         rlimit limit{};
         ASSERT_EQ(prlimit(traced, RLIMIT_NOFILE, nullptr, &limit), 0) << std::strerror(errno);
         limit.rlim_cur = 3;
         ASSERT_EQ(prlimit(traced, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
     },
     "user_contacts.txt",
     nullptr,
     true},
    {{"ALoggerOpensADescriptorAtEachOpen"},
     [](const harness::Sandbox &box) { return preloadedLogger(box, nullptr); },
     nullptr,
     nullptr,
     logBoth,
     false},
    {{"ALoggerOpensADescriptorAtTheOutputsOpen"},
     [](const harness::Sandbox &box) { return preloadedLogger(box, "solutions"); },
     nullptr,
     nullptr,
     "fopen solutions.txt\n",
     false},
    // The stream takes the fourth of the lowest free descriptors.
    {{"ALoggerOpensThreeDescriptorsAtEachOpen"},
     [](const harness::Sandbox &box) {
         return preloadedLogger(box, nullptr, {"PRELOAD_LOGGER_COUNT=3"});
     },
     nullptr,
     nullptr,
     "fopen user_contacts.txt\nfopen user_contacts.txt\nfopen user_contacts.txt\n"
     "fopen solutions.txt\nfopen solutions.txt\nfopen solutions.txt\n",
     false},
    // The stream takes the fifth, which is not looked at.
    {{"ALoggerOpensFourDescriptorsAtTheInputsOpen"},
     [](const harness::Sandbox &box) {
         return preloadedLogger(box, "user_contacts", {"PRELOAD_LOGGER_COUNT=4"});
     },
     nullptr,
     "user_contacts.txt",
     "fopen user_contacts.txt\nfopen user_contacts.txt\nfopen user_contacts.txt\n"
     "fopen user_contacts.txt\n",
     false},
    // The stream takes a free descriptor above those the caller handed over.
    {{"DescriptorsFourToSixInheritedAndALogger"},
     [](const harness::Sandbox &box) {
         return loggerAndInherited(
             box,
             {{4, "/dev/null", O_RDONLY}, {5, "/dev/null", O_RDONLY}, {6, "/dev/null", O_RDONLY}});
     },
     nullptr,
     nullptr,
     logBoth,
     false},
    // A descriptor the caller handed over, of the file a stream then opens
    // as it does, was open before the open: it is not the stream's, though
    // it lies above the lowest free one.
    {{"TheCallerHandsOverTheInputForReading"},
     [](const harness::Sandbox &box) {
         return loggerAndInherited(box, {{4, box.path("user_contacts.txt"), O_RDONLY}});
     },
     nullptr,
     nullptr,
     logBoth,
     false},
    {{"TheCallerHandsOverTheOutputForAppending"},
     [](const harness::Sandbox &box) {
         return loggerAndInherited(box,
                                   {{7, box.path("solutions.txt"), O_WRONLY | O_APPEND | O_CREAT}});
     },
     nullptr,
     nullptr,
     logBoth,
     false},
    // A tool that opens the file itself as the stream does leaves two that
    // could be the stream's.
    {{"ALoggerOpensTheInputAsTheStreamDoes"},
     [](const harness::Sandbox &box) {
         return preloadedLogger(box, "user_contacts", {"PRELOAD_LOGGER_REOPEN=same"});
     },
     nullptr,
     "user_contacts.txt",
     "fopen user_contacts.txt\n",
     false},
    {{"ALoggerOpensTheOutputAsTheStreamDoes"},
     [](const harness::Sandbox &box) {
         return preloadedLogger(box, "solutions", {"PRELOAD_LOGGER_REOPEN=same"});
     },
     nullptr,
     "solutions.txt",
     "fopen solutions.txt\n",
     false},
    // Opened for the other use (writing the input, reading the output), it
    // is not taken for the stream's.
    {{"ALoggerOpensEachFileForTheOtherUse"},
     [](const harness::Sandbox &box) {
         return preloadedLogger(box, nullptr, {"PRELOAD_LOGGER_REOPEN=other"});
     },
     nullptr,
     nullptr,
     logBoth,
     false},
    // Opened for writing without appending, it is not taken for the
    // output's stream, which appends.
    {{"ALoggerOpensTheOutputWithoutAppending"},
     [](const harness::Sandbox &box) {
         return preloadedLogger(box, "solutions", {"PRELOAD_LOGGER_REOPEN=unappended"});
     },
     nullptr,
     nullptr,
     "fopen solutions.txt\n",
     false},
    // Closing its log inside each fopen frees a descriptor that was open
    // before the output's open, and the stream takes it.
    {{"ALoggerThatRotatesItsLog"},
     [](const harness::Sandbox &box) {
         return preloadedLogger(box, nullptr, {"PRELOAD_LOGGER_ROTATE=1"});
     },
     nullptr,
     "solutions.txt",
     logBoth,
     false},
};

class StreamDescriptor : public ::testing::TestWithParam<Opening> {};

TEST_P(StreamDescriptor, IsProvenBeforeTheRunActsOnIt)
{
    const Opening &o = GetParam();
    if (o.usesStrace) {
        NEEDS_STRACE();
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
            ASSERT_NO_FATAL_FAILURE(o.meanwhile(run, box));
        }
        const harness::Result r = run.wait();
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
            EXPECT_EQ(box.read("solutions.txt"), harness::oneToSix);
        }
        if (o.log != nullptr) {
            EXPECT_EQ(harness::readFile(box.outside("log")), o.log);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamDescriptor, ::testing::ValuesIn(openings), harness::byName);

// Where the free descriptors cannot be found, the run refuses before the
// open: it neither waits on a FIFO input that has no writer, nor leaves a
// solutions.txt that did not exist behind.
TEST(StreamDescriptor, IsLookedForBeforeTheOpen)
{
    NEEDS_STRACE();
    {
        SCOPED_TRACE("the input's");
        harness::Sandbox box;
        ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
        harness::Process run(box, pollFails(PollAt::beforeTheInputsOpen));
        ASSERT_TRUE(run.endsWithin(std::chrono::seconds(10))) << "it waits to open the input";
        EXPECT_EQ(run.wait(), harness::exited(1, "quillmoth: user_contacts.txt: cannot tell which "
                                                 "descriptor it was opened on\n"));
    }
    {
        SCOPED_TRACE("the output's");
        harness::Sandbox box;
        box.write("user_contacts.txt", "1 2 3\n");
        EXPECT_EQ(
            box.run(pollFails(PollAt::beforeTheOutputsOpen)),
            harness::exited(
                1, "quillmoth: solutions.txt: cannot tell which descriptor it was opened on\n"));
        EXPECT_FALSE(box.exists("solutions.txt"));
    }
}

// An open can fail without a reason only where a tool preloaded into the
// run fails it so: the run says that the file cannot be opened, and goes on
// as for any open that fails, here of both files.
TEST(FailedOpen, WithoutAReasonSaysCannotOpen)
{
    harness::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", stale);
    EXPECT_EQ(box.run(preloadedLogger(box, nullptr, {"PRELOAD_LOGGER_FAIL=1"})),
              harness::exited(1, "quillmoth: user_contacts.txt: cannot open\n"
                                 "quillmoth: solutions.txt: cannot open\n"));
    EXPECT_EQ(box.read("solutions.txt"), stale);
    EXPECT_EQ(harness::readFile(box.outside("log")), logBoth);
}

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
// is, relative, so strace is given it so.
TEST(SameFileTwice, ANameSwappedWhileTheRunOpensItIsRefused)
{
    NEEDS_STRACE();
    harness::Sandbox box;
    const std::string input = "1 2 3\n4 5 6\n";
    box.write("user_contacts.txt", input);
    box.write("solutions.txt", stale);
    harness::Process run(box,
                         {harness::underStrace("solutions.txt", "openat:delay_enter=2000000")});
    const pid_t traced = run.child();
    ASSERT_GT(traced, 0);
    // The output's open: the input is open, the output not yet.
    ASSERT_TRUE(harness::stoppedIn(traced, harness::openatCall.number, -1, [&] {
        return harness::holdsOpen(traced, box.path("user_contacts.txt")) &&
               !harness::holdsOpen(traced, box.path("solutions.txt"));
    }));
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("swap").c_str()), 0);
    ASSERT_EQ(rename(box.path("swap").c_str(), box.path("solutions.txt").c_str()), 0);
    EXPECT_EQ(
        run.wait(),
        harness::exited(1, "quillmoth: solutions.txt: is the same file as user_contacts.txt\n"));
    EXPECT_EQ(box.read("user_contacts.txt"), input);
}

// Files are told apart by device and inode together: two fresh file
// systems give their first files the same inode number, and they are still
// two files.
TEST(SameFileTwice, TwoFilesOfOneInodeNumberOnTwoFileSystemsAreTwo)
{
    harness::Sandbox box;
    MOUNT_SMALL_FILE_SYSTEM(one, box.path("one"));
    MOUNT_SMALL_FILE_SYSTEM(two, box.path("two"));
    box.write("one/user_contacts.txt", "1 2 3\n");
    box.write("two/solutions.txt", stale);
    struct stat in {};
    struct stat out {};
    ASSERT_EQ(stat(box.path("one/user_contacts.txt").c_str(), &in), 0);
    ASSERT_EQ(stat(box.path("two/solutions.txt").c_str(), &out), 0);
    ASSERT_EQ(in.st_ino, out.st_ino) << "fresh file systems no longer number their first files "
                                        "alike, so this shows nothing";
    ASSERT_NE(in.st_dev, out.st_dev);
    ASSERT_EQ(symlink("one/user_contacts.txt", box.path("user_contacts.txt").c_str()), 0);
    ASSERT_EQ(symlink("two/solutions.txt", box.path("solutions.txt").c_str()), 0);
    EXPECT_EQ(box.run(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

// One FIFO under both names, with a writer already on it, would take the
// run's lines and hand them back to it as input: it is one file, refused
// before a byte is read or written.
TEST(SameFileTwice, AFifoWithAWriterIsRefused)
{
    harness::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("user_contacts.txt", box.path("solutions.txt").c_str()), 0);
    // Opened to read and write, the FIFO waits for no other end.
    const int writer = open(box.path("user_contacts.txt").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    const std::string input = "1 2 3\n4 5 6\n";
    ASSERT_EQ(write(writer, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(
        box.run(),
        harness::exited(1, "quillmoth: solutions.txt: is the same file as user_contacts.txt\n"));
    std::string left(256, '\0');
    const ssize_t got = read(writer, left.data(), left.size());
    close(writer);
    left.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(left, input) << "what the FIFO held is read or added to";
}

// The bytes of a stand-in disk: a pattern, so that any write shows.
std::string diskBytes()
{
    std::string bytes(std::size_t{64} << 10, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>("disk"[i % 4]);
    }
    return bytes;
}

// A loop device on a file of the sandbox's, holding diskBytes(), stands in
// for a disk (root only); detached when it goes.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string &file)
    {
        std::ofstream(file, std::ios::binary) << diskBytes();
        std::FILE *attach = popen(("losetup --find --show " + file + " 2>/dev/null").c_str(), "r");
        char name[64] = {};
        const bool named = attach != nullptr && std::fgets(name, sizeof name, attach) != nullptr;
        if (attach != nullptr && pclose(attach) == 0 && named) {
            path_ = std::string(name, std::strcspn(name, "\n"));
        }
    }
    ~LoopDevice()
    {
        // A device left attached would hold the disk's file and one of the
        // machine's loop devices after the test.
        if (!path_.empty()) {
            EXPECT_EQ(std::system(("losetup --detach " + path_).c_str()), 0)
                << "losetup could not detach " << path_;
        }
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    // Empty where no loop device could be attached.
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A block device holds a file system's worth, and a write to it appends
// nowhere: the run never writes one, whether it is the output alone or both
// files, and says what it is.
TEST(SameFileTwice, ABlockDeviceIsNeverWritten)
{
    NEEDS_ROOT("a loop device");
    harness::Sandbox box;
    const std::string disk = box.outside("disk");
    const LoopDevice device(disk);
    if (device.path().empty()) {
        CANNOT_RUN_HERE("no loop device could be attached (losetup failed)");
    }
    for (const bool both : {false, true}) {
        SCOPED_TRACE(both ? "as both files" : "as solutions.txt");
        std::remove(box.path("user_contacts.txt").c_str());
        std::remove(box.path("solutions.txt").c_str());
        if (both) {
            ASSERT_EQ(symlink(device.path().c_str(), box.path("user_contacts.txt").c_str()), 0);
        } else {
            box.write("user_contacts.txt", "1 2 3\n");
        }
        ASSERT_EQ(symlink(device.path().c_str(), box.path("solutions.txt").c_str()), 0);
        EXPECT_EQ(box.run(), harness::exited(1, "quillmoth: solutions.txt: is a block device\n"));
        EXPECT_TRUE(harness::sameBytes(harness::readFile(disk), diskBytes()));
    }
}

// A standard stream on a disk is refused before the banner, as the disk may
// hold the data files: here a loop device over user_contacts.txt itself,
// whose device and inode numbers are not the file's. Standard error on it
// gets no message, which would be written there.
TEST(StandardStream, OnABlockDeviceIsRefused)
{
    NEEDS_ROOT("a loop device");
    for (const bool isStdout : {true, false}) {
        SCOPED_TRACE(isStdout ? "standard output" : "standard error");
        harness::Sandbox box;
        const LoopDevice device(box.path("user_contacts.txt"));
        if (device.path().empty()) {
            CANNOT_RUN_HERE("no loop device could be attached (losetup failed)");
        }
        box.write("solutions.txt", stale);
        const int fd = open(device.path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        harness::Launch how;
        (isStdout ? how.stdoutFd : how.stderrFd) = fd;
        const harness::Result got = box.run(how);
        close(fd);
        EXPECT_EQ(got,
                  harness::exited(
                      1, isStdout ? "quillmoth: standard output: is a block device\n" : "", ""));
        EXPECT_TRUE(harness::sameBytes(box.read("user_contacts.txt"), diskBytes()));
        EXPECT_EQ(box.read("solutions.txt"), stale);
    }
}

// Standard output or error on a data file would write the banner or a
// message into it, and a message into the output would be emptied away with
// a stale result. As the tools that will not write their input into itself,
// the run refuses before the banner and touches neither file; where standard
// error is the file, the exit status alone tells.
struct StreamOnFile : harness::Row {
    const char *redirection; // as a shell writes it
    const char *input;       // user_contacts.txt, if it exists
    const char *err;         // the message, which goes to standard error
    bool fifo;               // user_contacts.txt is a FIFO that holds input
    // When set, this data file's name is a symbolic link to data.txt, which
    // the redirection names: the names are looked up as the open would,
    // through the link.
    const char *linked = nullptr;
};

const StreamOnFile streamsOnFiles[] = {
    {{"StandardOutputAppendedToTheInput"},
     ">> user_contacts.txt",
     "1 2 3\n",
     "quillmoth: standard output: is the same file as user_contacts.txt\n",
     false},
    {{"StandardOutputAppendedToTheOutput"},
     ">> solutions.txt",
     "1 2 3\n",
     "quillmoth: standard output: is the same file as solutions.txt\n",
     false},
    // The banner would be read back as input.
    {{"StandardOutputIntoAFifoInput"},
     "> user_contacts.txt",
     "1 2 3\n",
     "quillmoth: standard output: is the same file as user_contacts.txt\n",
     true},
    {{"StandardErrorAppendedToTheInput"}, "2>> user_contacts.txt", "1 2 3\n", "", false},
    {{"StandardErrorAppendedToTheOutputWithNoInput"}, "2>> solutions.txt", nullptr, "", false},
    {{"BothOnTheDataFiles"}, ">> user_contacts.txt 2>> solutions.txt", "1 2 3\n", "", false},
    {{"StandardOutputAppendedToWhatTheInputsLinkNames"},
     ">> data.txt",
     "1 2 3\n",
     "quillmoth: standard output: is the same file as user_contacts.txt\n",
     false,
     "user_contacts.txt"},
    {{"StandardOutputAppendedToWhatTheOutputsLinkNames"},
     ">> data.txt",
     "1 2 3\n",
     "quillmoth: standard output: is the same file as solutions.txt\n",
     false,
     "solutions.txt"},
};

class StandardStream : public ::testing::TestWithParam<StreamOnFile> {};

TEST_P(StandardStream, OnADataFileIsRefused)
{
    const StreamOnFile &s = GetParam();
    harness::Sandbox box;
    int fifo = -1; // read and write, so that no open of it waits
    if (s.fifo) {
        ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
        fifo = open(box.path("user_contacts.txt").c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fifo, 0) << std::strerror(errno);
        ASSERT_EQ(write(fifo, s.input, std::strlen(s.input)),
                  static_cast<ssize_t>(std::strlen(s.input)));
    } else if (s.input != nullptr) {
        box.write("user_contacts.txt", s.input);
    }
    box.write("solutions.txt", stale);
    // "$@" is the program where $0 is the emulator that runs it.
    if (s.linked != nullptr) {
        ASSERT_EQ(rename(box.path(s.linked).c_str(), box.path("data.txt").c_str()), 0);
        ASSERT_EQ(symlink("data.txt", box.path(s.linked).c_str()), 0);
    }
    const harness::Launch how(
        {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + s.redirection, box.program()});
    EXPECT_EQ(box.run(how), harness::exited(1, s.err, ""));
    std::string input = "(none)";
    if (s.fifo) {
        input.assign(256, '\0');
        const ssize_t got = read(fifo, input.data(), input.size());
        close(fifo);
        input.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    } else if (box.exists("user_contacts.txt")) {
        input = box.read("user_contacts.txt");
    }
    EXPECT_EQ(input, s.input != nullptr ? s.input : "(none)");
    EXPECT_EQ(box.read("solutions.txt"), stale);
}

INSTANTIATE_TEST_SUITE_P(Table, StandardStream, ::testing::ValuesIn(streamsOnFiles),
                         harness::byName);

// The answer to an option and the message for an argument the run cannot
// use touch no file of the run's, and go where they are sent, a data file
// included, as the manual says: appended there, and the other file kept.
struct Answer : harness::Row {
    std::vector<std::string> args;
    const char *redirection; // as a shell writes it
    const char *file;        // the data file it names
    int status;
    const char *starts; // the start of what the file gains
};

const Answer answers[] = {
    {{"VersionAppendedToTheInput"},
     {"--version"},
     ">> user_contacts.txt",
     "user_contacts.txt",
     0,
     "quillmoth " QUILLMOTH_VERSION "\n"},
    {{"HelpAppendedToTheOutput"},
     {"--help"},
     ">> solutions.txt",
     "solutions.txt",
     0,
     "Usage: quillmoth [--]\n"},
    {{"AnArgumentsMessageAppendedToTheInput"},
     {"extra"},
     "2>> user_contacts.txt",
     "user_contacts.txt",
     2,
     "quillmoth: extra operand 'extra'\nTry 'quillmoth --help'.\n"},
};

class AnswerOrMessage : public ::testing::TestWithParam<Answer> {};

TEST_P(AnswerOrMessage, GoesIntoADataFileItIsSentTo)
{
    const Answer &a = GetParam();
    harness::Sandbox box;
    const std::string input = "1 2 3\n";
    box.write("user_contacts.txt", input);
    box.write("solutions.txt", stale);
    harness::Launch how(
        {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + a.redirection, box.program()});
    how.argv.insert(how.argv.end(), a.args.begin(), a.args.end());
    const harness::Result r = box.run(how);
    EXPECT_EQ(r.status, a.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const std::string before = a.file == std::string("solutions.txt") ? stale : input;
    const std::string got = box.read(a.file);
    EXPECT_EQ(got.substr(0, before.size() + std::strlen(a.starts)), before + a.starts);
    if (a.status == 2 || std::strcmp(a.args[0].c_str(), "--version") == 0) {
        EXPECT_EQ(got, before + a.starts) << "more than the answer";
    }
    EXPECT_EQ(
        box.read(a.file == std::string("solutions.txt") ? "user_contacts.txt" : "solutions.txt"),
        a.file == std::string("solutions.txt") ? input : stale);
}

INSTANTIATE_TEST_SUITE_P(Table, AnswerOrMessage, ::testing::ValuesIn(answers), harness::byName);

// A character device reads other than what is written to it: a terminal or
// /dev/null may be a standard stream and a data file at once, and the run
// goes on. The terminal is a pseudo-terminal the test holds, in raw mode so
// that it hands the bytes on as they are; solutions.txt names it by its
// own path or as /dev/stdout.
struct Device : harness::Row {
    enum { devNull, terminal } stdoutOn;
    const char *input;     // user_contacts.txt links to it when it starts with '/'
    const char *solutions; // solutions.txt links to it; "terminal" for the terminal's path
    const char *terminalGets;
};

const Device devices[] = {
    {{"DevNullAsStandardOutputAndBothFiles"}, Device::devNull, "/dev/null", "/dev/null", nullptr},
    {{"DevNullAsStandardOutputAndSolutions"}, Device::devNull, "1 2 3\n", "/dev/null", nullptr},
    {{"ATerminalAsStandardOutputAndSolutions"},
     Device::terminal,
     "1 2 3\n4 5 6\n",
     "terminal",
     "Quillmoth Problem - Start\n{ 1 , 2 , 3 },  \n{ 4 , 5 , 6 },  \n"},
    {{"SolutionsLinkedToDevStdoutOnATerminal"},
     Device::terminal,
     "1 2 3\n",
     "/dev/stdout",
     "Quillmoth Problem - Start\n{ 1 , 2 , 3 },  \n"},
};

class CharacterDevice : public ::testing::TestWithParam<Device> {};

TEST_P(CharacterDevice, MayBeAStreamAndADataFile)
{
    const Device &d = GetParam();
    harness::Sandbox box;
    if (d.input[0] == '/') {
        ASSERT_EQ(symlink(d.input, box.path("user_contacts.txt").c_str()), 0);
    } else {
        box.write("user_contacts.txt", d.input);
    }
    harness::Launch how;
    int master = -1;
    int slave = -1;
    const std::unique_ptr<int, void (*)(const int *)> closeMaster(&master, [](const int *fd) {
        if (*fd >= 0) {
            close(*fd);
        }
    });
    std::string solutions = d.solutions;
    if (d.stdoutOn == Device::terminal) {
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
        termios raw{};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
        how.stdoutFd = slave;
        if (solutions == "terminal") {
            solutions = name;
        }
    } else {
        how.stdoutPath = "/dev/null";
    }
    ASSERT_EQ(symlink(solutions.c_str(), box.path("solutions.txt").c_str()), 0);
    const harness::Result r = box.run(how);
    if (slave >= 0) {
        close(slave);
    }
    EXPECT_EQ(r, harness::exited(0, "", ""));
    if (d.terminalGets != nullptr) {
        ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, d.terminalGets);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CharacterDevice, ::testing::ValuesIn(devices), harness::byName);

// A standard stream that cannot be looked at, or one that keeps what it is
// given (a file or disk with a name) where a data file's name cannot be
// looked up, may be that data file: the run refuses before the banner, and
// a build that took the failure for another file would write the banner or
// a message into its input. Standard error is told, there, as it cannot
// be known to be the file, and a line of text ends no record. The name cannot be looked up because
// the run's directory is one it may not search (a shell in it takes the search right away before it
// starts the run); a look at a stream fails where strace makes it fail. What standard error gets is
// each row's, here alone.
const char *const inputNotLookedUp =
    "quillmoth: standard output: cannot tell whether it is user_contacts.txt: Permission denied\n";
const char *const errorNotLookedUp =
    "quillmoth: standard error: cannot tell whether it is user_contacts.txt: Permission denied\n";
const char *const outputNotLookedAt =
    "quillmoth: standard output: cannot be looked at: Input/output error\n";
const char *const errorNotLookedAt =
    "quillmoth: standard error: cannot be looked at: Input/output error\n";

struct Unlooked : harness::Row {
    enum Fault { streamNotLookedAt, nameNotLookedUp, nameOfADiskNotLookedUp } fault;
    // For streamNotLookedAt, the captured stream whose file strace makes
    // every look at fail; else what sh runs in the directory: it opens the
    // streams, takes the search right and starts the run ("$0").
    const char *how;
    enum Err { captured, onPipes, onTheInput, onAFileWithNoName } errOn;
    const char *err; // what standard error gets
};

// The shell takes the search right only once it has opened the input, as
// fd 3, for the stream that goes to it.
const Unlooked unlookedRows[] = {
    {{"StandardOutputThatCannotBeLookedAt"},
     Unlooked::streamNotLookedAt,
     "stdout",
     Unlooked::captured,
     outputNotLookedAt},
    {{"StandardErrorThatCannotBeLookedAt"},
     Unlooked::streamNotLookedAt,
     "stderr",
     Unlooked::captured,
     errorNotLookedAt},
    {{"StandardOutputAppendedToTheInput"},
     Unlooked::nameNotLookedUp,
     "exec 3>>user_contacts.txt && chmod u-x . && exec \"$0\" \"$@\" >&3 3>&-",
     Unlooked::onPipes,
     inputNotLookedUp},
    {{"StandardErrorAppendedToTheInput"},
     Unlooked::nameNotLookedUp,
     "exec 3>>user_contacts.txt && chmod u-x . && exec \"$0\" \"$@\" 2>&3 3>&-",
     Unlooked::onTheInput,
     errorNotLookedUp},
    // user_contacts.txt names the disk: a disk is never written, whatever
    // the names show.
    {{"StandardOutputOnADisk"},
     Unlooked::nameOfADiskNotLookedUp,
     "chmod u-x . && exec \"$0\" \"$@\"",
     Unlooked::onPipes,
     "quillmoth: standard output: is a block device\n"},
    // A caller's temporary file is no data file, and is told.
    {{"StandardErrorOnAFileWithNoName"},
     Unlooked::nameNotLookedUp,
     "chmod u-x . && exec \"$0\" \"$@\"",
     Unlooked::onAFileWithNoName,
     inputNotLookedUp},
};

class StandardStreamUnlooked : public ::testing::TestWithParam<Unlooked> {};

TEST_P(StandardStreamUnlooked, IsRefusedBeforeTheBanner)
{
    const Unlooked &u = GetParam();
    harness::Sandbox box;
    const std::string input = "1 2 3\n";
    box.write("user_contacts.txt", input);
    box.write("solutions.txt", stale);
    harness::Launch how;
    std::unique_ptr<LoopDevice> disk;
    if (u.fault == Unlooked::streamNotLookedAt) {
        NEEDS_STRACE();
        how.argv = harness::underStrace(box.outside(u.how), "%%stat:error=EIO");
    } else {
        if (u.fault == Unlooked::nameOfADiskNotLookedUp) {
            NEEDS_ROOT("a loop device");
            disk = std::make_unique<LoopDevice>(box.outside("disk"));
            if (disk->path().empty()) {
                CANNOT_RUN_HERE("no loop device could be attached (losetup failed)");
            }
            ASSERT_EQ(std::remove(box.path("user_contacts.txt").c_str()), 0);
            ASSERT_EQ(symlink(disk->path().c_str(), box.path("user_contacts.txt").c_str()), 0);
            how.inherited.push_back({1, disk->path(), O_WRONLY});
        }
        how.argv = {"sh", "-c", u.how};
        how.onPipes = u.errOn == Unlooked::onPipes || u.errOn == Unlooked::onTheInput;
        // Root may search any directory.
        RUN_AS_NOBODY(box, how);
        how.argv.push_back(box.program());
    }
    int nameless = -1;
    if (u.errOn == Unlooked::onAFileWithNoName) {
        const std::string file = box.outside("nameless");
        nameless = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(nameless, 0) << std::strerror(errno);
        ASSERT_EQ(unlink(file.c_str()), 0);
        how.stderrFd = nameless;
    }
    const harness::Result r = box.run(how);
    ASSERT_EQ(chmod(box.work().c_str(), 0755), 0);
    const bool errSeen = u.errOn == Unlooked::captured || u.errOn == Unlooked::onPipes;
    EXPECT_EQ(r, harness::exited(1, errSeen ? u.err : "", ""));
    EXPECT_EQ(box.read("solutions.txt"), stale);
    if (disk != nullptr) {
        EXPECT_TRUE(harness::sameBytes(harness::readFile(box.outside("disk")), diskBytes()));
    } else {
        EXPECT_EQ(box.read("user_contacts.txt"),
                  input + (u.errOn == Unlooked::onTheInput ? u.err : ""));
    }
    if (nameless >= 0) {
        ASSERT_EQ(lseek(nameless, 0, SEEK_SET), 0);
        EXPECT_EQ(harness::readToEnd(nameless), u.err);
        close(nameless);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StandardStreamUnlooked, ::testing::ValuesIn(unlookedRows),
                         harness::byName);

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
    EXPECT_EQ(run.wait(),
              harness::exited(1, std::string("quillmoth: ") + s.opened +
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
    harness::Launch how;
    RUN_AS_NOBODY(box, how);
    EXPECT_EQ(box.run(how),
              harness::exited(1,
                              "quillmoth: user_contacts.txt: Permission denied\n"
                              "quillmoth: solutions.txt: is the same file as user_contacts.txt\n"));
    ASSERT_EQ(chmod(box.path(real).c_str(), 0600), 0);
    EXPECT_EQ(box.read(real), input);
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableInput, ::testing::ValuesIn(unreadables), harness::byName);

// An input that cannot be opened is known by what its name shows, just
// after the failed open and again once the output is open. Where the name
// cannot be looked up, or what it shows changes between the calls, the
// run cannot know that the output is not the input, and leaves it as it
// is; where it shows the output, that is the same file. In each row
// solutions.txt holds data that the run must keep (an input that opened,
// in the table after, is read). strace holds an open, on either name, or
// both in turn,
// while the test changes the names; the open's line in its log shows that
// the open has been made, and the run, still in the call once the names
// are changed, that they changed in time.
struct Moment {
    const char *held; // the name whose open is held; the run opens each name once
    void (*act)(harness::Sandbox &box);
};

struct Unknown : harness::Row {
    const char *data; // what solutions.txt holds after the run
    void (*setup)(harness::Sandbox &box);
    const char *inject;            // what strace does to the opens of the two names, if set
    std::vector<Moment> meanwhile; // in the order of the opens
    bool unprivileged;
    const char *openError; // the input's, if it does not open
    const char *outcome;   // the message on solutions.txt, if any
};

const char *const cannotBeLookedUp =
    "not emptied, since user_contacts.txt cannot be looked up: Too many levels of symbolic links";
const char *const changed = "not emptied, since user_contacts.txt changed while it was looked at";
const char *const theSameFile = "is the same file as user_contacts.txt";

void inputAndItsSecondName(harness::Sandbox &box)
{
    box.write("user_contacts.txt", "1 2 3\n4 5 6\n");
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()), 0);
}

const Unknown unknowns[] = {
    // Linux follows 40 links at the most.
    {{"BehindMoreSymbolicLinksThanTheSystemFollows"},
     "1 2 3\n4 5 6\n",
     [](harness::Sandbox &box) {
         box.write("input", "1 2 3\n4 5 6\n");
         ASSERT_EQ(link(box.path("input").c_str(), box.path("solutions.txt").c_str()), 0);
         std::string target = "input";
         for (int i = 1; i <= 42; ++i) {
             const std::string name = "link" + std::to_string(i);
             ASSERT_EQ(symlink(target.c_str(), box.path(name).c_str()), 0);
             target = name;
         }
         ASSERT_EQ(symlink(target.c_str(), box.path("user_contacts.txt").c_str()), 0);
     },
     nullptr,
     {},
     false,
     "Too many levels of symbolic links",
     cannotBeLookedUp},
    {{"ASymbolicLinkToItself"},
     "stale result of an earlier run\n",
     [](harness::Sandbox &box) {
         box.write("solutions.txt", harness::stale);
         ASSERT_EQ(symlink("user_contacts.txt", box.path("user_contacts.txt").c_str()), 0);
     },
     nullptr,
     {},
     false,
     "Too many levels of symbolic links",
     cannotBeLookedUp},
    // The output's open makes the file that a dangling link names, under
    // the name of the other.
    {{"ADanglingOutputLinkToTheInputsName"},
     "",
     [](harness::Sandbox &box) {
         ASSERT_EQ(symlink("user_contacts.txt", box.path("solutions.txt").c_str()), 0);
     },
     nullptr,
     {},
     false,
     "No such file or directory",
     theSameFile},
    {{"ADanglingInputLinkToTheOutputsName"},
     "",
     [](harness::Sandbox &box) {
         ASSERT_EQ(symlink("solutions.txt", box.path("user_contacts.txt").c_str()), 0);
     },
     nullptr,
     {},
     false,
     "No such file or directory",
     theSameFile},
    // No file had the name at the open; then the output's file gets it.
    {{"NamedAfterTheOpenFoundNoFile"},
     "1 2 3\n4 5 6\n",
     [](harness::Sandbox &box) { box.write("solutions.txt", "1 2 3\n4 5 6\n"); },
     "openat:delay_exit=1000000:when=1",
     {{"user_contacts.txt",
       [](harness::Sandbox &box) {
           ASSERT_EQ(link(box.path("solutions.txt").c_str(), box.path("user_contacts.txt").c_str()),
                     0);
       }}},
     false,
     "No such file or directory",
     theSameFile},
    // The input could not be read; then its name goes.
    {{"GoneAfterTheOpenFoundItUnreadable"},
     "1 2 3\n4 5 6\n",
     inputAndItsSecondName,
     "openat:error=EACCES:delay_exit=1000000:when=1",
     {{"user_contacts.txt",
       [](harness::Sandbox &box) {
           ASSERT_EQ(rename(box.path("user_contacts.txt").c_str(), box.outside("moved").c_str()),
                     0);
       }}},
     false,
     "Permission denied",
     changed},
    // The input may not be read; while the output opens, the input's name
    // is given to another file. The look just after the failed open saw
    // the input, and it is the output.
    {{"RenamedWhileTheOutputOpens"},
     "1 2 3\n4 5 6\n",
     [](harness::Sandbox &box) {
         inputAndItsSecondName(box);
         ASSERT_EQ(chmod(box.path("user_contacts.txt").c_str(), 0200), 0);
     },
     "openat:delay_exit=1000000:when=2",
     {{"solutions.txt",
       [](harness::Sandbox &box) {
           ASSERT_EQ(rename(box.path("user_contacts.txt").c_str(), box.path("was input").c_str()),
                     0);
           box.write("user_contacts.txt", "9 9 9\n");
       }}},
     true,
     "Permission denied",
     theSameFile},
    // The input may not be read, and is the output under a second name;
    // during its open, then during the output's, the name is given to one
    // other file, then to another. Each look saw a file that is not the
    // output, but not the same one, and at the open the name showed the
    // output.
    {{"ADifferentFileAtEachLook"},
     "1 2 3\n4 5 6\n",
     [](harness::Sandbox &box) {
         inputAndItsSecondName(box);
         ASSERT_EQ(chmod(box.path("user_contacts.txt").c_str(), 0200), 0);
     },
     "openat:delay_exit=1000000:when=1..2",
     {{"user_contacts.txt",
       [](harness::Sandbox &box) {
           box.write("one", "7 7 7\n");
           ASSERT_EQ(rename(box.path("one").c_str(), box.path("user_contacts.txt").c_str()), 0);
       }},
      {"solutions.txt",
       [](harness::Sandbox &box) {
           box.write("another", "8 8 8\n");
           ASSERT_EQ(rename(box.path("another").c_str(), box.path("user_contacts.txt").c_str()), 0);
       }}},
     true,
     "Permission denied",
     changed},
    // No file had the name at the open, nor at the look just after it;
    // while the output opens, another file gets it.
    {{"ANewFileNamedWhileTheOutputOpens"},
     "stale result of an earlier run\n",
     [](harness::Sandbox &box) { box.write("solutions.txt", harness::stale); },
     "openat:delay_exit=1000000:when=2",
     {{"solutions.txt",
       [](harness::Sandbox &box) {
           box.write("new", "7 8 9\n");
           ASSERT_EQ(rename(box.path("new").c_str(), box.path("user_contacts.txt").c_str()), 0);
       }}},
     false,
     "No such file or directory",
     changed},
};

// A run of a row: the names set up, the opens held and the names changed
// meanwhile, and what the run then says and leaves in solutions.txt.
void runWithTheNamesChanged(const Unknown &u)
{
    if (u.inject != nullptr) {
        NEEDS_STRACE();
    }
    harness::Sandbox box;
    ASSERT_NO_FATAL_FAILURE(u.setup(box));
    // Streams on files would be refused where a name cannot be looked up.
    harness::Launch how;
    how.onPipes = true;
    if (u.unprivileged) {
        RUN_AS_NOBODY(box, how);
    }
    const std::string log = box.path("calls of the run");
    if (u.inject != nullptr) {
        how.argv =
            harness::underStrace({"-o", log, "-P", "user_contacts.txt", "-P", "solutions.txt", "-e",
                                  "trace=openat", "-e", std::string("inject=") + u.inject},
                                 {box.program()});
    }
    harness::Process run(box, how);
    const pid_t traced = u.meanwhile.empty() ? -1 : run.child(box.program());
    // A call that strace makes fail shows as number -1.
    const long heldCall = u.inject != nullptr && std::strstr(u.inject, "error=") != nullptr
                              ? -1
                              : harness::openatCall.number;
    for (const Moment &m : u.meanwhile) {
        SCOPED_TRACE(std::string("during the open of ") + m.held);
        ASSERT_GT(traced, 0);
        // strace may write a call's line as the call starts: the open has
        // been made once its result is there too.
        const std::regex made("(^|\n)openat\\([^\n]*\"" + std::string(m.held) + "\"[^\n]*\\) = ");
        ASSERT_TRUE(harness::waitUntil([&] {
            return box.exists("calls of the run") &&
                   std::regex_search(harness::readFile(log), made);
        }));
        ASSERT_NO_FATAL_FAILURE(m.act(box));
        // Names changed once the open has returned show nothing.
        std::ifstream call("/proc/" + std::to_string(traced) + "/syscall");
        long number = 0;
        call >> number;
        ASSERT_EQ(number, heldCall) << "the open was no longer held once the names changed";
    }
    std::string err;
    if (u.openError != nullptr) {
        err += std::string("quillmoth: user_contacts.txt: ") + u.openError + "\n";
    }
    if (u.outcome != nullptr) {
        err += std::string("quillmoth: solutions.txt: ") + u.outcome + "\n";
    }
    EXPECT_EQ(run.wait(), harness::exited(err.empty() ? 0 : 1, err));
    if (u.unprivileged) {
        ASSERT_EQ(chmod(box.path("solutions.txt").c_str(), 0600), 0);
    }
    EXPECT_EQ(box.read("solutions.txt"), u.data);
}

class UnknownInput : public ::testing::TestWithParam<Unknown> {};

TEST_P(UnknownInput, EmptiesTheOutputOnlyOnceItIsKnownNotToBeTheInput)
{
    runWithTheNamesChanged(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, UnknownInput, ::testing::ValuesIn(unknowns), harness::byName);

// An input that opened is known by the file opened, whatever its name shows
// later: while the output opens, the input's name is given to another file,
// and the run reads the file it opened.
const Unknown openedInputs[] = {
    {{"ReplacedWhileTheOutputOpens"},
     "{ 1 , 2 , 3 },  \n{ 4 , 5 , 6 },  \n",
     [](harness::Sandbox &box) {
         box.write("user_contacts.txt", "1 2 3\n4 5 6\n");
         box.write("solutions.txt", harness::stale);
     },
     "openat:delay_exit=1000000:when=2",
     {{"solutions.txt",
       [](harness::Sandbox &box) {
           box.write("swap", "7 8 9\n");
           ASSERT_EQ(rename(box.path("swap").c_str(), box.path("user_contacts.txt").c_str()), 0);
       }}},
     false,
     nullptr,
     nullptr},
};

class OpenedInput : public ::testing::TestWithParam<Unknown> {};

TEST_P(OpenedInput, IsReadWhateverItsNameShowsLater)
{
    runWithTheNamesChanged(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, OpenedInput, ::testing::ValuesIn(openedInputs), harness::byName);

// A FIFO or a character device as solutions.txt holds no stale result to
// empty: where the input cannot be opened, whether its name can be looked up
// or not, the run reports the input alone, and a FIFO's reader meets the
// end with nothing in it.
TEST(UnknownInput, BesideAFifoOrADeviceIsReportedAlone)
{
    for (const bool loop : {false, true}) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(loop ? "a symbolic link to itself" : "no input") + ", " +
                         (fifo ? "a FIFO" : "/dev/null"));
            harness::Sandbox box;
            if (loop) {
                ASSERT_EQ(symlink("user_contacts.txt", box.path("user_contacts.txt").c_str()), 0);
            }
            int reader = -1; // there first, so that the run's open does not wait
            if (fifo) {
                ASSERT_EQ(mkfifo(box.path("solutions.txt").c_str(), 0600), 0);
                reader = open(box.path("solutions.txt").c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0) << std::strerror(errno);
            } else {
                ASSERT_EQ(symlink("/dev/null", box.path("solutions.txt").c_str()), 0);
            }
            // Streams on files would be refused where a name cannot be looked up.
            harness::Launch how;
            how.onPipes = true;
            EXPECT_EQ(box.run(how),
                      harness::exited(1, std::string("quillmoth: user_contacts.txt: ") +
                                             (loop ? "Too many levels of symbolic links"
                                                   : "No such file or directory") +
                                             "\n"));
            if (reader >= 0) {
                char byte = 0;
                EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO holds something, or no end";
                close(reader);
            }
        }
    }
}

// The first look follows the failed open at once, before the open's
// failure is reported: standard error may be a pipe that nobody reads, and
// a file renamed to the name while the message waits would be taken for the
// one the open met. Here the input may not be read, and is solutions.txt
// under a second name; while the message waits on a full standard error,
// another file takes the input's name. A run that looked only then would
// see that file at both looks, and empty solutions.txt, the input.
TEST(UnknownInput, IsLookedAtBeforeItsFailureIsReported)
{
    harness::Sandbox box;
    ASSERT_NO_FATAL_FAILURE(inputAndItsSecondName(box));
    ASSERT_EQ(chmod(box.path("user_contacts.txt").c_str(), 0200), 0);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const std::unique_ptr<int, void (*)(const int *)> reader(&err[0],
                                                             [](const int *fd) { close(*fd); });
    // Filled up, so that the run's first message waits.
    ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
    std::string filler;
    for (const std::string page(4096, 'f'); write(err[1], page.data(), page.size()) > 0;) {
        filler += page;
    }
    ASSERT_EQ(fcntl(err[1], F_SETFL, 0), 0);
    harness::Launch how;
    how.stderrFd = err[1];
    RUN_AS_NOBODY(box, how);
    harness::Process run(box, how);
    close(err[1]);
    ASSERT_TRUE(harness::stoppedIn(run.pid(), harness::writeCall.number, 2, [] { return true; }))
        << "the run did not come to wait on standard error";
    box.write("another", "7 8 9\n");
    ASSERT_EQ(rename(box.path("another").c_str(), box.path("user_contacts.txt").c_str()), 0);
    const std::string messages = harness::readToEnd(err[0]);
    EXPECT_EQ(run.wait(), harness::exited(1, ""));
    EXPECT_EQ(messages, filler +
                            "quillmoth: user_contacts.txt: Permission denied\n"
                            "quillmoth: solutions.txt: is the same file as user_contacts.txt\n");
    ASSERT_EQ(chmod(box.path("solutions.txt").c_str(), 0600), 0);
    EXPECT_EQ(box.read("solutions.txt"), "1 2 3\n4 5 6\n");
}

// A pipe keeps nothing: what solutions.txt sends down it reaches the
// reader after the banner, in order, as on a terminal.
TEST(StandardStream, OnAPipeThatSolutionsTxtNamesTakesTheLines)
{
    harness::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n4 5 6\n");
    ASSERT_EQ(symlink("/dev/stdout", box.path("solutions.txt").c_str()), 0);
    harness::Launch how;
    how.onPipes = true;
    EXPECT_EQ(box.run(how), harness::exited(0, "", harness::banner + harness::oneToSix));
}

// A file with no name, as a caller's temporary file that captures the run,
// is a store all the same, and solutions.txt linked to the standard stream
// on it is that file: refused before the banner, so that neither the banner
// nor a message is emptied away. Standard error, known to be the file,
// gets no message.
TEST(StandardStream, OnAFileWithNoNameThatSolutionsTxtNamesIsRefused)
{
    for (const bool isStdout : {true, false}) {
        SCOPED_TRACE(isStdout ? "standard output" : "standard error");
        harness::Sandbox box;
        box.write("user_contacts.txt", "1 2 3\n4 5 6\n");
        ASSERT_EQ(
            symlink(isStdout ? "/dev/stdout" : "/dev/stderr", box.path("solutions.txt").c_str()),
            0);
        const std::string nameless = box.outside("nameless");
        const int fd = open(nameless.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(unlink(nameless.c_str()), 0);
        harness::Launch how;
        (isStdout ? how.stdoutFd : how.stderrFd) = fd;
        EXPECT_EQ(box.run(how),
                  harness::exited(1,
                                  isStdout ? "quillmoth: standard output: is the same file as "
                                             "solutions.txt\n"
                                           : "",
                                  ""));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        EXPECT_EQ(harness::readToEnd(fd), "");
        EXPECT_EQ(box.read("user_contacts.txt"), "1 2 3\n4 5 6\n");
        close(fd);
    }
}

// "quillmoth > run.log 2>&1" with an input whose name cannot be looked up:
// the log may be the input, so the run is refused, and the log says why,
// since a line of text appended to an input ends no record.
TEST(StandardStream, ARefusalIsSaidInTheLogOfBothStreams)
{
    harness::Sandbox box;
    ASSERT_EQ(symlink("user_contacts.txt", box.path("user_contacts.txt").c_str()), 0);
    const int fd = open(box.path("run.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    harness::Launch how;
    how.stdoutFd = fd;
    how.stderrFd = fd;
    const harness::Result got = box.run(how);
    close(fd);
    EXPECT_EQ(got, harness::exited(1, "", ""));
    EXPECT_EQ(box.read("run.log"), "quillmoth: standard error: cannot tell whether it is "
                                   "user_contacts.txt: Too many levels of symbolic links\n");
    EXPECT_FALSE(box.exists("solutions.txt"));
}

} // namespace
