// Black-box harness: each test runs the built quillmoth in a fresh
// temporary directory, as a user would from a shell.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// With QUILLMOTH_NO_SKIP=1 in the environment (as .ci/run sets it), or a
// build configured with -DQUILLMOTH_NO_SKIP=ON, a test that cannot run here
// fails and says why: a skip there would pass for a check that never ran.
// Elsewhere the test is skipped, and its reason is also kept for the
// summary that ctest prints after the run.
bool mustRun();
void noteSkip(const std::string &why);
#define CANNOT_RUN_HERE(why)                                                                       \
    do {                                                                                           \
        if (harness::mustRun()) {                                                                  \
            GTEST_FAIL() << (why) << " (QUILLMOTH_NO_SKIP is set: every test must run)";           \
        }                                                                                          \
        harness::noteSkip(why);                                                                    \
        GTEST_SKIP() << (why);                                                                     \
    } while (false)

// What a test needs beyond the build. Each need is also a CTest label that
// tests/CMakeLists.txt gives the tests that have it, so that a packager can
// leave them out; under ctest a test that states a need its label does not
// show fails, so that the labels stay true.
void expectLabel(const char *label);
#define NEEDS_STRACE()                                                                             \
    do {                                                                                           \
        harness::expectLabel("strace");                                                            \
        std::string whyNot;                                                                        \
        if (!harness::straceUsable(whyNot)) {                                                      \
            CANNOT_RUN_HERE(whyNot);                                                               \
        }                                                                                          \
    } while (false)
#define NEEDS_ROOT(forWhat)                                                                        \
    do {                                                                                           \
        harness::expectLabel("root");                                                              \
        if (geteuid() != 0) {                                                                      \
            CANNOT_RUN_HERE(std::string(forWhat) + " needs root");                                 \
        }                                                                                          \
    } while (false)
#define NEEDS_NAMESPACES()                                                                         \
    do {                                                                                           \
        harness::expectLabel("namespaces");                                                        \
        NEEDS_ROOT("a mount namespace");                                                           \
    } while (false)

// Path of the quillmoth binary under test.
std::string binary();

// The build's C++ library is LLVM's libc++, whose file streams do less than
// the GNU library's; the manual says what such a build does instead.
constexpr bool libcxx = QUILLMOTH_USES_LIBCXX != 0;

// The one line standard output holds on every run that transcribes (an
// option's answer replaces it).
inline const std::string banner = "Quillmoth Problem - Start\n";
// The lines of the records 1 2 3 and 1 2 3 4 5 6, and what an earlier run
// left.
inline const std::string one23 = "{ 1 , 2 , 3 },  \n";
inline const std::string oneToSix = one23 + "{ 4 , 5 , 6 },  \n";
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
    std::string err;
    std::string out;
};
bool operator==(const Result &a, const Result &b);
void PrintTo(const Result &r, std::ostream *os);
// A run that exited with status, having printed err and out (the banner,
// unless said otherwise).
Result exited(int status, std::string err = "", std::string out = banner);
// A run that sig ended, having printed err and out.
Result killedBy(int sig, std::string err = "", std::string out = banner);

// A descriptor the caller hands the run: path opened with flags on fd.
struct Inherited {
    int fd;
    std::string path;
    int flags;
};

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
    int stdoutFd = -1;             // the same, by a descriptor
    std::string stdinPath;         // replaces /dev/null as standard input
    int stderrFd = -1;             // replaces the captured standard error
    std::vector<int> closed;       // standard descriptors closed at the start
    std::vector<Inherited> inherited;
    std::vector<int> ignored;     // signals the caller leaves ignored
    std::vector<int> blocked;     // signals the caller leaves blocked
    long long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes, when not negative
    int umask = -1;               // the run's umask, when not negative
    bool noDevNull = false;       // an empty /dev, as in a bare container (root only)
    std::string fifoInDev;        // a FIFO made at this path in that empty /dev
    bool unprivileged = false;    // when root, run as the user nobody
    // Standard output and error are pipes, not files, read once the run
    // ends: for runs that write less than a pipe holds.
    bool onPipes = false;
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

    // The binary a run in work() starts: the copy giveTo() made, if any.
    std::string program() const;

    // Runs in work() and waits for the run to end.
    Result run(const Launch &how = {}) const;

  private:
    friend class Process;
    std::string root_;
    std::string work_;
    std::string ownBinary_; // the copy giveTo() made, if any
};

// Makes how run as the user nobody when the suite runs as root (root reads
// and writes whatever the permissions say), handing box to it first; false,
// with why, when that cannot be done here.
bool asNobody(Sandbox &box, Launch &how, std::string &why);
#define RUN_AS_NOBODY(box, how)                                                                    \
    do {                                                                                           \
        std::string whyNot;                                                                        \
        if (!harness::asNobody(box, how, whyNot)) {                                                \
            CANNOT_RUN_HERE(whyNot);                                                               \
        }                                                                                          \
    } while (false)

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
    // is killed and the test fails. The notes strace adds to standard error
    // are left out.
    Result wait();

  private:
    const Sandbox &box_;
    bool capturedOut_;
    bool capturedErr_;
    bool underStrace_;
    int outPipe_ = -1; // the reading ends, when on pipes
    int errPipe_ = -1;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    int rawStatus_ = 0;
    bool reap(int options);
    std::chrono::steady_clock::time_point started_;
};

