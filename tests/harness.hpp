// Black-box harness: each test runs the built quillmoth in a fresh
// temporary directory, as a user would from a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qt {

// Under CI (CI=true) a test that cannot run here fails and says why; a skip
// there would pass for a check that never ran.
bool mustRun();
#define QT_CANNOT_RUN(why)                                                                         \
    do {                                                                                           \
        if (qt::mustRun()) {                                                                       \
            GTEST_FAIL() << (why) << " (under CI every test must run)";                            \
        }                                                                                          \
        GTEST_SKIP() << (why);                                                                     \
    } while (false)

// Path of the quillmoth binary under test.
std::string binary();

// The one line standard output must hold on every run.
inline const std::string banner = "Quillmoth Problem - Start\n";

// How a run ended and what it printed.
struct Result {
    int status = -1; // exit status, or -1 when a signal ended it
    int signal = 0;  // the signal that ended it, if any
    std::string out;
    std::string err;
};

// How a run is started, beyond the defaults: the binary alone, standard
// input /dev/null, standard output and error captured, signals at their
// defaults, and no other descriptor open.
struct Launch {
    std::vector<std::string> argv;
    std::string stdoutPath;        // replaces the captured standard output
    bool stdoutBrokenPipe = false; // a pipe whose reader has gone
    std::vector<int> closed;       // standard descriptors closed at the start
    std::vector<int> ignored;      // signals the caller leaves ignored
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, when not negative
    bool unprivileged = false;     // when root, run as the user nobody
};

// The user an unprivileged run takes; it must be able to use work().
struct Account {
    unsigned uid;
    unsigned gid;
};
Account nobody();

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

    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // Hands work() and all in it to user, for a run that drops to it.
    void giveTo(Account user) const;

    // Runs argv (the binary alone by default) in work() and waits for it.
    // stdoutPath, when given, replaces the captured standard output.
    Result run(std::vector<std::string> argv = {}, const std::string &stdoutPath = {}) const;
    Result run(const Launch &how) const;

  private:
    friend class Process;
    std::string root_;
    std::string work_;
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
    Result wait();

  private:
    const Sandbox &box_;
    bool captured_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int rawStatus_ = 0;
};

// A deterministic input of n records and the output it must give.
struct Fixture {
    std::string input;
    std::string output;
};
Fixture records(long n);

// got is the start of the right output, holding between minLines and
// maxLines whole lines. Unless a cut-short last line is allowed (as after
// SIGKILL, which no program can finish a write under), it ends at a line end.
enum class Ending { whole, mayBeCutShort };
void expectLinePrefix(const std::string &got, const std::string &full, std::size_t minLines,
                      std::size_t maxLines, Ending ending = Ending::whole);

// True when strace can trace and inject faults here; otherwise why not.
bool straceUsable(std::string &why);

} // namespace qt
