// Signals and interrupted runs. A termination signal (any catchable one
// whose default ends the process, but SIGPIPE, SIGXFSZ and the fault
// signals) ends the run by that signal, and waits for a line being handed
// over, so only whole lines remain. SIGKILL cannot be waited for, and the
// kernel may stop a write at a page boundary, so the last line may be cut.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using harness::one23;
using harness::stale;

// Whether sig, left at its default, ends a process: tried on a child that
// leaves no core behind. A stop signal only stops it, and is not counted.
bool endsAProcess(int sig)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        prctl(PR_SET_DUMPABLE, 0);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        kill(getpid(), sig); // as the tests send it; the C library's raise() refuses some
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid) {
        return false;
    }
    if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// Whether a program may catch sig: not SIGKILL, nor those the C library
// keeps for itself. The handler goes straight back.
bool catchable(int sig)
{
    struct sigaction probe {};
    struct sigaction old {};
    probe.sa_handler = [](int) {};
    if (sigaction(sig, &probe, &old) != 0) {
        return false;
    }
    sigaction(sig, &old, nullptr);
    return true;
}

// The signals of this system that end a process, sorted as the manual's
// rule has it: those the run holds for the line in hand, and those that end
// it at once even then (the uncatchable ones and the fault signals).
// SIGPIPE and SIGXFSZ come back as write errors, and are neither.
struct Signals {
    std::vector<int> held;
    std::vector<int> atOnce;
};

const Signals &systemSignals()
{
    static const Signals found = [] {
        const int faults[] = {
            SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT,
#ifdef SIGEMT
            SIGEMT, // an emulation trap, on MIPS and SPARC
#endif
        };
        Signals s;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGPIPE || sig == SIGXFSZ || !endsAProcess(sig)) {
                continue;
            }
            const bool fault =
                std::find(std::begin(faults), std::end(faults), sig) != std::end(faults);
            (catchable(sig) && !fault ? s.held : s.atOnce).push_back(sig);
        }
        return s;
    }();
    return found;
}

std::string nameOf(int sig)
{
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
        return "RTMIN_" + std::to_string(sig - SIGRTMIN);
    }
    const char *name = sigabbrev_np(sig);
    return name != nullptr ? name : "SIGNAL_" + std::to_string(sig);
}

auto paramName = [](const auto &info) { return nameOf(info.param); };

// Where the run is when the signal comes: all three are moments of waiting,
// not of handing over a line.
enum class Moment { waitingForInput, blockedByTheCaller, waitingToOpenTheInput };

std::string nameOf(Moment m)
{
    switch (m) {
    case Moment::waitingForInput:
        return "WaitingForInput";
    case Moment::blockedByTheCaller:
        return "BlockedByTheCaller";
    case Moment::waitingToOpenTheInput:
        return "WaitingToOpenTheInput";
    }
    return "?";
}

void PrintTo(Moment m, std::ostream *os)
{
    *os << nameOf(m);
}

class TerminationSignal : public ::testing::TestWithParam<std::tuple<int, Moment>> {};

// The signal ends the run at once, and by that signal, with the lines so
// far kept; a FIFO input paces the run.
TEST_P(TerminationSignal, WhileTheRunWaitsEndsItAtOnceByIt)
{
    const auto [sig, moment] = GetParam();
    harness::Sandbox box;
    box.write("solutions.txt", stale);
    ASSERT_EQ(mkfifo(box.path("user_contacts.txt").c_str(), 0600), 0);
    harness::Launch how;
    if (moment == Moment::blockedByTheCaller) {
        how.blocked = {sig}; // as a caller leaves it that blocked it in a thread
    }
    // Not a FifoRun: one moment is before any writer comes.
    harness::Process run(box, how);
    std::unique_ptr<harness::Feed> feed;
    std::string kept = stale; // no writer: the output is not opened yet
    if (moment == Moment::waitingToOpenTheInput) {
        ASSERT_TRUE(harness::waitUntil([&] { return run.asleep(); }));
    } else {
        feed = std::make_unique<harness::Feed>(box);
        ASSERT_TRUE(feed->ok());
        ASSERT_TRUE(feed->sendThrough("1 2 3\n4"));
        ASSERT_TRUE(harness::waitUntil([&] { return box.holds("solutions.txt", one23); }));
        kept = one23;
    }
    run.kill(sig);
    ASSERT_TRUE(run.endsWithin(std::chrono::seconds(10))) << "the run still waits";
    const harness::Result r = run.wait();
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.out, harness::banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.read("solutions.txt"), kept);
}

