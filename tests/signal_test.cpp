// Signals and interrupted runs. A termination signal (any catchable one
// whose default ends the process, but SIGPIPE, SIGXFSZ and the fault
// signals) ends the run by that signal, and waits for a line being handed
// over, so only whole lines remain. SIGKILL cannot be waited for, and the
// kernel may stop a write at a page boundary, so the last line may be cut.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string one23 = "{ 1 , 2 , 3 },  \n";

// Every signal the run must hold for a line, as the rule above gives them.
std::vector<int> termination()
{
    std::vector<int> all = {SIGHUP, SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                            SIGIO,  SIGPROF, SIGVTALRM, SIGXCPU, SIGPWR,  SIGSTKFLT};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        all.push_back(sig);
    }
    return all;
}

std::string nameOf(int sig)
{
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
        return "RTMIN_" + std::to_string(sig - SIGRTMIN);
    }
    return sigabbrev_np(sig);
}

auto paramName = [](const auto &info) { return nameOf(info.param); };

class TerminationSignal : public ::testing::TestWithParam<int> {
  protected:
    // Starts a run on a FIFO input and waits until it has written one line
    // and waits for the rest of the next record.
    void start(const qt::Launch &how = {})
    {
        ASSERT_EQ(mkfifo(box_.path("user_contacts.txt").c_str(), 0600), 0);
        run_ = std::make_unique<qt::Process>(box_, how);
        feed_ = std::make_unique<qt::Feed>(box_);
        ASSERT_TRUE(feed_->ok());
        ASSERT_TRUE(feed_->send("1 2 3\n4"));
        ASSERT_TRUE(qt::waitUntil([&] { return box_.holds("solutions.txt", one23); }));
    }

    // Waiting for input is not handing over a line: the signal ends the run
    // at once, and by that signal, with the lines so far kept.
    void expectEndedBySignal()
    {
        const int sig = GetParam();
        run_->kill(sig);
        ASSERT_TRUE(run_->endsWithin(std::chrono::seconds(10))) << "the run still waits for input";
        const qt::Result r = run_->wait();
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(r.out, qt::banner);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(box_.read("solutions.txt"), one23);
    }

    qt::Sandbox box_;
    std::unique_ptr<qt::Process> run_;
    std::unique_ptr<qt::Feed> feed_;
};

TEST_P(TerminationSignal, WhileWaitingForInputEndsTheRunByIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    expectEndedBySignal();
}

// As a process leaves it that blocked the signal in a thread before it
// started the run.
TEST_P(TerminationSignal, BlockedByTheCallerIsUnblocked)
{
    qt::Launch how;
    how.blocked = {GetParam()};
    ASSERT_NO_FATAL_FAILURE(start(how));
    expectEndedBySignal();
}

TEST_P(TerminationSignal, IgnoredByTheCallerStaysIgnored)
{
    qt::Launch how;
    how.ignored = {GetParam()};
    ASSERT_NO_FATAL_FAILURE(start(how));
    run_->kill(GetParam()); // an ignored signal is dropped as it is sent
    ASSERT_TRUE(feed_->send(" 5 6\n"));
    feed_->close();
    const qt::Result r = run_->wait();
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box_.read("solutions.txt"), one23 + "{ 4 , 5 , 6 },  \n");
}

INSTANTIATE_TEST_SUITE_P(Each, TerminationSignal, ::testing::ValuesIn(termination()), paramName);