// A 64 KiB tmpfs mounted at dir for as long as it lives, for a file
// system that fills up (root only); mounted() says whether it is, and
// why() the reason when not.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string &dir);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }

  private:
    std::string dir_;
    std::string why_;
    bool mounted_ = false;
};
// Declares name, a small file system mounted at dir, or goes no further.
// name is the variable declared, and cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define MOUNT_SMALL_FILE_SYSTEM(name, dir)                                                         \
    NEEDS_ROOT("mounting a small file system");                                                    \
    const harness::SmallFileSystem name(dir);                                                      \
    if (!name.mounted()) {                                                                         \
        CANNOT_RUN_HERE(name.why());                                                               \
    }
// NOLINTEND(bugprone-macro-parentheses)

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
    // How many of the bytes sent the run has not read yet.
    int unread() const;
    // Sends bytes, then white space enough that a stream reading its input
    // in whole blocks (libc++'s reads 4 KiB) hands them on: for the tests
    // that are not about how soon a line goes out.
    bool sendThrough(const std::string &bytes) const;
    void close();

  private:
    int fd_;
};

// A run whose user_contacts.txt is a FIFO that the test writes, as a
// process would: the FIFO is made, the run started as how says, and the
// writing end opened once the run has opened the other.
class FifoRun {
  public:
    explicit FifoRun(const Sandbox &box, const Launch &how = {});
    FifoRun(const FifoRun &) = delete;
    FifoRun &operator=(const FifoRun &) = delete;

    Process run;
    Feed feed;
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

// The set-up of a run whose write a file-size limit cuts part-way: 200
// records in box's user_contacts.txt, and on how a limit of 1000 bytes,
// which falls inside a line.
struct CutByALimit {
    static constexpr std::size_t limit = 1000;
    Sample sample;
    std::string fits; // the whole lines within the limit: what the file must keep
};
CutByALimit cutByALimit(const Sandbox &box, Launch &how);

// got is want, byte for byte. Outputs may run to megabytes, so a failure
// says where they first differ, with a few bytes around it, not how.
::testing::AssertionResult sameBytes(const std::string &got, const std::string &want);

// got is the start of the right output, holding between minLines and
// maxLines whole lines. Unless a cut-short last line is allowed (as after
// SIGKILL, which no program can finish a write under), it ends at a line end.
enum class Ending { whole, mayBeCutShort };
void expectLinePrefix(const std::string &got, const std::string &full, std::size_t minLines,
                      std::size_t maxLines, Ending ending = Ending::whole);

// A system call of the program's, by the number /proc shows while the run is
// in it and by the name strace gives it: the program's architecture's, which
// in a 32-bit build are not the suite's own.
struct Call {
    long number;
    const char *name;
};
extern const Call writeCall;
extern const Call openatCall;
extern const Call ftruncateCall;

// Whether process pid comes, within 20 s, to be in the system call number
// sysno (on descriptor fd, when not negative) at the moment that moment()
// recognises: what the test sees of the call's effects, since strace stops
// the process briefly at every call it traces, not only at the one it
// holds. A call that strace makes fail shows as number -1.
bool stoppedIn(pid_t pid, long sysno, int fd, const std::function<bool()> &moment);

// The descriptor by which process pid has the file at path open, or -1.
// /proc shows each descriptor's file by the path it has now, not by the
// name it was opened by.
int descriptorOf(pid_t pid, const std::string &path);

// Whether process pid has the file now at path open.
inline bool holdsOpen(pid_t pid, const std::string &path)
{
    return descriptorOf(pid, path) >= 0;
}

// All that fd gives until its end, read within limit; past it the test
// fails, with what came so far.
std::string readToEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The ASAN_OPTIONS=... assignment for env: the suite's own options, and then
// more.
std::string asanOptionsAssignment(const std::string &more);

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
// relative path; every line of quillmoth's own starts with "quillmoth: ".
std::string withoutStraceNotes(const std::string &err);

// The calls of one run that strace logged (its -o), one a line (its notes of
// signals and of the end left out), so that a
// test finds a call by what it acts on (its name, its arguments, the calls
// around it) rather than by how many calls came before it, which is the
// program's own business.
class CallLog {
  public:
    explicit CallLog(const std::string &text);
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    const std::vector<std::string> &lines() const { return lines_; }
    // The call's name: strace's, up to the parenthesis.
    static std::string nameOf(const std::string &line);
    // The first line from from on whose call's name starts with name and
    // whose text holds holds; none if there is none.
    std::size_t first(const std::string &name, const std::string &holds = "",
                      std::size_t from = 0) const;
    // The last such line before before; none if there is none.
    std::size_t last(const std::string &name, const std::string &holds, std::size_t before) const;
    // Which of the calls of its own name the line at index is, 1 for the
    // first: what strace's when= counts.
    int ordinal(std::size_t index) const;
    // The inject= expression (without inject=) that acts on that call alone
    // (or on it and every later one of its name, when onward is set).
    std::string at(std::size_t index, const std::string &action, bool onward = false) const;

  private:
    std::vector<std::string> lines_;
};

// The calls that strace logs of a run in box as how says, under strace with
// options (such as -P, -e trace=), for a test to find the one it means.
CallLog tracedCalls(const Sandbox &box, const std::vector<std::string> &options, Launch how = {});

// True when strace can trace and inject faults here; otherwise why not.
bool straceUsable(std::string &why);

} // namespace harness