INSTANTIATE_TEST_SUITE_P(Each, TerminationSignal,
                         ::testing::Combine(::testing::ValuesIn(systemSignals().held),
                                            ::testing::Values(Moment::waitingForInput,
                                                              Moment::blockedByTheCaller,
                                                              Moment::waitingToOpenTheInput)),
                         [](const auto &info) {
                             return nameOf(std::get<0>(info.param)) + "_" +
                                    nameOf(std::get<1>(info.param));
                         });

class IgnoredSignal : public ::testing::TestWithParam<int> {};

TEST_P(IgnoredSignal, StaysIgnored)
{
    harness::Sandbox box;
    harness::Launch how;
    how.ignored = {GetParam()};
    harness::FifoRun fed(box, how);
    ASSERT_TRUE(fed.feed.ok());
    ASSERT_TRUE(fed.feed.sendThrough("1 2 3\n4"));
    ASSERT_TRUE(harness::waitUntil([&] { return box.holds("solutions.txt", one23); }));
    fed.run.kill(GetParam()); // an ignored signal is dropped as it is sent
    ASSERT_TRUE(fed.feed.send(" 5 6\n"));
    fed.feed.close();
    EXPECT_EQ(fed.run.wait(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), harness::oneToSix);
}

INSTANTIATE_TEST_SUITE_P(Each, IgnoredSignal, ::testing::ValuesIn(systemSignals().held), paramName);

// A FIFO solutions.txt whose reader does not read holds the run inside the
// write of a line, where a signal must wait; regular files finish a write
// too fast to catch it there.
class HeldLine : public ::testing::Test {
  protected:
    // Starts a run on far more than a pipe holds, and waits until the write
    // of a line holds it. The pipe then holds the whole lines before it
    // (each write of a line is under PIPE_BUF, so the pipe takes it whole or
    // not at all); heldLine_ is the end of the line in hand.
    void start(const harness::Launch &how = {})
    {
        box_.write("user_contacts.txt", sample_.input);
        ASSERT_EQ(mkfifo(box_.path("solutions.txt").c_str(), 0600), 0);
        run_ = std::make_unique<harness::Process>(box_, how);
        reader_ = harness::openReader(box_.path("solutions.txt"));
        ASSERT_GE(reader_, 0);
        ASSERT_TRUE(run_->blocksWriting(reader_)) << "the run never blocked writing";
        int inPipe = 0;
        ASSERT_EQ(ioctl(reader_, FIONREAD, &inPipe), 0);
        ASSERT_GT(inPipe, 0);
        ASSERT_EQ(sample_.output[static_cast<std::size_t>(inPipe) - 1], '\n')
            << "the pipe holds part of a line";
        heldLine_ = sample_.output.find('\n', static_cast<std::size_t>(inPipe)) + 1;
    }

    // What the reader must get once a signal waited for the line in hand:
    // every line before it, and that line, whole, and not one more.
    void expectTheLineInHandAndNoMore(const std::string &got) const
    {
        EXPECT_TRUE(harness::sameBytes(got, sample_.output.substr(0, heldLine_)));
    }

    // Sends sig, which must wait for the line: the run is still there later.
    void expectHeld(int sig)
    {
        run_->kill(sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(run_->running()) << "the signal did not wait for the line";
    }

    // Sends sig, which must end the run at once, by sig.
    void expectAtOnce(int sig)
    {
        run_->kill(sig);
        ASSERT_TRUE(run_->endsWithin(std::chrono::seconds(10))) << "the signal waited";
        EXPECT_EQ(run_->wait().signal, sig);
    }

    // Lets the line finish, and then the run end; what the reader got.
    std::string drain() const { return harness::readToEnd(reader_); }

    void closeReader()
    {
        if (reader_ >= 0) {
            close(reader_);
            reader_ = -1;
        }
    }
    void TearDown() override { closeReader(); }

    harness::Sandbox box_;
    const harness::Sample sample_ = harness::records(200000);
    std::unique_ptr<harness::Process> run_;
    int reader_ = -1;
    std::size_t heldLine_ = 0;
};

// A reader of a FIFO never sees a torn line, since each line is one write
// under PIPE_BUF: what this guards is that the line in hand reaches the
// reader, and that the signal then ends the run before one more goes out.
class HeldSignal : public HeldLine, public ::testing::WithParamInterface<int> {};

TEST_P(HeldSignal, EndsTheRunOnceTheLineIsWhole)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectHeld(GetParam()));
    const std::string got = drain();
    EXPECT_EQ(run_->wait(), harness::killedBy(GetParam()));
    expectTheLineInHandAndNoMore(got);
}

