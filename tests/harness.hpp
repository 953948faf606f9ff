// Black-box harness: each test runs the built quillmoth in a fresh
// temporary directory, as a user would from a shell.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// Under CI (CI=true) a test that cannot run here fails and says why; a skip
// there would pass for a check that never ran. Elsewhere the test is
// skipped, and its reason is also kept for the summary that ctest prints
// after the run.
bool mustRun();
void noteSkip(const std::string &why);
#define CANNOT_RUN_HERE(why)                                                                       \
    do {                                                                                           \
        if (harness::mustRun()) {                                                                  \
            GTEST_FAIL() << (why) << " (under CI every test must run)";                            \
        }                                                                                          \
        harness::noteSkip(why);                                                                    \
        GTEST_SKIP() << (why);                                                                     \
    } while (false)

// A test that needs strace, able to trace, goes no further without it.
#define NEEDS_STRACE()                                                                             \
    do {                                                                                           \
        std::string whyNot;                                                                        \
        if (!harness::straceUsable(whyNot)) {                                                      \
            CANNOT_RUN_HERE(whyNot);                                                               \
        }                                                                                          \
    } while (false)

// Path of the quillmoth binary under test.
std::string binary();

// The build's C++ library is LLVM's libc++, whose file streams do less than
// the GNU library's; the manual says what such a build does instead.
constexpr bool libcxx = QUILLMOTH_USES_LIBCXX != 0;

// The one line standard output must hold on every run.
inline const std::string banner = "Quillmoth Problem - Start\n";
// The line of the record 1 2 3, and what an earlier run left.
inline const std::string one23 = "{ 1 , 2 , 3 },  \n";
inline const std::string stale = "stale result of an earlier run\n";

// A row of a table of cases, named for the test it makes: tables derive
// from it, and INSTANTIATE_TEST_SUITE_P takes byName.
struct Row {
    const char *name;
};
std::ostream &operator<<(std::ostream &os, const Row &row);
inline const auto byName = [](const auto &info) { return std::string(info.param.name); };

// How a run ended and what it printed. Tests compare a whole Result with
// the one expected, so that a failure shows all of both.
struct Result {
    int status = -1; // exit status, or -1 when a signal ended it
    int signal = 0;  // the signal that ended it, if any
    std::string out;
    std::string err;
};
bool operator==(const Result &a, const Result &b);
void PrintTo(const Result &r, std::ostream *os);
// A run that exited with status, having printed out (the banner, unless
// said otherwise) and err.
Result exited(int status, std::string err = "", std::string out = banner);
// A run that sig ended, having printed out and err.
Result killedBy(int sig, std::string err = "", std::string out = banner);

// How a run is started, beyond the defaults: the binary alone, standard
// input /dev/null, standard output and error captured, signals at their
// defaults and unblocked, and no other descriptor open.
struct Launch {
    Launch() = default;
    // A command other than the binary alone, and where its output goes.
    Launch(std::vector<std::string> command, std::string stdoutTo = {})
        : argv(std::move(command)), stdoutPath(std::move(stdoutTo))
    {
    }

    std::vector<std::string> argv;
    std::string stdoutPath;        // replaces the captured standard output
    bool stdoutBrokenPipe = false; // a pipe whose reader has gone
    int stderrFd = -1;             // replaces the captured standard error
    std::vector<int> closed;       // standard descriptors closed at the start
    std::vector<int> ignored;      // signals the caller leaves ignored
    std::vector<int> blocked;      // signals the caller leaves blocked
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, when not negative
    int umask = -1;                // the run's umask, when not negative
    bool noDevNull = false;        // an empty /dev, as in a bare container (root only)
    bool unprivileged = false;     // when root, run as the user nobody
};

// The user an unprivileged run takes.
struct Account {
    unsigned uid;
    unsigned gid;
};
Account nobody();

// A run's limit: past it the harness kills the run and fails the test.
constexpr std::chrono::seconds deadline{60};

// Polls done until it holds or limit has passed; says whether it held.
bool waitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// A private directory, removed with everything in it at the end of the test.
// Runs happen in work(); captured streams live beside it, out of sight.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &work() const { return work_; }
    std::string path(const std::string &name) const { return work_ + "/" + name; }
    // A path in the sandbox but outside work(), for what the run must not
    // see or what must outlive work().
    std::string outside(const std::string &name) const { return root_ + "/" + name; }

    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // name exists and holds exactly bytes.
    bool holds(const std::string &name, const std::string &bytes) const;
    // The names in work(), sorted.
    std::vector<std::string> names() const;

    // Hands work() and all in it to user, with a copy of the binary that the
    // user can reach wherever the checkout lives, for a run that drops to it.
    // False, with why, when the user still cannot reach them.
    bool giveTo(Account user, std::string &why);

    // Runs in work() and waits for the run to end.
    Result run(const Launch &how = {}) const;

  private:
    friend class Process;
    std::string root_;
    std::string work_;
    std::string ownBinary_; // the copy giveTo() made, if any
};

