// How a run starts: the options, the standard descriptors it is given, and
// the same file under two names. However it starts, the user's files keep
// their data.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string one23 = "{ 1 , 2 , 3 },  \n";
const std::string stale = "stale result of an earlier run\n";

// Asked for help, the program answers on standard output and touches no
// file: in a directory without contacts the old result survives. The first
// argument that starts with '-' decides, wherever it stands.
TEST(Options, HelpAndVersionTouchNoFile)
{
    const std::vector<std::string> asks[] = {
        {"--version"},         {"--help"},
        {"--help", "extra"},   {"x", "--version"},
        {"x", "--help", "-x"}, {"--version", "--help"},
    };
    for (const auto &ask : asks) {
        std::vector<std::string> argv = {qt::binary()};
        argv.insert(argv.end(), ask.begin(), ask.end());
        std::string line;
        for (const auto &arg : ask) {
            line += " " + arg;
        }
        SCOPED_TRACE("quillmoth" + line);
        qt::Sandbox box;
        box.write("solutions.txt", stale);
        const qt::Result r = box.run({argv});
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(box.read("solutions.txt"), stale);
        EXPECT_EQ(box.names(), std::vector<std::string>{"solutions.txt"});
        const auto first = std::find_if(ask.begin(), ask.end(),
                                        [](const std::string &arg) { return arg[0] == '-'; });
        if (*first == "--version") {
            EXPECT_EQ(r.out, "quillmoth " QUILLMOTH_VERSION "\n");
        } else {
            EXPECT_EQ(r.out.rfind("Usage: quillmoth [--help | --version]\n", 0), 0U) << r.out;
            for (const char *mention :
                 {"user_contacts.txt", "solutions.txt", "Exit status", "quillmoth(1)"}) {
                EXPECT_NE(r.out.find(mention), std::string::npos) << "no mention of " << mention;
            }
        }
    }
}

// A mistyped option must not cost the user the last result: the run stops
// before the banner and before any file, and says why.
TEST(Options, AnUnknownOneStopsTheRunBeforeAnyFile)
{
    struct Unknown {
        std::vector<std::string> args;
        const char *named;
    };
    const Unknown unknowns[] = {
        {{"-h"}, "-h"},
        {{"--hepl"}, "--hepl"},
        {{"-"}, "-"},
        {{"--"}, "--"},
        {{"-x", "file"}, "-x"},
        {{"file", "-x", "--help"}, "-x"},
        {{"--help=x"}, "--help=x"},
    };
    for (const Unknown &u : unknowns) {
        std::vector<std::string> argv = {qt::binary()};
        argv.insert(argv.end(), u.args.begin(), u.args.end());
        SCOPED_TRACE(std::string("option ") + u.named);
        qt::Sandbox box;
        box.write("user_contacts.txt", "1 2 3\n");
        box.write("solutions.txt", stale);
        const qt::Result r = box.run({argv});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("quillmoth: unknown option '") + u.named +
                             "'\nTry 'quillmoth --help'.\n");
        EXPECT_EQ(box.read("solutions.txt"), stale);
        EXPECT_EQ(box.names(), (std::vector<std::string>{"solutions.txt", "user_contacts.txt"}));
    }
}