INSTANTIATE_TEST_SUITE_P(Each, HeldSignal, ::testing::ValuesIn(systemSignals().held), paramName);

// The fault signals and those no program can catch end the run even while
// a line is in hand. The sanitizers' own handlers for faults are turned
// off, so that a fault signal acts as it does on a plain build.
class AtOnceSignal : public HeldLine, public ::testing::WithParamInterface<int> {};

TEST_P(AtOnceSignal, EndsTheRunEvenWhileALineIsInHand)
{
    const std::string noHandlers = harness::asanOptionsAssignment(
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
    ASSERT_NO_FATAL_FAILURE(start({{"env", noHandlers, harness::binary()}}));
    expectAtOnce(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Each, AtOnceSignal, ::testing::ValuesIn(systemSignals().atOnce),
                         paramName);

// A second signal while one is held, the same again (a user's Ctrl-C,
// Ctrl-C) or another, does not wait: a stalled reader cannot hold the run.
enum class Second { same, other };

void PrintTo(Second s, std::ostream *os)
{
    *os << (s == Second::same ? "the same signal" : "another signal");
}

class SecondSignal : public HeldLine,
                     public ::testing::WithParamInterface<std::tuple<int, Second>> {};

TEST_P(SecondSignal, DoesNotWait)
{
    const auto [sig, second] = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectHeld(sig));
    expectAtOnce(second == Second::same ? sig : sig == SIGINT ? SIGTERM : SIGINT);
}

INSTANTIATE_TEST_SUITE_P(Some, SecondSignal,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP,
                                                              SIGRTMIN + 1),
                                            ::testing::Values(Second::same, Second::other)),
                         [](const auto &info) {
                             return nameOf(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Second::same ? "_Same" : "_Other");
                         });

// The line fails; the failure is reported and the file cut back as ever,
// and then the signal that waited ends the run.
class HeldThenReaderGoes : public HeldLine, public ::testing::WithParamInterface<int> {};

TEST_P(HeldThenReaderGoes, TheFailureIsReportedThenTheSignalEndsTheRun)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectHeld(GetParam()));
    closeReader();
    const harness::Result r = run_->wait();
    EXPECT_EQ(r.signal, GetParam());
    EXPECT_EQ(r.out, harness::banner);
    EXPECT_EQ(r.err, "quillmoth: solutions.txt: cannot write: Broken pipe\n");
}

INSTANTIATE_TEST_SUITE_P(Some, HeldThenReaderGoes,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGXCPU, SIGRTMIN + 1),
                         paramName);

// A build of main.cpp that sees only the signal names POSIX requires must
// still hold those; every other one then ends it at once.
class PosixOnlyBuild : public HeldLine, public ::testing::WithParamInterface<int> {};

TEST_P(PosixOnlyBuild, HoldsJustThePosixSignals)
{
    const int posix[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({{QUILLMOTH_POSIX_BIN}}));
    if (std::find(std::begin(posix), std::end(posix), sig) == std::end(posix)) {
        expectAtOnce(sig);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(expectHeld(sig));
    const std::string got = drain();
    EXPECT_EQ(run_->wait().signal, sig);
    expectTheLineInHandAndNoMore(got);
}

INSTANTIATE_TEST_SUITE_P(Each, PosixOnlyBuild, ::testing::ValuesIn(systemSignals().held),
                         paramName);

// Standard error as a pipe filled to its capacity with whole pages, so
// that a message written there waits until the test reads.
struct FullPipe {
    int read = -1;
    int write = -1;
    std::string filler; // what the pipe holds
    FullPipe()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        read = fds[0];
        write = fds[1];
        fcntl(write, F_SETFL, O_NONBLOCK);
        const std::string page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 'x');
        while (::write(write, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
            filler += page;
        }
        fcntl(write, F_SETFL, 0);
    }
    ~FullPipe()
    {
        closeWrite();
        if (read >= 0) {
            close(read);
        }
    }
    FullPipe(const FullPipe &) = delete;
    FullPipe &operator=(const FullPipe &) = delete;
    void closeWrite()
    {
        if (write >= 0) {
            close(write);
            write = -1;
        }
    }
};

