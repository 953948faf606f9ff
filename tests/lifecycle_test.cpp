// However a run is started and however it ends, the user's files keep their
// data: the same file under two names, closed standard descriptors, a reader
// gone, signals, a file-size limit, and asking for help.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

const std::string one23 = "{ 1 , 2 , 3 },  \n";
const std::string stale = "stale result of an earlier run\n";

// Waits until solutions.txt holds want, or gives up after a while.
bool waitForSolutions(const qt::Sandbox &box, const std::string &want)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (box.exists("solutions.txt") && box.read("solutions.txt") == want) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Waits a while for the run to end.
bool endsSoon(qt::Process &run)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !run.running();
}

// The writing end of a FIFO input, opened once the run has opened the other.
class Feed {
  public:
    explicit Feed(const qt::Sandbox &box)
        : fd_(open(box.path("user_contacts.txt").c_str(), O_WRONLY))
    {
    }
    ~Feed() { close(); }
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string &bytes) const
    {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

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
    {"Output",
     {1},
     "quillmoth: standard output: Bad file descriptor\n"
     "quillmoth: user_contacts.txt: Is a directory\n"},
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
    Feed feed(box);
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(feed.send("1 2 3\n"));
    ASSERT_TRUE(waitForSolutions(box, one23));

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

TEST(ReaderGone, OnStandardOutputIsReportedAndTheRunGoesOn)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    qt::Launch how;
    how.stdoutBrokenPipe = true;
    const qt::Result r = box.run(how);
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmoth: standard output: Broken pipe\n");
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

TEST(ReaderGone, OfAFifoSolutionsIsAWriteFailure)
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

class TerminationSignal : public ::testing::TestWithParam<int> {};

// Waiting for input is not handing over a line: the signal ends the run at
// once, and by that signal, with the lines so far kept.
TEST_P(TerminationSignal, WhileWaitingForInputEndsTheRunByIt)
{
    const int sig = GetParam();
    qt::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    qt::Process run(box);
    Feed feed(box);
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(feed.send("1 2 3\n4"));
    ASSERT_TRUE(waitForSolutions(box, one23));

    run.kill(sig);
    ASSERT_TRUE(endsSoon(run)) << "the run still waits for input";
    const qt::Result r = run.wait();
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

TEST_P(TerminationSignal, IgnoredByTheCallerStaysIgnored)
{
    const int sig = GetParam();
    qt::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    qt::Launch how;
    how.ignored = {sig};
    qt::Process run(box, how);
    Feed feed(box);
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(feed.send("1 2 3\n4"));
    ASSERT_TRUE(waitForSolutions(box, one23));

    run.kill(sig); // an ignored signal is dropped as it is sent
    ASSERT_TRUE(feed.send(" 5 6\n"));
    feed.close();
    const qt::Result r = run.wait();
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.read("solutions.txt"), one23 + "{ 4 , 5 , 6 },  \n");
}

INSTANTIATE_TEST_SUITE_P(Each, TerminationSignal,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                                           SIGUSR2),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// A FIFO solutions.txt whose reader does not read holds the run inside the
// write of a line, where a signal must wait; regular files finish a write
// too fast to catch it there.
class StalledReader {
  public:
    explicit StalledReader(const qt::Sandbox &box) : box_(box), fixture_(qt::records(200000))
    {
        box.write("user_contacts.txt", fixture_.input); // far more than a pipe holds
        EXPECT_EQ(mkfifo(box.path("solutions.txt").c_str(), 0600), 0);
    }
    ~StalledReader()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    StalledReader(const StalledReader &) = delete;
    StalledReader &operator=(const StalledReader &) = delete;

    // Opens the reading end, then waits until the run is blocked writing.
    bool open(const qt::Process &run)
    {
        fd_ = ::open(box_.path("solutions.txt").c_str(), O_RDONLY);
        const std::string wchan = "/proc/" + std::to_string(run.pid()) + "/wchan";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(wchan);
            std::string where;
            if (std::getline(in, where) && where.find("pipe_write") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string drain() const
    {
        std::string got;
        char buf[1 << 16];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    const std::string &output() const { return fixture_.output; }

  private:
    const qt::Sandbox &box_;
    const qt::Fixture fixture_;
    int fd_ = -1;
};

// Both start alike: the run is held inside a line's write, and one SIGTERM
// must wait for that line.
class HeldLine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        run_ = std::make_unique<qt::Process>(box_);
        ASSERT_TRUE(reader_.open(*run_)) << "the run never blocked writing to the FIFO";
        run_->kill(SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(run_->running()) << "the signal did not wait for the line";
    }

    qt::Sandbox box_;
    StalledReader reader_{box_};
    std::unique_ptr<qt::Process> run_;
};

TEST_F(HeldLine, EndsByTheSignalOnceTheLineIsWhole)
{
    const std::string got = reader_.drain(); // lets the line finish; then the run ends
    const qt::Result r = run_->wait();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "");
    qt::expectLinePrefix(got, reader_.output(), 1, 199999);
}

TEST_F(HeldLine, ASecondSignalDoesNotWait)
{
    run_->kill(SIGINT);
    ASSERT_TRUE(endsSoon(*run_)) << "a stalled reader holds the run";
    EXPECT_EQ(run_->wait().signal, SIGINT);
}

// The limit falls inside a line: that line is refused whole, and the run
// ends with a message rather than by SIGXFSZ.
TEST(FileSizeLimit, IsAWriteFailureThatLeavesWholeLines)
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

// Asked for help, the program answers on standard output and touches no
// file: in a directory without contacts the old result survives.
TEST(Options, HelpAndVersionTouchNoFile)
{
    struct Ask {
        const char *option;
        const char *stdoutPath;
        int status;
        const char *err;
    };
    const Ask asks[] = {
        {"--version", "", 0, ""},
        {"--help", "", 0, ""},
        {"--help", "/dev/full", 1, "quillmoth: standard output: No space left on device\n"},
    };
    for (const Ask &ask : asks) {
        SCOPED_TRACE(std::string(ask.option) + " > " + ask.stdoutPath);
        qt::Sandbox box;
        box.write("solutions.txt", stale);
        const qt::Result r = box.run({qt::binary(), ask.option}, ask.stdoutPath);
        EXPECT_EQ(r.status, ask.status);
        EXPECT_EQ(r.err, ask.err);
        EXPECT_EQ(box.read("solutions.txt"), stale);
        EXPECT_FALSE(box.exists("user_contacts.txt"));
        if (*ask.stdoutPath != '\0') {
            continue;
        }
        if (std::string(ask.option) == "--version") {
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

} // namespace