// A FIFO solutions.txt whose reader does not read holds the run inside the
// write of a line, where a signal must wait; regular files finish a write
// too fast to catch it there.
class HeldLine : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override
    {
        box_.write("user_contacts.txt", fixture_.input); // far more than a pipe holds
        ASSERT_EQ(mkfifo(box_.path("solutions.txt").c_str(), 0600), 0);
        run_ = std::make_unique<qt::Process>(box_);
        reader_ = open(box_.path("solutions.txt").c_str(), O_RDONLY);
        ASSERT_GE(reader_, 0);
        ASSERT_TRUE(run_->comesToWaitIn("pipe_write")) << "the run never blocked writing";
        run_->kill(GetParam());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(run_->running()) << "the signal did not wait for the line";
    }
    void TearDown() override { closeReader(); }

    std::string drain() const
    {
        std::string got;
        char buf[1 << 16];
        for (ssize_t n; (n = read(reader_, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    void closeReader()
    {
        if (reader_ >= 0) {
            close(reader_);
            reader_ = -1;
        }
    }

    qt::Sandbox box_;
    const qt::Fixture fixture_ = qt::records(200000);
    std::unique_ptr<qt::Process> run_;
    int reader_ = -1;
};

TEST_P(HeldLine, EndsByTheSignalOnceTheLineIsWhole)
{
    const std::string got = drain(); // lets the line finish; then the run ends
    const qt::Result r = run_->wait();
    EXPECT_EQ(r.signal, GetParam());
    EXPECT_EQ(r.err, "");
    qt::expectLinePrefix(got, fixture_.output, 1, 199999);
}

INSTANTIATE_TEST_SUITE_P(Each, HeldLine, ::testing::ValuesIn(termination()), paramName);

// What may come while the signal waits, for a few of the signals.
class HeldLineThen : public HeldLine {};

TEST_P(HeldLineThen, ASecondSignalDoesNotWait)
{
    const int second = GetParam() == SIGINT ? SIGTERM : SIGINT;
    run_->kill(second);
    ASSERT_TRUE(run_->endsWithin(std::chrono::seconds(10))) << "a stalled reader holds the run";
    EXPECT_EQ(run_->wait().signal, second);
}

// The line fails; the failure is reported and the file cut back as ever,
// and then the signal that waited ends the run.
TEST_P(HeldLineThen, TheReaderGoingIsReportedThenTheSignalEndsTheRun)
{
    closeReader();
    const qt::Result r = run_->wait();
    EXPECT_EQ(r.signal, GetParam());
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: Broken pipe\n");
}

INSTANTIATE_TEST_SUITE_P(Some, HeldLineThen,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGXCPU, SIGRTMIN + 1),
                         paramName);

struct Kill {
    int signal;
    qt::Ending ending;
};

void PrintTo(const Kill &k, std::ostream *os)
{
    *os << sigabbrev_np(k.signal);
}

class Crash : public ::testing::TestWithParam<Kill> {};

// A run killed at any moment leaves the start of the right output.
TEST_P(Crash, KillMidRunLeavesTheStartOfTheOutput)
{
    constexpr long records = 2'000'000;
    constexpr int kills = 4;
    const Kill how = GetParam();
    const qt::Fixture fixture = qt::records(records);
    qt::Sandbox box;
    box.write("user_contacts.txt", fixture.input);

    // A full run first shows the output is right and how large it gets.
    const qt::Result full = box.run();
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(box.read("solutions.txt"), fixture.output);

    // Each kill falls once the output has passed a random share of its full
    // size, so it lands mid-run however fast or loaded the machine is.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> share(0.05, 0.8);
    const auto fullSize = static_cast<double>(fixture.output.size());
    for (int k = 0; k < kills; ++k) {
        const auto mark = static_cast<off_t>(fullSize * share(rng));
        ASSERT_EQ(unlink(box.path("solutions.txt").c_str()), 0); // no old output to mistake
        qt::Process run(box);
        struct stat st {};
        qt::waitUntil([&] {
            return !run.running() ||
                   (stat(box.path("solutions.txt").c_str(), &st) == 0 && st.st_size >= mark);
        });
        run.kill(how.signal);
        const qt::Result r = run.wait();
        ASSERT_EQ(r.signal, how.signal) << "the run ended before the kill at " << mark << " bytes";
        EXPECT_EQ(r.err, "");

        const std::string got = box.read("solutions.txt");
        SCOPED_TRACE("killed past " + std::to_string(mark) + " bytes, " +
                     std::to_string(got.size()) + " bytes written");
        qt::expectLinePrefix(got, fixture.output, 1, records - 1, how.ending);
    }
}

INSTANTIATE_TEST_SUITE_P(BySignal, Crash,
                         ::testing::Values(Kill{SIGKILL, qt::Ending::mayBeCutShort},
                                           Kill{SIGTERM, qt::Ending::whole}),
                         [](const auto &info) {
                             return std::string(sigabbrev_np(info.param.signal));
                         });

} // namespace