// A failed line's message is part of the line in hand: a signal that comes
// while it is written must wait for it, and the write go on after the
// signal, so that the message arrives whole. The run's standard error is a
// full pipe, where its first message waits until the test reads.
class HeldMessage : public ::testing::Test {
  protected:
    // Starts a run as how says, and sends SIGTERM (to the program strace
    // started, when traced) once the first message waits: the signal must
    // wait with it.
    void startAndSignal(harness::Launch how = {}, bool traced = false)
    {
        ASSERT_FALSE(err_.filler.empty());
        how.stderrFd = err_.write;
        run_ = std::make_unique<harness::Process>(box_, how);
        err_.closeWrite();
        signalled_ = traced ? run_->child() : run_->pid();
        ASSERT_GT(signalled_, 0);
        ASSERT_TRUE(harness::stoppedIn(signalled_, harness::writeCall.number, 2, [] {
            return true;
        })) << "the message never waited";
        ASSERT_EQ(kill(signalled_, SIGTERM), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(run_->running()) << "the signal did not wait for the message";
    }

    // What the run writes to standard error, read to its end, which lets
    // the run go on.
    std::string messages() const
    {
        const std::string got = harness::readToEnd(err_.read);
        EXPECT_EQ(got.compare(0, err_.filler.size(), err_.filler), 0) << "the filler is not whole";
        return got.substr(std::min(got.size(), err_.filler.size()));
    }

    harness::Sandbox box_;
    FullPipe err_;
    std::unique_ptr<harness::Process> run_;
    pid_t signalled_ = -1;
};

// With solutions.txt on a full disk, the message of its failure waits.
TEST_F(HeldMessage, ASignalWaitsForTheFailuresMessage)
{
    box_.write("user_contacts.txt", "1 2 3\n");
    ASSERT_EQ(symlink("/dev/full", box_.path("solutions.txt").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(startAndSignal());
    const std::string got = messages();
    EXPECT_EQ(run_->wait().signal, SIGTERM);
    EXPECT_EQ(got, "quillmoth: solutions.txt: cannot write: No space left on device\n");
}

// Where the stream's descriptor cannot be replaced after the failed write,
// the run ends without closing the stream, and a signal held for the line
// still ends it, by that signal, once the messages are out. strace makes
// the replacement fail.
TEST_F(HeldMessage, EndsTheRunAfterAFailedReplacement)
{
    NEEDS_STRACE();
    harness::Launch how{harness::underStrace(box_.path("user_contacts.txt"), "dup2:error=EBUSY")};
    const harness::CutByALimit cut = harness::cutByALimit(box_, how);
    ASSERT_NO_FATAL_FAILURE(startAndSignal(how, true));
    const std::string got = messages();
    EXPECT_EQ(run_->wait(), harness::killedBy(SIGTERM));
    EXPECT_EQ(got, "quillmoth: solutions.txt: cannot write: File too large\n"
                   "quillmoth: solutions.txt: cannot replace its descriptor after the failed "
                   "write: Device or resource busy\n");
    EXPECT_TRUE(harness::sameBytes(box_.read("solutions.txt"), cut.fits));
}

// While the message of a failed line waits, a second signal, the same
// again or another, ends the run at once, as any second one does. The
// file-size limit cuts the failed line part-way, and that part must be gone
// by then: the file is cut back before the failure is reported.
class SecondSignalWhileReporting : public HeldMessage,
                                   public ::testing::WithParamInterface<Second> {};

TEST_P(SecondSignalWhileReporting, LeavesOnlyWholeLines)
{
    harness::Launch how;
    const harness::CutByALimit cut = harness::cutByALimit(box_, how);
    ASSERT_NO_FATAL_FAILURE(startAndSignal(how));
    const int second = GetParam() == Second::same ? SIGTERM : SIGINT;
    run_->kill(second);
    ASSERT_TRUE(run_->endsWithin(std::chrono::seconds(10))) << "the second signal waited";
    EXPECT_EQ(run_->wait().signal, second);
    EXPECT_TRUE(harness::sameBytes(box_.read("solutions.txt"), cut.fits));
}

INSTANTIATE_TEST_SUITE_P(Table, SecondSignalWhileReporting,
                         ::testing::Values(Second::same, Second::other), [](const auto &info) {
                             return std::string(info.param == Second::same ? "Same" : "Other");
                         });

struct Kill {
    int signal;
    harness::Ending ending;
};

void PrintTo(const Kill &k, std::ostream *os)
{
    *os << nameOf(k.signal);
}

class KilledMidRun : public ::testing::TestWithParam<Kill> {};

// A run killed part-way at full speed, on a regular file, leaves a start
// of the right output: lines in order, none lost, repeated or changed, and
// for SIGTERM no message and no line cut short. A line is whole here
// because it reaches the file in one write, which no signal cuts short on
// a regular file, whether the signal waits for the line or not: so this
// shows nothing of the wait, which shows only where a write can be held
// up, as in the HeldSignal tests above, every time.
TEST_P(KilledMidRun, LeavesAStartOfTheRightOutput)
{
    constexpr long records = 2'000'000;
    constexpr int kills = 4;
    const Kill how = GetParam();
    const harness::Sample sample = harness::records(records);
    harness::Sandbox box;
    box.write("user_contacts.txt", sample.input);

    // A full run first shows the output is right and how large it gets.
    const harness::Result full = box.run();
    ASSERT_EQ(full.status, 0);
    ASSERT_TRUE(harness::sameBytes(box.read("solutions.txt"), sample.output));

    // Each kill falls once the output has passed a random share of its full
    // size, so it lands mid-run however fast or loaded the machine is.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> share(0.05, 0.8);
    const auto fullSize = static_cast<double>(sample.output.size());
    for (int k = 0; k < kills; ++k) {
        const auto mark = static_cast<off_t>(fullSize * share(rng));
        ASSERT_EQ(unlink(box.path("solutions.txt").c_str()), 0); // no old output to mistake
        harness::Process run(box);
        struct stat st {};
        harness::waitUntil([&] {
            return !run.running() ||
                   (stat(box.path("solutions.txt").c_str(), &st) == 0 && st.st_size >= mark);
        });
        run.kill(how.signal);
        const harness::Result r = run.wait();
        ASSERT_EQ(r.signal, how.signal) << "the run ended before the kill at " << mark << " bytes";
        EXPECT_EQ(r.err, "");

        const std::string got = box.read("solutions.txt");
        SCOPED_TRACE("killed past " + std::to_string(mark) + " bytes, " +
                     std::to_string(got.size()) + " bytes written");
        harness::expectLinePrefix(got, sample.output, 1, records - 1, how.ending);
    }
}

INSTANTIATE_TEST_SUITE_P(BySignal, KilledMidRun,
                         ::testing::Values(Kill{SIGKILL, harness::Ending::mayBeCutShort},
                                           Kill{SIGTERM, harness::Ending::whole}),
                         [](const auto &info) { return nameOf(info.param.signal); });

// Each call that sets up the signals is checked. strace makes one of them
// fail, found by what it asks in a first, traced run, since the runtime of
// a build may make calls of its own before main. A call the run cannot do
// without stops it before any file; a handler that cannot be put in leaves
// that signal as the caller left it: here blocked, so that it cannot end
// the run part-way through a line.
struct SetupFault : harness::Row {
    const char *call; // the system call that fails
    const char *asks; // how strace shows the arguments of the one that fails
    std::vector<int> ignored;
    std::vector<int> blocked;
    const char *message; // what the run says, when it stops
    bool bannerFirst;
};

const SetupFault setupFaults[] = {
    {{"IgnoringSIGPIPE"},
     "rt_sigaction",
     "SIGPIPE, {sa_handler=SIG_IGN",
     {},
     {},
     "quillmoth: cannot ignore SIGPIPE and SIGXFSZ: Invalid argument\n",
     false},
    {{"IgnoringSIGXFSZ"},
     "rt_sigaction",
     "SIGXFSZ, {sa_handler=SIG_IGN",
     {},
     {},
     "quillmoth: cannot ignore SIGPIPE and SIGXFSZ: Invalid argument\n",
     false},
    {{"BlockingEverySignal"},
     "rt_sigprocmask",
     "SIG_BLOCK, ~[",
     {},
     {},
     "quillmoth: cannot block signals: Invalid argument\n",
     true},
    {{"KeepingAnIgnoredSignalIgnored"},
     "rt_sigaction",
     "SIGHUP, {sa_handler=SIG_IGN",
     {SIGHUP},
     {},
     "quillmoth: cannot leave a signal ignored as the caller left it: Invalid argument\n",
     true},
    {{"UnblockingTheHeldSignals"},
     "rt_sigprocmask",
     "SIG_SETMASK, ",
     {},
     {},
     "quillmoth: cannot unblock signals: Invalid argument\n",
     true},
    {{"PuttingInAHandler"},
     "rt_sigaction",
     "SIGUSR1, {sa_handler=0x",
     {},
     {SIGUSR1},
     nullptr,
     true},
};

// The 1-based count, among the calls to call that a run as how makes, of the
// first whose arguments start with asks; 0 when none does.
int whichCall(const harness::Sandbox &box, harness::Launch how, const std::string &call,
              const std::string &asks)
{
    const std::string log = box.outside("calls");
    how.argv = harness::underStrace({"-o", log, "-e", "trace=" + call});
    box.run(how);
    std::istringstream lines(harness::readFile(log));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(call + "(", 0) == 0) {
            ++n;
            if (line.compare(call.size() + 1, asks.size(), asks) == 0) {
                return n;
            }
        }
    }
    return 0;
}

class SignalSetup : public ::testing::TestWithParam<SetupFault> {};

TEST_P(SignalSetup, ACallThatFailsIsNotTakenForDone)
{
    NEEDS_STRACE();
    const SetupFault &f = GetParam();
    harness::Sandbox box;
    box.write("solutions.txt", stale);
    harness::Launch how;
    how.ignored = f.ignored;
    how.blocked = f.blocked;
    box.write("user_contacts.txt", "1 2 3\n");
    const int n = whichCall(box, how, f.call, f.asks);
    ASSERT_GT(n, 0) << "no call " << f.call << "(" << f.asks << "...)";
    box.write("solutions.txt", stale);
    const std::string inject =
        "inject=" + std::string(f.call) + ":error=EINVAL:when=" + std::to_string(n);
    if (f.message != nullptr) {
        how.argv = harness::underStrace({"-o", "/dev/null", "-e", inject});
        EXPECT_EQ(box.run(how),
                  harness::exited(1, f.message, f.bannerFirst ? harness::banner : ""));
        EXPECT_EQ(box.read("solutions.txt"), stale);
        return;
    }
    // The signal stays blocked: sent while the run waits for input, it is
    // still pending when the run ends, as it would have without the run.
    ASSERT_EQ(unlink(box.path("user_contacts.txt").c_str()), 0);
    how.argv = harness::underStrace({"-o", "/dev/null", "-e", inject});
    harness::FifoRun fed(box, how);
    ASSERT_TRUE(fed.feed.ok());
    ASSERT_TRUE(fed.feed.sendThrough("1 2 3\n4"));
    ASSERT_TRUE(harness::waitUntil([&] { return box.holds("solutions.txt", one23); }));
    const pid_t traced = fed.run.child();
    ASSERT_GT(traced, 0);
    ASSERT_EQ(kill(traced, SIGUSR1), 0);
    ASSERT_TRUE(fed.feed.send(" 5 6\n"));
    fed.feed.close();
    EXPECT_EQ(fed.run.wait(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), harness::oneToSix);
}

INSTANTIATE_TEST_SUITE_P(Strace, SignalSetup, ::testing::ValuesIn(setupFaults), harness::byName);

} // namespace