// The program reads no argument: one that is not an option changes nothing.
TEST(Options, OtherArgumentsAreIgnored)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    const qt::Result r = box.run({{qt::binary(), "other.txt", "+5"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

// Each run's input fails, so that a message (or the banner) handed to a
// data file's descriptor would show in solutions.txt.
struct Closed {
    const char *name;
    std::vector<int> fds;
    const char *err; // what standard error holds, when it is open
};

const char *const isADirectory = "quillmoth: user_contacts.txt: Is a directory\n";

const Closed closedSets[] = {
    {"Input", {0}, isADirectory},
    {"InputAndError", {0, 2}, nullptr},
    {"Error", {2}, nullptr},
    {"Output", {1}, nullptr}, // its message: Failure.StandardOutputFailingIsReported
    {"OutputAndError", {1, 2}, nullptr},
    {"All", {0, 1, 2}, nullptr},
};

void PrintTo(const Closed &c, std::ostream *os)
{
    *os << c.name;
}

class ClosedDescriptors : public ::testing::TestWithParam<Closed> {};

TEST_P(ClosedDescriptors, NeverCarryDataOrMessagesIntoAFile)
{
    const Closed &c = GetParam();
    qt::Sandbox box;
    ASSERT_EQ(mkdir(box.path("user_contacts.txt").c_str(), 0755), 0);
    box.write("solutions.txt", stale);
    qt::Launch how;
    how.closed = c.fds;

    const qt::Result r = box.run(how);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(box.read("solutions.txt"), "");
    if (c.err != nullptr) {
        EXPECT_EQ(r.err, c.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedDescriptors, ::testing::ValuesIn(closedSets),
                         [](const auto &info) { return std::string(info.param.name); });

// Seen from inside, while the run waits for input with both files open.
TEST(ClosedDescriptors, AreReopenedOnDevNullBeforeAnyFile)
{
    qt::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    qt::Launch how;
    how.closed = {0, 1, 2};
    qt::Process run(box, how);
    qt::Feed feed(box);
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(feed.sendThrough("1 2 3\n"));
    ASSERT_TRUE(qt::waitUntil([&] { return box.holds("solutions.txt", one23); }));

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
    const qt::Result r = run.wait();
    EXPECT_EQ(r.status, 1); // the banner could not be written
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

// Where there is no /dev/null (a bare container), a closed standard input
// cannot be covered: the run says so once and opens no data file, which
// would otherwise take descriptor 0.
TEST(ClosedDescriptors, NoDevNullStopsTheRun)
{
    if (geteuid() != 0) {
        QT_CANNOT_RUN(std::string("hiding /dev/null in a mount namespace needs root"));
    }
    qt::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", stale);
    qt::Launch how;
    how.closed = {0};
    how.noDevNull = true;
    const qt::Result r = box.run(how);
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: /dev/null: No such file or directory\n");
    EXPECT_EQ(box.read("solutions.txt"), stale);
}

// How solutions.txt comes to be the contacts file under a second name.
struct SameFile {
    const char *name;
    const char *real;
    const char *link;
    bool hard;
};

const SameFile sameFiles[] = {
    {"SolutionsIsASymlinkToContacts", "user_contacts.txt", "solutions.txt", false},
    {"ContactsIsASymlinkToSolutions", "solutions.txt", "user_contacts.txt", false},
    {"HardLink", "user_contacts.txt", "solutions.txt", true},
};

void PrintTo(const SameFile &s, std::ostream *os)
{
    *os << s.name;
}

class SameFileTwice : public ::testing::TestWithParam<SameFile> {};

TEST_P(SameFileTwice, IsRefusedAndTheInputKept)
{
    const SameFile &s = GetParam();
    qt::Sandbox box;
    const std::string input = "1 2 3\n4 5 6\n";
    box.write(s.real, input);
    const std::string real = box.path(s.real);
    const std::string link = box.path(s.link);
    ASSERT_EQ(s.hard ? ::link(real.c_str(), link.c_str()) : symlink(s.real, link.c_str()), 0);

    const qt::Result r = box.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: is the same file as user_contacts.txt\n");
    EXPECT_EQ(box.read(s.real), input);
}

INSTANTIATE_TEST_SUITE_P(Table, SameFileTwice, ::testing::ValuesIn(sameFiles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SameFileTwice, ADeviceMayServeAsBoth)
{
    qt::Sandbox box;
    ASSERT_EQ(symlink("/dev/null", box.path("user_contacts.txt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", box.path("solutions.txt").c_str()), 0);
    const qt::Result r = box.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "");
}

// The refusal is decided on the file the run opened, not on a name looked
// at before: a name that comes to point at the input while the run opens it
// is refused all the same. strace holds the open of solutions.txt for two
// seconds, and the name is swapped meanwhile. The run names the file as it
// is, relative, so strace is given it so, and says how it resolved it.
TEST(SameFileTwice, ANameSwappedWhileTheRunOpensItIsRefused)
{
    std::string why;
    if (!qt::straceUsable(why)) {
        QT_CANNOT_RUN(why);
    }
    qt::Sandbox box;
    const std::string input = "1 2 3\n4 5 6\n";
    box.write("user_contacts.txt", input);
    box.write("solutions.txt", stale);
    const std::string out = box.aside("stdout of the run");
    qt::Process run(box, {qt::underStrace("solutions.txt", "openat:delay_enter=2000000"), out});
    ASSERT_TRUE(qt::waitUntil([&] { return qt::readFile(out) == qt::banner; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // now inside the open
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("swap").c_str()), 0);
    ASSERT_EQ(rename(box.path("swap").c_str(), box.path("solutions.txt").c_str()), 0);
    const qt::Result r = run.wait();
    EXPECT_EQ(r.status, 1);
    std::string said = r.err; // without strace's own line
    said.erase(0, said.rfind("strace: ", 0) == 0 ? said.find('\n') + 1 : 0);
    EXPECT_EQ(said, "quillmoth: solutions.txt: is the same file as user_contacts.txt\n");
    EXPECT_EQ(box.read("user_contacts.txt"), input);
}

// An input the run may not read is still the user's data: under a second
// name it is refused as ever, not emptied.
TEST(SameFileTwice, AnUnreadableInputIsKeptToo)
{
    qt::Sandbox box;
    const std::string input = "1 2 3\n";
    box.write("user_contacts.txt", input);
    ASSERT_EQ(chmod(box.path("user_contacts.txt").c_str(), 0200), 0);
    ASSERT_EQ(link(box.path("user_contacts.txt").c_str(), box.path("solutions.txt").c_str()), 0);
    std::string why;
    if (geteuid() == 0 && !box.giveTo(qt::nobody(), why)) {
        QT_CANNOT_RUN(why);
    }
    qt::Launch how;
    how.unprivileged = true; // root reads whatever the permissions
    const qt::Result r = box.run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: user_contacts.txt: Permission denied\n"
                     "quillmoth: solutions.txt: is the same file as user_contacts.txt\n");
    ASSERT_EQ(chmod(box.path("user_contacts.txt").c_str(), 0600), 0);
    EXPECT_EQ(box.read("user_contacts.txt"), input);
}

// A contacts name that resolves to nothing cannot be compared with the
// solutions file: that is the input's failure to open, not a crash.
TEST(SameFileTwice, AnInputThatCannotBeResolvedIsAnOpenFailure)
{
    qt::Sandbox box;
    ASSERT_EQ(symlink("user_contacts.txt", box.path("user_contacts.txt").c_str()), 0);
    box.write("solutions.txt", stale);
    const qt::Result r = box.run();
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: user_contacts.txt: Too many levels of symbolic links\n");
    EXPECT_EQ(box.read("solutions.txt"), "");
}

} // namespace
