#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qt {

namespace {

// A run that hangs is killed by this alarm rather than stalling the suite.
constexpr unsigned watchdogSeconds = 60;

[[noreturn]] void die(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string slurp(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t spawn(const Sandbox &box, const Launch &how, const std::string &root)
{
    std::vector<std::string> argv = how.argv;
    if (argv.empty()) {
        argv.push_back(binary());
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (auto &arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const std::string outPath = how.stdoutPath.empty() ? root + "/stdout" : how.stdoutPath;
    const std::string errPath = root + "/stderr";
    const bool drop = how.unprivileged && geteuid() == 0;
    const Account user = drop ? nobody() : Account{0, 0};

    const pid_t pid = fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        int reader[2] = {-1, -1};
        const int in = open("/dev/null", O_RDONLY);
        const int out = how.stdoutBrokenPipe
                            ? (pipe(reader) == 0 && close(reader[0]) == 0 ? reader[1] : -1)
                            : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(box.work().c_str()) < 0) {
            _exit(126);
        }
        // Nothing of the test process may reach the run: not its descriptors,
        // nor the signals it ignores or blocks.
        close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            signal(sig, SIG_DFL);
        }
        for (const int sig : how.ignored) {
            signal(sig, SIG_IGN);
        }
        if (how.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(how.fileSizeLimit),
                               static_cast<rlim_t>(how.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) < 0) {
                _exit(126);
            }
        }
        if (drop && (setgroups(0, nullptr) < 0 || setgid(user.gid) < 0 || setuid(user.uid) < 0)) {
            _exit(126);
        }
        for (const int fd : how.closed) {
            close(fd);
        }
        alarm(watchdogSeconds);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

Result collect(int raw, const std::string &root, bool capturedOut)
{
    Result r;
    if (WIFEXITED(raw)) {
        r.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        r.signal = WTERMSIG(raw);
    }
    if (capturedOut) {
        r.out = slurp(root + "/stdout");
    }
    r.err = slurp(root + "/stderr");
    return r;
}

} // namespace

std::string binary()
{
    return QUILLMOTH_BIN;
}

bool mustRun()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

Account nobody()
{
    const passwd *pw = getpwnam("nobody");
    return pw != nullptr ? Account{pw->pw_uid, pw->pw_gid} : Account{65534, 65534};
}

Sandbox::Sandbox()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmoth-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        die("mkdtemp");
    }
    root_ = pattern;
    work_ = root_ + "/work";
    fs::create_directory(work_);
}

Sandbox::~Sandbox()
{
    std::error_code ec;
    // Tests may leave entries without permissions; give them back first.
    for (const auto &entry : fs::recursive_directory_iterator(root_, ec)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(root_, ec);
}

void Sandbox::write(const std::string &name, const std::string &bytes) const
{
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path(name));
    }
}

std::string Sandbox::read(const std::string &name) const
{
    return slurp(path(name));
}

bool Sandbox::exists(const std::string &name) const
{
    struct stat st {};
    return lstat(path(name).c_str(), &st) == 0;
}

void Sandbox::giveTo(Account user) const
{
    auto give = [&user](const fs::path &p) {
        ASSERT_EQ(lchown(p.c_str(), user.uid, user.gid), 0) << p << ": " << std::strerror(errno);
    };
    give(work_);
    for (const auto &entry : fs::recursive_directory_iterator(work_)) {
        give(entry.path());
    }
}

Result Sandbox::run(std::vector<std::string> argv, const std::string &stdoutPath) const
{
    Launch how;
    how.argv = std::move(argv);
    how.stdoutPath = stdoutPath;
    return run(how);
}

Result Sandbox::run(const Launch &how) const
{
    return Process(*this, how).wait();
}

Process::Process(const Sandbox &box, const Launch &how)
    : box_(box), captured_(how.stdoutPath.empty() && !how.stdoutBrokenPipe),
      pid_(spawn(box, how, box.root_))
{
}

Process::~Process()
{
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &rawStatus_, 0);
    }
}

bool Process::running()
{
    if (reaped_) {
        return false;
    }
    const pid_t got = waitpid(pid_, &rawStatus_, WNOHANG);
    if (got == pid_) {
        reaped_ = true;
    }
    return !reaped_;
}

void Process::kill(int sig) const
{
    if (!reaped_) {
        ::kill(pid_, sig);
    }
}

Result Process::wait()
{
    while (!reaped_) {
        if (waitpid(pid_, &rawStatus_, 0) == pid_) {
            reaped_ = true;
        } else if (errno != EINTR) {
            die("waitpid");
        }
    }
    return collect(rawStatus_, box_.root_, captured_);
}

Fixture records(long n)
{
    Fixture f;
    std::uint32_t x = 12345;
    auto next = [&x]() {
        x = x * 1664525U + 1013904223U; // full-period LCG; any 32-bit value
        return static_cast<std::int32_t>(x);
    };
    for (long i = 0; i < n; ++i) {
        const std::int32_t a = next();
        const std::int32_t b = next() % 1000;
        const std::int32_t c = static_cast<std::int32_t>(i);
        f.input += std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c) + '\n';
        f.output += "{ " + std::to_string(a) + " , " + std::to_string(b) + " , " +
                    std::to_string(c) + " },  \n";
    }
    return f;
}

void expectLinePrefix(const std::string &got, const std::string &full, std::size_t minLines,
                      std::size_t maxLines, Ending ending)
{
    EXPECT_EQ(full.compare(0, got.size(), got), 0) << "not a prefix of the right output";
    if (ending == Ending::whole) {
        EXPECT_TRUE(got.empty() || got.back() == '\n') << "ends in a cut-short line";
    }
    const auto lines = static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
    EXPECT_GE(lines, minLines);
    EXPECT_LE(lines, maxLines);
}

bool straceUsable(std::string &why)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0) {
        why = "strace is not installed";
        return false;
    }
    if (std::system("strace -f -o /dev/null -e inject=getppid:error=EIO true "
                    ">/dev/null 2>&1") != 0) {
        why = "strace is installed but may not trace here (ptrace is restricted)";
        return false;
    }
    return true;
}

} // namespace qt
