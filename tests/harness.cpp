/*
 * Starts the program under test in a temporary directory, with descriptors, signals, limits and
 * user set as a test asks, and gathers its exit status or signal and its output. A Sandbox owns
 * the directory, a Launch says how to run, and Process forks, waits and yields a Result that tests
 * compare. The child of the fork sets itself up and execs, while the parent learns through a pipe
 * whether that worked. Further helpers watch a live run through /proc, feed it through a FIFO, or
 * run it under strace to log or fail chosen system calls.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include <thread>

namespace fs = std::filesystem;

namespace harness {

namespace {

// Crosses the pipe as raw bytes, which works because both ends are the same program image. It is
// far smaller than PIPE_BUF, so the write arrives whole or not at all.
struct Failure {
    const char *step;
    int err;
};

// Takes the cause from errno, so call it straight after the call that failed, before anything else
// can change errno.
[[noreturn]] void die(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Between fork and exec the child makes system calls alone, through the C
// library's wrappers, and touches no lock or heap, since the test process
// may hold a lock of its own at the fork: what it needs is made before. A
// failure goes to the parent as the step the child was at and errno,
// through a pipe that exec closes. The step's text lies at the same address
// in the parent, whose copy the child is.
[[noreturn]] void failStart(int report, const char *step)
{
    // errno is saved here first, because the write below may change it.
    const Failure failure{step, errno};
    [[maybe_unused]] const ssize_t told = ::write(report, &failure, sizeof failure);
    // _exit skips the exit handlers and buffered streams copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(126);
}

// The file a command names, looked for along PATH as a shell would.
std::string commandPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    // A name with a slash is a path already. A name that is not found comes back unchanged too, so
    // that execve fails on it and the error reaches the test.
    if (name.find('/') != std::string::npos || path == nullptr) {
        return name;
    }
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH means the current directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return name;
}

// The emulator, and its arguments, that runs a build for another machine;
// none for a build for this one.
std::vector<std::string> emulator()
{
    return {QUILLMOTH_EMULATOR};
}

// A build for another machine runs through its emulator, which goes before
// the program wherever a command names it (as env's program, say): the
// kernel would do so itself only where binfmt_misc is set up for it.
void emulate(std::vector<std::string> &argv, const std::string &program)
{
    const std::vector<std::string> command = emulator();
    const auto named = std::find_if(argv.begin(), argv.end(), [&program](const std::string &arg) {
        return arg == program || arg == QUILLMOTH_BIN || arg == QUILLMOTH_POSIX_BIN ||
               arg == QUILLMOTH_DYNAMIC_BIN;
    });
    // The first match alone gets the emulator: {"env", "A=1", program} becomes {"env", "A=1",
    // emulator, program}. With no emulator the insertion adds nothing.
    if (named != argv.end()) {
        argv.insert(named, command.begin(), command.end());
    }
}

// Starts program (or how.argv) in work as how says, as nobody when drop.
pid_t spawn(const Launch &how, const std::string &work, const std::string &root,
            const std::string &program, bool drop)
{
    // A copy, since the emulator may be inserted and execve wants pointers to writable characters.
    std::vector<std::string> argv = how.argv;
    if (argv.empty()) {
        argv.push_back(program);
    }
    // Must come before the two steps below: it can change argv[0], which is looked up next, and it
    // moves the strings that args points into.
    emulate(argv, program);
    // execve does not search PATH, and the search uses the heap, so it is done before the fork.
    const std::string file = commandPath(argv[0]);
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to argv's own strings, so argv must stay as it is from here to the exec.
    // The list ends with a null pointer, as execve requires.
    for (auto &arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const std::string inPath = how.stdinPath.empty() ? "/dev/null" : how.stdinPath;
    const std::string outPath = how.stdoutPath.empty() ? root + "/stdout" : how.stdoutPath;
    const std::string errPath = root + "/stderr";
    // The user lookup may allocate or take locks, so it happens before the fork.
    const Account user = drop ? nobody() : Account{0, 0};
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : how.blocked) {
        sigaddset(&blocked, sig);
    }
    // The directory to make first: "/dev/x/fifo" gives "/dev/x". It stays empty when no FIFO is
    // wanted, and the child then skips that step.
    const std::string fifoDir =
        how.fifoInDev.empty() ? "" : how.fifoInDev.substr(0, how.fifoInDev.rfind('/'));
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;

    int report[2];
    // Close-on-exec makes a successful exec shut the child's end, which the parent sees as end of
    // file.
    if (pipe2(report, O_CLOEXEC) < 0) {
        die("pipe2");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        const int r = report[1];
        int reader[2] = {-1, -1};
        const int in = open(inPath.c_str(), O_RDONLY);
        if (in < 0) {
            failStart(r, "open standard input");
        }
        // A descriptor from the test wins over a broken pipe, and that over a file. For the broken
        // pipe the read end is closed at once, so the run's first write there meets SIGPIPE or
        // EPIPE.
        const int out = how.stdoutFd >= 0 ? how.stdoutFd
                        : how.stdoutBrokenPipe
                            ? (pipe(reader) == 0 && close(reader[0]) == 0 ? reader[1] : -1)
                            : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) {
            failStart(r, "make standard output");
        }
        const int err = how.stderrFd >= 0
                            ? how.stderrFd
                            : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0) {
            failStart(r, "make standard error");
        }
        // The copies that dup2 makes lack the close-on-exec flag, so 0, 1 and 2 outlive the exec
        // even where the originals carry it.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            failStart(r, "set the standard descriptors");
        }
        // Comes after the opens above, so relative paths for the standard streams start from the
        // test's directory, while those of the inherited descriptors below start from the sandbox.
        if (chdir(work.c_str()) < 0) {
            failStart(r, "enter the sandbox");
        }
        // Nothing of the test process may reach the run: not its descriptors,
        // but those the test hands it, nor the signals it ignores or blocks.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // Opened after close_range, which would otherwise mark them to close at exec. A file that
        // already landed on the wanted number is left there, since closing it would lose it.
        for (const Inherited &i : how.inherited) {
            const int fd = open(i.path.c_str(), i.flags, 0644);
            if (fd < 0 || (fd != i.fd && (dup2(fd, i.fd) < 0 || close(fd) < 0))) {
                failStart(r, "open a descriptor the run inherits");
            }
        }
        // An exec resets handlers but keeps ignored signals ignored, hence the explicit reset. The
        // call fails for SIGKILL and SIGSTOP, which cannot be changed, so its result is not looked
        // at.
        for (int sig = 1; sig < NSIG; ++sig) {
            sigaction(sig, &byDefault, nullptr);
        }
        // Must follow the reset above, which would undo it.
        for (const int sig : how.ignored) {
            sigaction(sig, &ignore, nullptr);
        }
        // The mask survives an exec. SIG_SETMASK replaces the inherited mask as a whole instead of
        // adding to it.
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        // A negative fileSizeLimit means no limit, and the value built here then goes unused. Soft
        // and hard limit are the same, so an unprivileged run cannot raise its own.
        const rlimit size{static_cast<rlim_t>(how.fileSizeLimit),
                          static_cast<rlim_t>(how.fileSizeLimit)};
        if (how.fileSizeLimit >= 0 && setrlimit(RLIMIT_FSIZE, &size) < 0) {
            failStart(r, "set the file-size limit");
        }
        // A run that a test ends by a fault signal leaves no core behind.
        const rlimit noCore{0, 0};
        if (setrlimit(RLIMIT_CORE, &noCore) < 0) {
            failStart(r, "set the core-size limit");
        }
        if (how.umask >= 0) {
            ::umask(static_cast<mode_t>(how.umask));
        }
        // In a mount namespace of its own, so that only the run sees it.
        if (how.noDevNull && (unshare(CLONE_NEWNS) < 0 ||
                              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
                              mount("tmpfs", "/dev", "tmpfs", 0, "size=16k") < 0)) {
            failStart(r, "empty /dev");
        }
        // Follows the mount above, so with noDevNull the FIFO lands in the run's private /dev. It
        // comes before the change of user, who may not write there. A directory that exists
        // already, such as /dev itself, is fine.
        if (!fifoDir.empty() && ((mkdir(fifoDir.c_str(), 0755) < 0 && errno != EEXIST) ||
                                 mkfifo(how.fifoInDev.c_str(), 0600) < 0)) {
            failStart(r, "make a FIFO in /dev");
        }
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. The mounts and the FIFO above need root as well.
        if (drop && (setgroups(0, nullptr) < 0 || setgid(user.gid) < 0 || setuid(user.uid) < 0)) {
            failStart(r, "drop to the user nobody");
        }
        // Closed last, since any open after this would take the lowest free number, and a
        // descriptor meant to be missing would be there again.
        for (const int fd : how.closed) {
            close(fd);
        }
        // The program sees argv[0] as the test wrote it, while file is the path found along PATH.
        execve(file.c_str(), args.data(), environ);
        failStart(r, "execute the binary");
    }
    // The parent's copy of the write end has to go first, or the read below would not see end of
    // file after a successful exec.
    close(report[1]);
    Failure failure{};
    // Blocks until the child execs, which gives 0 bytes, or reports a failure, which gives a whole
    // Failure. When spawn returns, the setup is therefore complete and the new program is in
    // place.
    const ssize_t got = read(report[0], &failure, sizeof failure);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        // The child is on its way out through _exit, so this wait is short and leaves no zombie
        // behind.
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + argv[0] + ": " + failure.step + ": " +
                                 std::strerror(failure.err));
    }
    return pid;
}

// Turns waitpid's raw status into a Result. A field that does not apply keeps its default, and a
// stream that went elsewhere than its file under root stays empty here.
Result collect(int raw, const std::string &root, bool capturedOut, bool capturedErr)
{
    Result r;
    if (WIFEXITED(raw)) {
        r.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        r.signal = WTERMSIG(raw);
    }
    if (capturedOut) {
        r.out = readFile(root + "/stdout");
    }
    if (capturedErr) {
        r.err = readFile(root + "/stderr");
    }
    return r;
}

// Where got first differs from want, with a few bytes of each around it;
// empty when got is want, or a start of it and startOnly is set.
std::string firstDifference(const std::string &got, const std::string &want, bool startOnly)
{
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    // Reaching the end of got means that it is a start of want; without startOnly, want must end
    // there too.
    if (g == got.end() && (w == want.end() || startOnly)) {
        return {};
    }
    const auto at = static_cast<std::size_t>(g - got.begin());
    // Shows 32 bytes starting 16 before the difference: a difference at byte 100 shows bytes 84 to
    // 115. Since at is no greater than either length, substr below cannot be given a start past
    // the end.
    const std::size_t from = at < 16 ? 0 : at - 16;
    auto around = [from](const std::string &s) {
        std::string shown;
        for (const char c : s.substr(from, 32)) {
            shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        return '"' + shown + '"';
    };
    return "first differs at byte " + std::to_string(at) + " of " + std::to_string(got.size()) +
           " (expected " + std::to_string(want.size()) + "); from byte " + std::to_string(from) +
           ":\n  got      " + around(got) + "\n  expected " + around(want);
}

// err without the lines that start with lead.
std::string withoutLines(const std::string &err, const std::string &lead)
{
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(lead, 0) != 0) {
            // getline sets eof when the last line lacks a newline, so none is added there: "a\nb"
            // stays "a\nb".
            kept += line + (lines.eof() ? "" : "\n");
        }
    }
    return kept;
}

} // namespace

// err without the lines strace adds to it, such as how it resolved a
// relative path; every line of quillmoth's own starts with "quillmoth: ".
std::string withoutStraceNotes(const std::string &err)
{
    return withoutLines(err, "strace: ");
}

// Reads the whole file unchanged, without newline translation, and throws when it cannot be
// opened. An empty file gives an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens without blocking, so a FIFO without a writer does not hang the test, then waits up to
// limit for data or a hang-up. The descriptor returned blocks again on reads and belongs to the
// caller; any failure gives -1.
int openReader(const std::string &path, std::chrono::milliseconds limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    pollfd sent{fd, POLLIN, 0};
    if (fd < 0 || poll(&sent, 1, static_cast<int>(limit.count())) != 1 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

std::string binary()
{
    return QUILLMOTH_BIN;
}

// The environment overrides the built-in setting in both directions: "1" forbids skipping, and any
// other value, the empty one included, allows it.
bool mustRun()
{
    const char *noSkip = std::getenv("QUILLMOTH_NO_SKIP");
    return noSkip != nullptr ? std::strcmp(noSkip, "1") == 0 : QUILLMOTH_NO_SKIP_BUILT_IN != 0;
}

void expectLabel(const char *label)
{
    // Set by tests/CMakeLists.txt for every test it registers; a run of the
    // test binary by hand has no labels to check.
    const char *labels = std::getenv("QUILLMOTH_TEST_LABELS");
    if (labels == nullptr) {
        return;
    }
    std::istringstream list(labels);
    // Labels are joined by '-' and compared whole: "root-strace" satisfies "root" but not "roo". A
    // label can therefore hold no '-' itself.
    for (std::string each; std::getline(list, each, '-');) {
        if (each == label) {
            return;
        }
    }
    ADD_FAILURE() << "this test needs " << label << " but its CTest labels (" << labels
                  << ") do not say so: list it under " << label << " in tests/CMakeLists.txt";
}

// Does nothing when no log is named or it cannot be opened: a lost note must not fail the test.
void noteSkip(const std::string &why)
{
    // One line in one write to a file opened for appending, so that tests
    // running at once cannot interleave their lines.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no TestInfo, and question marks stand in for both names.
    const std::string line = std::string(test != nullptr ? test->test_suite_name() : "?") + "." +
                             (test != nullptr ? test->name() : "?") + ": " + why + "\n";
    const char *log = std::getenv("QUILLMOTH_SKIP_LOG");
    const int fd = log != nullptr ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
        close(fd);
    }
}

std::ostream &operator<<(std::ostream &os, const Row &row)
{
    return os << row.name;
}

bool operator==(const Result &a, const Result &b)
{
    return a.status == b.status && a.signal == b.signal && a.err == b.err && a.out == b.out;
}

// GoogleTest finds this by its name and argument type and uses it when a comparison of Results
// fails.
void PrintTo(const Result &r, std::ostream *os)
{
    if (r.signal != 0) {
        // Gives "SEGV" for SIGSEGV, without the prefix, and null for a number it does not know.
        const char *abbrev = sigabbrev_np(r.signal);
        *os << "killed by signal " << r.signal << " (SIG" << (abbrev != nullptr ? abbrev : "?")
            << ")";
    } else {
        *os << "exit status " << r.status;
    }
    *os << ", standard error " << ::testing::PrintToString(r.err) << ", standard output "
        << ::testing::PrintToString(r.out);
}

Result exited(int status, std::string err, std::string out)
{
    return {status, 0, std::move(err), std::move(out)};
}

// An exit status lies between 0 and 255, so -1 keeps a killed run from equalling one that exited.
Result killedBy(int sig, std::string err, std::string out)
{
    return {-1, sig, std::move(err), std::move(out)};
}

// Falls back to fixed numbers when the user database has no such entry.
Account nobody()
{
    const passwd *pw = getpwnam("nobody");
    return pw != nullptr ? Account{pw->pw_uid, pw->pw_gid} : Account{65534, 65534};
}

// Tests done before the clock, so it is called at least once even with a limit of zero. It is
// called about every millisecond, so it should be cheap and bear repeating.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Sandbox::Sandbox()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmoth-test.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern afterwards holds the real name. The directory
    // starts out open to its owner alone.
    if (mkdtemp(pattern.data()) == nullptr) {
        die("mkdtemp");
    }
    root_ = pattern;
    // The run works in a subdirectory, which keeps the captured output and the copied binary in
    // root_ out of what names() lists.
    work_ = root_ + "/work";
    fs::create_directory(work_);
}

Sandbox::~Sandbox()
{
    std::error_code ec;
    // Tests may leave entries without permissions; give them back first.
    for (const auto &entry : fs::recursive_directory_iterator(root_, ec)) {
        // fs::permissions follows symbolic links, so a link is passed over: its target may lie
        // outside the sandbox. A directory gets its permissions back before the iterator steps
        // into it.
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
    // Closing flushes the buffer, so a write that fails late, on a full disk for instance, still
    // shows in the check below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path(name));
    }
}

std::string Sandbox::read(const std::string &name) const
{
    return readFile(path(name));
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Sandbox::exists(const std::string &name) const
{
    struct stat st {};
    return lstat(path(name).c_str(), &st) == 0;
}

bool Sandbox::holds(const std::string &name, const std::string &bytes) const
{
    // The order matters: read throws for a missing file, while here a missing file means false.
    return exists(name) && read(name) == bytes;
}

// Lists the top level alone, hidden files included. Sorting is needed because a directory yields
// its entries in no set order.
std::vector<std::string> Sandbox::names() const
{
    std::vector<std::string> all;
    for (const auto &entry : fs::directory_iterator(work_)) {
        all.push_back(entry.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    return all;
}

// Prepares the sandbox for a run as user and needs root to do so. A failed change of owner or a
// failed trial returns false with the reason in why, while a failed copy throws. From here on
// program() names the copy.
bool Sandbox::giveTo(Account user, std::string &why)
{
    // The build's own binary may lie where the user cannot enter (a checkout
    // in a private directory), so the run starts from a copy in the sandbox.
    const std::string bin = root_ + "/bin";
    ownBinary_ = bin + "/quillmoth";
    fs::create_directory(bin);
    fs::copy_file(binary(), ownBinary_, fs::copy_options::overwrite_existing);
    // Mode 0711 on root_ lets others pass through without listing it; the binary and its directory
    // get 0755.
    const auto reachable = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(root_, reachable);
    fs::permissions(bin, reachable | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(ownBinary_, reachable | fs::perms::group_read | fs::perms::others_read);
    auto give = [&user, &why](const fs::path &p) {
        // lchown changes a symbolic link itself and leaves its target alone.
        if (lchown(p.c_str(), user.uid, user.gid) < 0) {
            why = "cannot give " + p.string() + " away: " + std::strerror(errno);
            return false;
        }
        return true;
    };
    if (!give(work_)) {
        return false;
    }
    for (const auto &entry : fs::recursive_directory_iterator(work_)) {
        if (!give(entry.path())) {
            return false;
        }
    }
    // The trial needs a child, because a process that has given up root cannot take it back.
    // access checks the real user, which setuid changes too when root calls it.
    const pid_t pid = fork();
    if (pid == 0) {
        const bool can = setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 &&
                         setuid(user.uid) == 0 && access(ownBinary_.c_str(), X_OK) == 0 &&
                         access(work_.c_str(), W_OK | X_OK) == 0;
        _exit(can ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        why = "the user nobody cannot reach " + root_ +
              " (set TMPDIR to a directory others may enter)";
        return false;
    }
    return true;
}

std::string Sandbox::program() const
{
    return ownBinary_.empty() ? binary() : ownBinary_;
}

Result Sandbox::run(const Launch &how) const
{
    // The temporary Process lives to the end of this statement, so its cleanup follows the
    // collected result.
    return Process(*this, how).wait();
}

// A test that is not root is unprivileged already, so nothing is given away and why stays as it
// was. As root, how may be launched only if this returns true.
bool asNobody(Sandbox &box, Launch &how, std::string &why)
{
    how.unprivileged = true;
    return geteuid() != 0 || box.giveTo(nobody(), why);
}

// Starts the run at once. A stream counts as captured when it goes to its own file in the sandbox,
// which wait() then reads. Finding "strace" as an argument of its own tells wait() to filter that
// tool's notes.
Process::Process(const Sandbox &box, const Launch &how)
    : box_(box), capturedOut_(how.stdoutPath.empty() && !how.stdoutBrokenPipe && how.stdoutFd < 0 &&
                              !how.onPipes),
      capturedErr_(how.stderrFd < 0 && !how.onPipes),
      underStrace_(std::find(how.argv.begin(), how.argv.end(), "strace") != how.argv.end()),
      started_(std::chrono::steady_clock::now())
{
    const bool drop = how.unprivileged && geteuid() == 0;
    if (drop && box.ownBinary_.empty()) {
        throw std::logic_error("an unprivileged run needs Sandbox::giveTo() first");
    }
    // The caller's Launch is const, so the write ends of the pipes go into a copy.
    Launch piped = how;
    if (how.onPipes) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) {
            die("pipe2");
        }
        outPipe_ = out[0];
        errPipe_ = err[0];
        piped.stdoutFd = out[1];
        piped.stderrFd = err[1];
    }
    pid_ = spawn(piped, box.work_, box.root_, drop ? box.ownBinary_ : binary(), drop);
    if (how.onPipes) {
        // The child has its own copies. Were these left open, a reader of the pipes would wait for
        // an end of file that could not come.
        close(piped.stdoutFd);
        close(piped.stderrFd);
    }
    // A pidfd becomes readable when the process ends, which lets poll wait for that with a time
    // limit.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        die("pidfd_open");
    }
}

// Kills and reaps a run that a test left behind, so that it does not outlive its Process.
Process::~Process()
{
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    close(pidfd_);
    for (const int fd : {outPipe_, errPipe_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Keeps the raw status for wait(). Once reaped_ is set, the kernel may give the pid to another
// process, so the other methods check it before they signal or wait. With WNOHANG, false may just
// mean that the run goes on.
bool Process::reap(int options)
{
    if (waitpid(pid_, &rawStatus_, options) != pid_) {
        return false;
    }
    reaped_ = true;
    return true;
}

bool Process::running()
{
    if (!reaped_) {
        reap(WNOHANG);
    }
    return !reaped_;
}

void Process::kill(int sig) const
{
    if (!reaped_) {
        ::kill(pid_, sig);
    }
}

bool Process::endsWithin(std::chrono::milliseconds limit)
{
    if (reaped_) {
        return true;
    }
    pollfd ended{pidfd_, POLLIN, 0};
    // A negative timeout would make poll wait for ever, so a limit already passed becomes 0.
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
    while (poll(&ended, 1, ms) < 0) {
        if (errno != EINTR) {
            die("poll");
        }
    }
    // Reached on a timeout as well. running() reaps a run that has ended, so true also means that
    // its status is stored.
    return !running();
}

bool Process::asleep() const
{
    // The state follows the command's name, which ends at the last ')'.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string fields;
    std::getline(in, fields);
    const std::size_t name = fields.rfind(')');
    // For "42 (a) b) S 1" the last ')' comes right before the state, although the name holds one
    // too. An unreadable file gives an empty line and so false.
    return name != std::string::npos && fields.compare(name, 3, ") S") == 0;
}

bool Process::blocksWriting(int reader, std::chrono::milliseconds limit) const
{
    // A write that does not fit in the last page of a pipe starts a new
    // one, so a full pipe may hold a little less than its capacity on every
    // page; once it holds more than its capacity less a page, every page is
    // taken, and a writer that sleeps then waits for room.
    const long capacity = fcntl(reader, F_GETPIPE_SZ);
    const long page = sysconf(_SC_PAGESIZE);
    // With a capacity of 65536 and pages of 4096, more than 61440 bytes must be held. A descriptor
    // that is no pipe has capacity -1 and gives false at once.
    return capacity > 0 && waitUntil(
                               [&] {
                                   int held = 0;
                                   return ioctl(reader, FIONREAD, &held) == 0 &&
                                          held > capacity - page && asleep();
                               },
                               limit);
}

pid_t Process::child(const std::string &program) const
{
    // strace may start helpers of its own before the program it traces.
    const fs::path wanted = fs::canonical(program);
    pid_t found = -1;
    waitUntil([&] {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                               "/children");
        std::error_code ec;
        for (pid_t pid; children >> pid;) {
            // A child that has forked but not yet exec'd still shows its parent's binary, so it
            // does not match until program itself is in place.
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == wanted) {
                found = pid;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool stoppedIn(pid_t pid, long sysno, int fd, const std::function<bool()> &moment)
{
    // /proc/PID/syscall holds the call's number and its arguments in hex
    // while the process is stopped or asleep in it, and "running" otherwise.
    std::ostringstream lead;
    // The space keeps call 1 from matching call 12. For call 1 on descriptor 5 the line must start
    // with "1 0x5 ", so fd fits calls whose first argument is the descriptor.
    lead << sysno << ' ';
    if (fd >= 0) {
        lead << "0x" << std::hex << fd << ' ';
    }
    return waitUntil([&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        std::string line;
        std::getline(in, line);
        // moment is asked only once the call matches, and both must hold in the same pass.
        return line.rfind(lead.str(), 0) == 0 && moment();
    });
}

// Compares the text of the links, so path must be absolute and resolved. Gives -1 when nothing
// matches or the process is gone.
int descriptorOf(pid_t pid, const std::string &path)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec) == path) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

Result Process::wait()
{
    // The deadline runs from the start of the run, not from this call. Once it has passed, left is
    // negative, and endsWithin merely checks.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        started_ + deadline - std::chrono::steady_clock::now());
    // The failure is not fatal: the killed run is still reaped and its output returned, which
    // helps to see where it hung.
    if (!endsWithin(left)) {
        ::kill(pid_, SIGKILL);
        ADD_FAILURE() << "the run outlived its " << deadline.count()
                      << " s deadline and was killed with SIGKILL";
    }
    while (!reaped_) {
        if (!reap(0) && errno != EINTR) {
            die("waitpid");
        }
    }
    Result r = collect(rawStatus_, box_.root_, capturedOut_, capturedErr_);
    // The pipes are read after the run has ended, so a test must itself drain output that exceeds
    // a pipe's capacity while the run goes on.
    if (outPipe_ >= 0) {
        r.out = readToEnd(outPipe_);
        r.err = readToEnd(errPipe_);
    }
    if (underStrace_) {
        r.err = withoutStraceNotes(r.err);
    }
    // qemu-user's own line when a signal that dumps core ends the program,
    // whatever the core-size limit.
    if (!emulator().empty()) {
        r.err = withoutLines(r.err, "qemu: uncaught target signal ");
    }
    return r;
}

// Does not throw when the mount is refused: mounted_ stays false and why_ holds the reason. dir
// must not exist yet.
SmallFileSystem::SmallFileSystem(const std::string &dir) : dir_(dir)
{
    if (mkdir(dir.c_str(), 0755) != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
        why_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_) {
        // MNT_DETACH takes the mount out of the tree even while something still uses it.
        umount2(dir_.c_str(), MNT_DETACH);
    }
}

Feed::Feed(const Sandbox &box) : fd_(-1)
{
    // Without a reader, a plain open would wait for one for ever.
    const std::string fifo = box.path("user_contacts.txt");
    waitUntil([&] {
        // Without blocking, the open fails with ENXIO as long as no reader has the FIFO open, and
        // that alone is tried again. After any other error, or when time runs out, fd_ stays -1.
        fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return fd_ >= 0 || errno != ENXIO;
    });
    if (fd_ >= 0) {
        // Blocking is restored so that send() waits for room instead of writing a part.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
}

Feed::~Feed()
{
    close();
}

bool Feed::send(const std::string &bytes) const
{
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Bytes sent but not yet read, or -1 when the pipe cannot be asked. A test can wait for 0 to know
// that the reader has taken everything.
int Feed::unread() const
{
    int held = 0;
    return ioctl(fd_, FIONREAD, &held) == 0 ? held : -1;
}

// Adds 8192 spaces in the same write. A reader that fills blocks of up to 8192 bytes then gets the
// last of bytes in a full block: 10 bytes make 8202, and the first block holds all ten.
bool Feed::sendThrough(const std::string &bytes) const
{
    return send(bytes + std::string(std::size_t{1} << 13, ' '));
}

// Gives the reader its end of file. Resetting fd_ makes a second call, such as the destructor's,
// harmless.
void Feed::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

// Returns box so that it can be called inside the initialiser of run: the FIFO must exist before
// the program starts and opens it.
const Sandbox &withFifoInput(const Sandbox &box)
{
    if (mkfifo(box.path("user_contacts.txt").c_str(), 0600) != 0) {
        die("mkfifo user_contacts.txt");
    }
    return box;
}

} // namespace

// The feed waits for a reader of the FIFO, which is the run, so the run has to be started first.
FifoRun::FifoRun(const Sandbox &box, const Launch &how) : run(withFifoInput(box), how), feed(box) {}

// Makes n input lines and the output expected for them. The seed is fixed, so equal n gives equal
// bytes: the first line is "87628868 467 0", and its output "{ 87628868 , 467 , 0 },  ".
Sample records(long n)
{
    Sample f;
    std::uint32_t x = 12345;
    auto next = [&x]() {
        x = x * 1664525U + 1013904223U; // full-period LCG; any 32-bit value
        return static_cast<std::int32_t>(x);
    };
    for (long i = 0; i < n; ++i) {
        const std::int32_t a = next();
        // The remainder keeps its sign, so this lies between -999 and 999.
        const std::int32_t b = next() % 1000;
        const std::int32_t c = static_cast<std::int32_t>(i);
        f.input += std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c) + '\n';
        f.output += "{ " + std::to_string(a) + " , " + std::to_string(b) + " , " +
                    std::to_string(c) + " },  \n";
    }
    return f;
}

std::string wholeLinesWithin(const std::string &output, std::size_t limit)
{
    // Without this check, limit - 1 would wrap round to the largest value, and rfind would search
    // the whole output.
    if (limit == 0) {
        return {};
    }
    // For "ab\ncd\n" and limit 4 the search starts at index 3 and finds the newline at 2, so
    // "ab\n" is returned.
    const std::size_t end = output.rfind('\n', limit - 1);
    return end == std::string::npos ? "" : output.substr(0, end + 1);
}

CutByALimit cutByALimit(const Sandbox &box, Launch &how)
{
    CutByALimit cut{records(200), {}};
    cut.fits = wholeLinesWithin(cut.sample.output, CutByALimit::limit);
    // If whole lines filled the limit exactly, no line would be cut, and the test would not
    // exercise what it is for.
    if (cut.fits.size() == CutByALimit::limit) {
        throw std::logic_error("the size limit must fall inside a line");
    }
    box.write("user_contacts.txt", cut.sample.input);
    how.fileSizeLimit = static_cast<long long>(CutByALimit::limit);
    return cut;
}

::testing::AssertionResult sameBytes(const std::string &got, const std::string &want)
{
    const std::string difference = firstDifference(got, want, false);
    if (difference.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << difference;
}

// Checks that got is a start of full with between minLines and maxLines newlines. A cut-short last
// line is not counted, and it is an error only when ending is whole.
void expectLinePrefix(const std::string &got, const std::string &full, std::size_t minLines,
                      std::size_t maxLines, Ending ending)
{
    const std::string difference = firstDifference(got, full, true);
    EXPECT_TRUE(difference.empty()) << "not a start of the right output: " << difference;
    if (ending == Ending::whole) {
        EXPECT_TRUE(got.empty() || got.back() == '\n') << "ends in a cut-short line";
    }
    const auto lines = static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
    EXPECT_GE(lines, minLines);
    EXPECT_LE(lines, maxLines);
}

std::string asanOptionsAssignment(const std::string &more)
{
    const char *own = std::getenv("ASAN_OPTIONS");
    // The options from the environment come first, so that those in more can override them. An
    // empty first part before the colon does no harm.
    return "ASAN_OPTIONS=" + std::string(own != nullptr ? own : "") + ":" + more;
}

std::string readToEnd(int fd, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string got;
    char buf[1 << 16];
    for (;;) {
        // Worked out anew on each pass, so limit bounds the whole read and a slow trickle of bytes
        // cannot extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            ADD_FAILURE() << "the writer did not finish within " << limit.count() << " ms; "
                          << got.size() << " bytes came";
            return got;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // 0 is the end of file, once each copy of the write end is closed. A read error ends the
        // loop in the same way, with what came so far.
        if (n <= 0) {
            return got;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
}

// Leak checking is turned off because LeakSanitizer cannot work while the process is traced. The
// options must stand before the program, or they would be passed to it.
std::vector<std::string> underStrace(const std::vector<std::string> &options,
                                     const std::vector<std::string> &program)
{
    std::vector<std::string> command = {"env", asanOptionsAssignment("detect_leaks=0"), "strace",
                                        "-qq"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

std::vector<std::string> underStrace(const std::string &path, const std::string &inject,
                                     const std::vector<std::string> &program)
{
    // -P narrows tracing to calls that touch path, so the injected fault strikes those and no
    // others.
    return underStrace({"-o", "/dev/null", "-P", path, "-e", "inject=" + inject}, program);
}

CallLog::CallLog(const std::string &text)
{
    // A call's line starts with its name; a signal's ("--- SIGXFSZ ...")
    // or the end's ("+++ exited ...") does not.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Keeping just the lines that start like a call makes an index into lines_ count calls. A
        // line led by a process number is dropped too.
        if (!line.empty() &&
            (std::islower(static_cast<unsigned char>(line[0])) != 0 || line[0] == '_')) {
            lines_.push_back(line);
        }
    }
}

std::string CallLog::nameOf(const std::string &line)
{
    const std::size_t paren = line.find('(');
    return paren == std::string::npos ? "" : line.substr(0, paren);
}

// name is matched as a prefix, so "open" also finds openat, and holds may occur anywhere in the
// line. Returns none when nothing matches from index from onwards.
std::size_t CallLog::first(const std::string &name, const std::string &holds,
                           std::size_t from) const
{
    for (std::size_t i = from; i < lines_.size(); ++i) {
        if (nameOf(lines_[i]).rfind(name, 0) == 0 && lines_[i].find(holds) != std::string::npos) {
            return i;
        }
    }
    return none;
}

// Searches the calls in front of index before, which is itself left out.
std::size_t CallLog::last(const std::string &name, const std::string &holds,
                          std::size_t before) const
{
    std::size_t found = none;
    for (std::size_t i = 0; i < before && i < lines_.size(); ++i) {
        if (nameOf(lines_[i]).rfind(name, 0) == 0 && lines_[i].find(holds) != std::string::npos) {
            found = i;
        }
    }
    return found;
}

// Counts calls of exactly the same name up to and including this one, starting at 1 as strace's
// when= does. After openat, read, read, index 2 gives 2. An index of none makes at() throw.
int CallLog::ordinal(std::size_t index) const
{
    const std::string name = nameOf(lines_.at(index));
    int n = 0;
    for (std::size_t i = 0; i <= index; ++i) {
        n += nameOf(lines_[i]) == name ? 1 : 0;
    }
    return n;
}

// Builds an injection for the very call found in an earlier log: the second read with action
// "error=EIO" gives "read:error=EIO:when=2". With onward it ends in "2+", which hits the later
// ones too.
std::string CallLog::at(std::size_t index, const std::string &action, bool onward) const
{
    return nameOf(lines_.at(index)) + ":" + action + ":when=" + std::to_string(ordinal(index)) +
           (onward ? "+" : "");
}

CallLog tracedCalls(const Sandbox &box, const std::vector<std::string> &options, Launch how)
{
    const std::string log = box.outside("traced calls");
    std::vector<std::string> all = {"-o", log};
    all.insert(all.end(), options.begin(), options.end());
    std::vector<std::string> program =
        how.argv.empty() ? std::vector<std::string>{box.program()} : how.argv;
    // A size limit would hold strace's log too: prlimit sets it for the
    // program alone, and its own calls touch none of the program's files.
    if (how.fileSizeLimit >= 0) {
        program.insert(program.begin(),
                       {"prlimit", "--fsize=" + std::to_string(how.fileSizeLimit), "--"});
        // Cleared so that spawn does not set the limit on strace as well.
        how.fileSizeLimit = -1;
    }
    how.argv = underStrace(all, program);
    // The Result is dropped; the run has ended by the time the log is read.
    box.run(how);
    return CallLog(readFile(log));
}

bool straceUsable(std::string &why)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0) {
        why = "strace is not installed";
        return false;
    }
    // Being installed is not enough, so this traces a real command with an injection, which fails
    // where ptrace is forbidden or the option is unknown.
    if (std::system("strace -f -o /dev/null -e inject=getppid:error=EIO true "
                    ">/dev/null 2>&1") != 0) {
        why = "strace is installed but may not trace here (ptrace is restricted)";
        return false;
    }
    return true;
}

} // namespace harness