// A run that goes on while the test watches it.
class Process {
  public:
    explicit Process(const Sandbox &box, const Launch &how = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool running();
    pid_t pid() const { return pid_; }
    void kill(int sig) const;
    // Whether the run ends within limit.
    bool endsWithin(std::chrono::milliseconds limit);
    // Whether the run sleeps in the kernel, as it does waiting for a file.
    bool asleep() const;
    // Whether the run comes to sleep, within limit, in a write to the pipe
    // or FIFO whose reading end is reader, because the pipe is full.
    bool blocksWriting(int reader,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The child of the run that runs program (the binary, unless said
    // otherwise), as strace starts the program it traces; -1 if none comes
    // in 20 s.
    pid_t child(const std::string &program = binary()) const;
    // Waits for the end, at most until the deadline; a run that outlives it
    // is killed and the test fails.
    Result wait();

  private:
    const Sandbox &box_;
    bool capturedOut_;
    bool capturedErr_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    int rawStatus_ = 0;
    std::chrono::steady_clock::time_point started_;
};

// A 64 KiB tmpfs mounted at dir for as long as it lives, for a file
// system that fills up (root only); mounted() says whether it is, and why
// holds the reason when not.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string &dir, std::string &why);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};

// The writing end of a FIFO user_contacts.txt, opened once the run has
// opened the other end.
class Feed {
  public:
    explicit Feed(const Sandbox &box);
    ~Feed();
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string &bytes) const;
    // Sends bytes, then white space enough that a stream reading its input
    // in whole blocks (libc++'s reads 4 KiB) hands them on: for the tests
    // that are not about how soon a line goes out.
    bool sendThrough(const std::string &bytes) const;
    void close();

  private:
    int fd_;
};

// The bytes of the file at path.
std::string readFile(const std::string &path);

// Opens the FIFO at path for reading and waits until its writer has sent
// something, within limit: a descriptor that then reads as usual, or -1.
// A plain open would wait for ever for a run that never opens the FIFO.
int openReader(const std::string &path, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A deterministic input of n records and the output it must give.
struct Sample {
    std::string input;
    std::string output;
};
Sample records(long n);
// The start of output that holds only whole lines and at most limit bytes:
// what a file-size limit of limit leaves of it.
std::string wholeLinesWithin(const std::string &output, std::size_t limit);

// got is want, byte for byte. Outputs may run to megabytes, so a failure
// says where they first differ, with a few bytes around it, not how.
::testing::AssertionResult sameBytes(const std::string &got, const std::string &want);

// got is the start of the right output, holding between minLines and
// maxLines whole lines. Unless a cut-short last line is allowed (as after
// SIGKILL, which no program can finish a write under), it ends at a line end.
enum class Ending { whole, mayBeCutShort };
void expectLinePrefix(const std::string &got, const std::string &full, std::size_t minLines,
                      std::size_t maxLines, Ending ending = Ending::whole);

// Whether process pid comes to be held, within 20 s, in the system call
// number sysno (on descriptor fd, when not negative), as strace holds a
// call it delays: seen there twice, 50 ms apart, since strace also stops
// the process briefly at every call it traces.
bool stoppedIn(pid_t pid, long sysno, int fd = -1);

// The descriptor by which process pid has the file at path open, or -1.
int descriptorOf(pid_t pid, const std::string &path);

// Whether process pid has the file at path open, by the name it opened.
inline bool holdsOpen(pid_t pid, const std::string &path)
{
    return descriptorOf(pid, path) >= 0;
}

// All that fd gives, read until its end.
std::string readToEnd(int fd);

// An ASAN_OPTIONS setting for a run: the suite's own, and then more.
std::string asanOptions(const std::string &more);

// A command that runs program (the binary, unless said otherwise) under
// strace, quiet, with options, and with LeakSanitizer off, which cannot
// work under ptrace.
std::vector<std::string> underStrace(const std::vector<std::string> &options,
                                     const std::vector<std::string> &program = {binary()});
// The same, with strace injecting inject (as its -e inject= takes it) into
// the system calls on path alone, and saying nothing of the calls.
std::vector<std::string> underStrace(const std::string &path, const std::string &inject,
                                     const std::vector<std::string> &program = {binary()});

// err without the lines strace adds to it, such as how it resolved a
// relative path.
std::string withoutStraceNotes(std::string err);

// True when strace can trace and inject faults here; otherwise why not.
bool straceUsable(std::string &why);

} // namespace harness
