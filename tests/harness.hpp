// Black-box harness: each test runs the built quillmoth in a fresh
// temporary directory, as a user would from a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qt {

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

    // Runs argv (the binary alone by default) in work() and waits for it.
    // stdoutPath, when given, replaces the captured standard output.
    Result run(std::vector<std::string> argv = {}, const std::string &stdoutPath = {}) const;

  private:
    friend class Process;
    std::string root_;
    std::string work_;
};

// A run that goes on while the test watches it.
class Process {
  public:
    explicit Process(const Sandbox &box, std::vector<std::string> argv = {},
                     const std::string &stdoutPath = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool running();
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

// got may stop early, but only after a whole line of the right output, and
// holds between minLines and maxLines lines.
void expectWholeLinePrefix(const std::string &got, const std::string &full, std::size_t minLines,
                           std::size_t maxLines);

// True when strace can trace and inject faults here; otherwise why not.
bool straceUsable(std::string &why);

} // namespace qt
