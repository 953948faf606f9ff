// quillmoth, the start stage of the problem solver: each record of three
// integers in user_contacts.txt becomes one braced line of solutions.txt.

// The C++ library opens a file of any size; on a 32-bit system the run's
// own calls must take 64-bit sizes, inode numbers and times too.
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier): the C library's name
#define _TIME_BITS 64        // NOLINT(bugprone-reserved-identifier)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

int main(int argc, char **argv)
{
    // What the run's steps share: the two files and their streams, the
    // descriptor each stream was proven to hold and what it showed, what the
    // input's name showed where it did not open, and the exit status.
    const char *const inName = "user_contacts.txt";
    const char *const outName = "solutions.txt";
    std::ifstream fileIn;
    std::ofstream fileOut;
    int inFd = -1; // -1 once closed, or where the stream holds none
    int outFd = -1;
    struct stat inStat {};  // where inOpened
    struct stat outStat {}; // where fileOut is open
    bool inOpened = false;
    int inOpenError = 0;
    struct stat inBefore {}; // the input's name just after its open failed
    int inBeforeError = 0;
    int status = 0;

    // A failure is one line in one write, so that the messages of runs
    // sharing standard error cannot interleave: the file, what could not be
    // done, and the system's reason, each where there is one. It makes the
    // exit status 1, and returns false, as the step that fails then does.
    auto fail = [&status](std::string_view file, std::string_view what, std::string_view why = {}) {
        std::string message = "quillmoth";
        for (const std::string_view part : {file, what, why}) {
            if (!part.empty()) {
                message.append(": ").append(part);
            }
        }
        std::cerr << message + '\n';
        status = 1;
        return false;
    };
    auto reason = [](int err) { return err != 0 ? std::strerror(err) : ""; };
    auto openFailed = [&](const char *name, int err) {
        fail(name, err != 0 ? "" : "cannot open", reason(err));
    };
    // Standard output carries the banner or the answer to an option.
    auto writeOut = [&](const char *text) {
        errno = 0;
        if (!(std::cout << text << std::flush)) {
            fail("standard output", "cannot write", reason(errno));
        }
    };

    // Two names are one file where they show one file system and inode
    // number. Of the errors of a look or an open, ENOENT and ENOTDIR say
    // that no file has the name; any other (EACCES, ELOOP, EIO, ...) leaves
    // open whether one has.
    auto sameFile = [](const struct stat &one, const struct stat &other) {
        return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    };
    auto namesNoFile = [](int err) { return err == ENOENT || err == ENOTDIR; };
    // On FUSE an inode number proves nothing: a mount that numbers its nodes
    // (libfuse without use_ino) gives each hard link of a file a number of
    // its own, and one that passes on its branch's numbers may pass on those
    // of such a mount. There two regular files may be one where either has
    // more than one link, counted afresh, as FUSE keeps a file's looks a
    // moment. One side is a descriptor; the other, too, where fd is not -1.
    const char *const perName = "its file system may give each name its own inode number";
    auto linksNow = [](int fd, const char *name) {
        struct statx now {};
        const bool byFd = fd >= 0;
        const bool looked =
            statx(byFd ? fd : AT_FDCWD, byFd ? "" : name,
                  AT_STATX_FORCE_SYNC | (byFd ? AT_EMPTY_PATH : 0), STATX_NLINK, &now) == 0;
        return looked ? now.stx_nlink : 2; // a look that fails can only refuse
    };
    auto mayBeOneFile = [&](const struct stat &one, int oneFd, const struct stat &other, int fd,
                            const char *name) {
        struct statfs fs {};
        return one.st_dev == other.st_dev && S_ISREG(one.st_mode) && S_ISREG(other.st_mode) &&
               (fstatfs(oneFd, &fs) != 0 || fs.f_type == 0x65735546) && // FUSE_SUPER_MAGIC
               (linksNow(oneFd, "") > 1 || linksNow(fd, name) > 1);
    };

    // A reader gone or a file-size limit is a write error, reported as such,
    // for the answer to an option as much as for a line: SIGXFSZ would end
    // the run with part of a line in the file.
    auto ignoreWriteSignals = [&] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        bool ignored = sigaction(SIGPIPE, &ignore, nullptr) == 0;
#ifdef SIGXFSZ
        ignored = ignored && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
#endif
        if (!ignored) {
            fail("", "cannot ignore SIGPIPE and SIGXFSZ", reason(errno));
        }
        return ignored;
    };

    // Options come first, up to a "--" or the first argument that does not
    // start with '-' (a lone "-" names standard input, so it is an operand).
    // The run reads no operand and one option at most: an argument it cannot
    // use stops it before the banner and any file, so that it costs nothing.
    // Returns the exit status where the arguments end the run.
    auto answerArguments = [&]() -> std::optional<int> {
        std::string_view option;
        std::string_view unusable;
        const char *complaint = nullptr;
        bool optionsEnded = false;
        for (int i = 1; i < argc && complaint == nullptr; ++i) {
            const std::string_view arg = argv[i];
            unusable = arg; // once the loop stops at one
            const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
            const bool known = arg == "--help" || arg == "--version";
            if (isOption && arg == "--") {
                optionsEnded = true;
            } else if (!isOption) {
                complaint = "extra operand";
            } else if (!known) {
                complaint = "unknown option";
            } else if (!option.empty()) {
                complaint = "extra option";
            } else {
                option = arg;
            }
        }
        if (complaint != nullptr) {
            // Printable ASCII is shown as it is, a backslash doubled and any
            // other byte escaped, so that the message reads back as typed
            // and keeps to its two lines whatever a terminal makes of bytes.
            std::string shown;
            for (const char ch : unusable) {
                const auto byte = static_cast<unsigned char>(ch);
                if (ch == '\\' || ch == '\n' || ch == '\t') {
                    shown += ch == '\\' ? "\\\\" : ch == '\n' ? "\\n" : "\\t";
                } else if (byte >= 0x20 && byte < 0x7f) {
                    shown += ch;
                } else {
                    shown +=
                        {'\\', 'x', "0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
                }
            }
            std::cerr << "quillmoth: " + std::string(complaint) + " '" + shown +
                             "'\nTry 'quillmoth --help'.\n";
            return 2;
        }
        if (option == "--help") {
            writeOut("Usage: quillmoth [--]\n"
                     "       quillmoth --help | --version\n\n"
                     "Prints the banner \"Quillmoth Problem - Start\", reads user_contacts.txt\n"
                     "in the current directory as integers taken three at a time, and writes\n"
                     "each complete record as the line \"{ a , b , c },  \" to solutions.txt,\n"
                     "which it creates, or empties in place once it is known not to be the\n"
                     "input. It takes no operand, and one option at most.\n\n"
                     "Exit status: 0 when the input was read to its end, or to the first value\n"
                     "that is not a 32-bit integer, and every record was written; 1 when a file\n"
                     "or standard output failed, with one line on standard error for each; 2\n"
                     "for an argument it cannot use, before it touches a file.\n\n"
                     "See quillmoth(1) for the details.\n");
            return status;
        }
        if (option == "--version") {
            writeOut("quillmoth " QUILLMOTH_VERSION "\n");
            return status;
        }
        return std::nullopt;
    };

    // Like the tools that will not write their input into itself, the run
    // writes neither its banner nor a message into a data file, as in
    // "quillmoth >> user_contacts.txt": it refuses. A stream on a regular
    // file may be either file, and one with a name is refused where it
    // cannot be told apart from one; a disk, which may hold them, is never
    // written, not even a message. A pipe, FIFO or socket keeps nothing a
    // later run reads: it is refused only where it is the input, whose
    // reading would meet what is written. A character device (a terminal,
    // /dev/null) reads other than what is written to it, and may be both.
    // The refusal is said on standard error, looked at first, unless that
    // is known to be a data file.
    auto standardStreamsAreNoDataFiles = [&] {
        for (const auto &[fd, stream] : {std::pair{2, "standard error"}, {1, "standard output"}}) {
            struct stat st {};
            if (fstat(fd, &st) != 0) {
                if (errno == EBADF) {
                    continue; // closed: nothing is written there
                }
                return fail(stream, "cannot be looked at", reason(errno));
            }
            if (S_ISCHR(st.st_mode)) {
                continue;
            }
            if (S_ISBLK(st.st_mode)) {
                return fd == 2 ? false : fail(stream, "is a block device");
            }
            const bool regular = S_ISREG(st.st_mode);
            const bool named = regular && st.st_nlink > 0;
            for (const char *name : {inName, outName}) {
                struct stat shown {};
                const int err = stat(name, &shown) == 0 ? 0 : errno;
                if (err == 0 && sameFile(st, shown)) {
                    if (fd != 2) {
                        fail(stream, "is the same file as " + std::string(name));
                    }
                    return false;
                }
                const bool unknown =
                    err == 0 ? mayBeOneFile(st, fd, shown, -1, name) : !namesNoFile(err);
                if (named && unknown) {
                    const std::string what = "cannot tell whether it is " + std::string(name);
                    return fail(stream, what, err == 0 ? perName : reason(err));
                }
                if (!regular) {
                    break; // compared with the input alone
                }
            }
        }
        return true;
    };

    // A data file opened on a standard descriptor that the caller closed
    // would take in whatever is meant for that descriptor, so /dev/null
    // fills each (an open takes the lowest free one).
    auto fillClosedStandardDescriptors = [&] {
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0) {
                return fail("/dev/null", "", reason(errno));
            }
        }
        return true;
    };

    // Termination signals wait while a line is in hand, so that the line is
    // whole before the signal ends the run, by that same signal. At any other
    // moment they act at once, and so does a second one, so that a stalled
    // reader of a FIFO cannot hold the run. The signals of the program's own
    // faults, and SIGKILL, are not held.
    // The one state of the program's own outside main's locals: a handler
    // reaches only static state.
    static volatile std::sig_atomic_t lineInHand = 0;
    static volatile std::sig_atomic_t heldSignal = 0;
    auto holdTerminationSignals = [&] {
        struct sigaction onSignal {};
        onSignal.sa_handler = [](int sig) {
            if (lineInHand != 0 && heldSignal == 0) {
                heldSignal = sig;
            } else {
                // It acts once the handler returns; raise() refuses only a
                // signal that does not exist, and this one has just come.
                raise(sig);
            }
        };
        sigfillset(&onSignal.sa_mask);
        // SA_RESETHAND puts a signal back to its default as it arrives, so a
        // second one acts; SA_RESTART lets a held line's write go on.
        onSignal.sa_flags = SA_RESETHAND | SA_RESTART;
        // A signal the caller ignored gets its ignore back, with every signal
        // blocked meanwhile; then each that has the handler is unblocked, so
        // that one the caller blocked still ends the run.
        sigset_t everySignal;
        sigset_t runMask; // the caller's, less each signal that gets the handler
        sigfillset(&everySignal);
        if (sigprocmask(SIG_BLOCK, &everySignal, &runMask) != 0) {
            return fail("", "cannot block signals", reason(errno));
        }
        int ignoreError = 0; // of a signal whose ignore could not be put back
        auto installHandler = [&](int sig) {
            struct sigaction old {};
            if (sigaction(sig, &onSignal, &old) != 0) {
                return;
            }
            if (old.sa_handler != SIG_IGN) {
                sigdelset(&runMask, sig);
            } else if (sigaction(sig, &old, nullptr) != 0) {
                ignoreError = errno;
            }
        };
        // Those POSIX requires, then those a system may add.
        const int terminationSignals[] = {
            SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
#ifdef SIGPROF
            SIGPROF,
#endif
#ifdef SIGVTALRM
            SIGVTALRM,
#endif
#ifdef SIGXCPU
            SIGXCPU,
#endif
#ifdef SIGIO
            SIGIO,
#endif
#ifdef SIGPWR
            SIGPWR,
#endif
#ifdef SIGSTKFLT
            SIGSTKFLT,
#endif
        };
        for (const int sig : terminationSignals) {
            installHandler(sig);
        }
#ifdef SIGRTMIN
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
            installHandler(sig);
        }
#endif
        if (ignoreError != 0) {
            return fail("", "cannot leave a signal ignored as the caller left it",
                        reason(ignoreError));
        }
        if (sigprocmask(SIG_SETMASK, &runMask, nullptr) != 0) {
            return fail("", "cannot unblock signals", reason(errno));
        }
        return true;
    };
    auto releaseLine = [] { // a held signal ends the run now, by that signal
        lineInHand = 0;
        if (heldSignal != 0) {
            raise(heldSignal); // it arrived, so it exists: raise() cannot refuse it
        }
    };

    // The run acts on each file through its stream's descriptor, which must
    // be proven. A stream opens with one open(2), taking the lowest free
    // descriptor, while a tool of the caller's (a preloaded logger) may open
    // a few: the stream's is the one of the `window` lowest free before that
    // is open after, shows the named file and is open as asked. Where none
    // is, or two are, or a call to tell fails, the run refuses.
    constexpr int window = 4;
    using Descriptors = std::array<int, window>;
    // poll() tells which descriptors are open and acts on none; one opened as
    // a path alone (O_PATH) looks free, which can only push the stream's out.
    auto pollEach = [](const Descriptors &fds, std::array<pollfd, window> &polled) {
        for (int k = 0; k < window; ++k) {
            polled[k] = {fds[k], 0, 0};
        }
        return ::poll(polled.data(), polled.size(), 0) >= 0;
    };
    auto lowestFree = [&pollEach](Descriptors &lowest) {
        std::array<pollfd, window> polled{};
        int found = 0;
        for (int from = 3; found < window; from += window) {
            if (!pollEach({from, from + 1, from + 2, from + 3}, polled)) {
                return false;
            }
            for (const pollfd &p : polled) {
                if ((p.revents & POLLNVAL) != 0 && found < window) {
                    lowest[found++] = p.fd;
                }
            }
        }
        return true;
    };
    auto streamDescriptor = [&](const Descriptors &wereFree, const char *name, int asked,
                                struct stat &shown) {
        std::array<pollfd, window> polled{};
        struct stat named {};
        if (!pollEach(wereFree, polled) || stat(name, &named) != 0) {
            return -1;
        }
        int found = -1;
        for (const pollfd &p : polled) {
            if ((p.revents & POLLNVAL) != 0) {
                continue; // still free
            }
            struct stat st {};
            const int flags = fstat(p.fd, &st) == 0 ? fcntl(p.fd, F_GETFL) : -1;
            if (flags < 0) {
                return -1; // a look that fails can only refuse
            }
            if (!sameFile(st, named) || (flags & (O_ACCMODE | O_APPEND)) != asked) {
                continue;
            }
            if (found >= 0) {
                return -1; // two could be the stream's
            }
            found = p.fd;
            shown = st;
        }
        return found;
    };
    // Opens the stream and proves its descriptor, or refuses; an open that
    // fails leaves the descriptor -1, and its reason in openError.
    auto openProven = [&](auto &stream, const char *name, std::ios::openmode mode, int asked,
                          int &fd, struct stat &shown, int &openError) {
        Descriptors wereFree{};
        bool proven = lowestFree(wereFree);
        if (proven) {
            errno = 0;
            stream.open(name, mode);
            openError = errno;
            proven =
                !stream.is_open() || (fd = streamDescriptor(wereFree, name, asked, shown)) >= 0;
        }
        if (!proven) {
            fail(name, "cannot tell which descriptor it was opened on");
        }
        return proven;
    };

    // The input: where it opens, what it is is the file opened. One that
    // does not is known only by what its name shows: it is looked at just
    // after the failed open, and again once the output is open.
    auto lookAtInput = [&](struct stat &seen) { return stat(inName, &seen) == 0 ? 0 : errno; };
    auto openInput = [&] {
        if (!openProven(fileIn, inName, std::ios::in, O_RDONLY, inFd, inStat, inOpenError)) {
            return false;
        }
        inOpened = fileIn.is_open();
        // A directory opens, and fails only at its first read, or with some
        // C++ libraries reads as an empty file.
        if (inOpened && S_ISDIR(inStat.st_mode)) {
            fail(inName, "", reason(EISDIR));
            fileIn.close();
            inFd = -1;
        }
        inBeforeError = inOpened ? 0 : lookAtInput(inBefore);
        if (!inOpened) { // reported after the look, as standard error may stall
            openFailed(inName, inOpenError);
        }
        return true;
    };

    // The output, opened even when the input is not, so that no stale result
    // survives; to append, so that it is created but not truncated, as it
    // may be the input. A regular file is emptied once it is known not to be
    // the input: the input is the file opened and the output another, or the
    // open and both looks agree on no file or on one that is not the output.
    // A stale result kept costs less than an input destroyed. A FIFO or a
    // character device is not emptied; a block device is not written.
    auto openOutput = [&] {
        int openError = 0;
        if (!openProven(fileOut, outName, std::ios::app, O_WRONLY | O_APPEND, outFd, outStat,
                        openError)) {
            return false;
        }
        if (!fileOut.is_open()) {
            openFailed(outName, openError);
            return true; // the input is still read through
        }
        if (S_ISBLK(outStat.st_mode)) {
            return fail(outName, "is a block device");
        }
        struct stat inAfter {};
        const int inAfterError = inOpened ? 0 : lookAtInput(inAfter);
        const bool regular = S_ISREG(outStat.st_mode);
        // Whether a look at the input that found a file shows it to be the
        // output, by what it saw and the descriptor it saw it by (or -1).
        auto anyLook = [&](auto shows) {
            return inOpened ? shows(inStat, inFd)
                            : (inBeforeError == 0 && shows(inBefore, -1)) ||
                                  (inAfterError == 0 && shows(inAfter, -1));
        };
        const bool outputIsInput =
            anyLook([&](const struct stat &in, int) { return sameFile(in, outStat); });
        const bool outputMayBeInput = anyLook([&](const struct stat &in, int fd) {
            return mayBeOneFile(outStat, outFd, in, fd, inName);
        });
        // An input that did not open is judged by its looks, where emptying
        // the output would destroy it.
        const bool byLooks = !inOpened && regular;
        auto unknown = [&](int err) { return err != 0 && !namesNoFile(err); };
        const int lookError = unknown(inBeforeError)  ? inBeforeError
                              : unknown(inAfterError) ? inAfterError
                                                      : 0;
        const bool noFileThroughout =
            namesNoFile(inOpenError) && namesNoFile(inBeforeError) && namesNoFile(inAfterError);
        const bool oneFileThroughout = !namesNoFile(inOpenError) && inBeforeError == 0 &&
                                       inAfterError == 0 && sameFile(inBefore, inAfter);
        const bool inputChanged = !noFileThroughout && !oneFileThroughout;

        // Only a character device reads other than what is written to it.
        if (outputIsInput && !S_ISCHR(outStat.st_mode)) {
            return fail(outName, "is the same file as user_contacts.txt");
        }
        if (outputMayBeInput) {
            return fail(outName, "not emptied, since it may be user_contacts.txt", perName);
        }
        if (byLooks && lookError != 0) {
            return fail(outName, "not emptied, since user_contacts.txt cannot be looked up",
                        reason(lookError));
        }
        if (byLooks && inputChanged) {
            return fail(outName,
                        "not emptied, since user_contacts.txt changed while it was looked at");
        }
        // A file that is empty already needs no emptying, and an append-only
        // one allows none.
        if (regular && outStat.st_size != 0 && ftruncate(outFd, 0) != 0) {
            return fail(outName, "cannot empty", reason(errno));
        }
        return true;
    };

    // A full disk or a size limit can cut a write part way. Before that is
    // reported (a second signal may come meanwhile), the file is cut back to
    // the run's whole lines: only what the failed write can have added, and
    // never past the end. A writer that shortens the file just before makes
    // the cut lengthen it, so the end is read back, through /dev/fd as the
    // stream's descriptor is for writing only (see NOTES in the manual).
    static constexpr std::string_view lineEnd = " },  \n";  // how every line ends
    using Shortfall = std::pair<const char *, std::string>; // what failed, and why; none: null
    auto cutBack = [&](std::uintmax_t wholeBytes, std::size_t failedLength) -> Shortfall {
        const char *const cannot = "cannot cut back to its last whole line";
        struct stat now {};
        if (fstat(outFd, &now) != 0) {
            return {cannot, reason(errno)};
        }
        const auto size = static_cast<std::uintmax_t>(now.st_size);
        if (size > wholeBytes && size <= wholeBytes + failedLength &&
            ftruncate(outFd, static_cast<off_t>(wholeBytes)) != 0) {
            return {cannot, reason(errno)};
        }
        // A name, so it is opened without waiting or taking a terminal, and
        // used only once it shows the file.
        const char *const cannotCheck = "cannot check that it ends in a whole line";
        const int reader =
            open(("/dev/fd/" + std::to_string(outFd)).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (reader < 0) {
            return {cannotCheck, reason(errno)};
        }
        struct stat seen {};
        const bool looked = fstat(reader, &seen) == 0;
        int lookError = looked ? 0 : errno;
        const bool same = looked && sameFile(seen, outStat);
        char tail[lineEnd.size()];
        const std::size_t tailLength = wholeBytes == 0 ? 0 : lineEnd.size();
        const ssize_t got =
            same ? pread(reader, tail, tailLength, static_cast<off_t>(wholeBytes - tailLength)) : 0;
        lookError = got < 0 ? errno : lookError;
        close(reader); // read only, for the check: no byte of the file rests on it
        if (!looked || got < 0) {
            return {cannotCheck, reason(lookError)};
        }
        if (!same) {
            return {cannotCheck, "/dev/fd shows another file"};
        }
        const bool ends =
            static_cast<std::uintmax_t>(seen.st_size) == wholeBytes &&
            std::string_view(tail, static_cast<std::size_t>(got)) == lineEnd.substr(0, tailLength);
        return {ends ? nullptr : cannot, "another writer changed it"};
    };
    // After a failed write the run writes not one more line. A C++ library
    // may hand the failed line over again as the stream closes (the GNU one
    // does): the input's descriptor, proven open for reading only, takes the
    // place of the output's, so that the retry fails there.
    auto lineFailed = [&](int writeError, std::uintmax_t wholeBytes, std::size_t length)
        __attribute__((noinline, cold))
    {
        const auto [cutFailed, cutReason] =
            S_ISREG(outStat.st_mode) ? cutBack(wholeBytes, length) : Shortfall{};
        const bool replaced = dup2(inFd, outFd) == outFd;
        const int replaceError = errno;
        fail(outName, "cannot write", reason(writeError));
        if (cutFailed != nullptr) {
            fail(outName, cutFailed, cutReason);
        }
        if (!replaced) {
            fail(outName, "cannot replace its descriptor after the failed write",
                 reason(replaceError));
            releaseLine();
            std::_Exit(status); // the stream is left unclosed, and its retry never made
        }
        fileOut.close();
        releaseLine();
    };

    // The loop: read a record, write its line whole and flush it, up to the
    // first value that cannot be read; with no output, the records are read
    // and dropped. A function of its own, so that what the compiler makes of
    // it does not turn on the rest of main (bench/README.md).
    auto transcribe = [&](bool writing) __attribute__((noinline, flatten))
    {
        // Numbers are scanned from chunk, a copy of what fileIn's buffer
        // holds, with a NUL byte past its end, where each loop below stops as
        // at any byte it does not take. refill() has the stream read once,
        // so that a read error lands in its state, and copies no more than
        // its buffer holds, so that a FIFO's record goes out as soon as its
        // end arrives.
        char chunk[(1 << 13) + 1];
        chunk[0] = '\0';
        const char *pos = chunk;
        const char *chunkEnd = chunk;
        auto refill = [&] {
            errno = 0; // a failed read's reason is reported after the loop
            if (!fileIn.good() || fileIn.peek() == std::char_traits<char>::eof()) {
                return false;
            }
            const std::streamsize got = fileIn.readsome(chunk, sizeof chunk - 1);
            chunk[got] = '\0';
            pos = chunk;
            chunkEnd = chunk + got;
            return got > 0;
        };
        // White space is these six bytes; a digit is one of '0' to '9'.
        static constexpr auto spaceTable = [] {
            std::array<bool, 256> table{};
            for (const char ch : {' ', '\t', '\n', '\v', '\f', '\r'}) {
                table[static_cast<unsigned char>(ch)] = true;
            }
            return table;
        }();
        auto isSpace = [](char ch) { return spaceTable[static_cast<unsigned char>(ch)]; };
        auto digitOf = [](char ch) { // above 9 for any other byte
            return static_cast<std::uint64_t>(static_cast<unsigned char>(ch)) - '0';
        };
        // INT32_MIN's is the largest magnitude a number may have; past it, a
        // run of digits is out of range for either sign.
        static constexpr std::uint64_t largestMagnitude = std::uint64_t{1} << 31;
        static constexpr std::uint64_t tooLarge = largestMagnitude + 1;
        // The digits from pos on, added to magnitude, each step held at
        // ceiling. Held at tooLarge, the sum saturates there: exact within
        // range, and out of range past it, however many digits follow.
        // Unheld, it is exact for up to 19 digits after the leading zeros.
        auto sumDigits = [&pos, &digitOf](std::uint64_t magnitude, std::uint64_t ceiling) {
            for (std::uint64_t digit; (digit = digitOf(*pos)) <= 9; ++pos) {
                magnitude = std::min(magnitude * 10 + digit, ceiling);
            }
            return magnitude;
        };
        constexpr std::uint64_t noCeiling = UINT64_MAX;
        // A decimal integer: white space, an optional sign, digits. The byte
        // after the last digit is left for the next scan.
        auto scan = [&](std::int32_t &value) {
            for (;;) {
                // Mostly one byte; a longer run goes four a turn. None is
                // read past the NUL.
                if (isSpace(*pos) && isSpace(*++pos)) {
                    while (isSpace(pos[0]) && isSpace(pos[1]) && isSpace(pos[2]) &&
                           isSpace(pos[3])) {
                        pos += 4;
                    }
                    while (isSpace(*pos)) {
                        ++pos;
                    }
                }
                if (pos != chunkEnd) {
                    break;
                }
                if (!refill()) {
                    return false;
                }
            }
            const bool negative = *pos == '-';
            if (negative || *pos == '+') {
                ++pos;
                if (pos == chunkEnd && !refill()) {
                    return false;
                }
            }
            // Most runs are short and end inside the chunk, and are summed
            // without a ceiling. A longer one is out of range past 19 digits
            // after its leading zeros; one that the chunk's end cuts goes on
            // past each refill, held at tooLarge.
            const char *const first = pos;
            std::uint64_t magnitude = sumDigits(0, noCeiling);
            const bool anyDigit = pos != first; // a run the chunk's end cuts has one
            if (pos - first > 19) {
                const char *significant = first;
                while (*significant == '0') {
                    ++significant;
                }
                magnitude = pos - significant > 19 ? tooLarge : magnitude;
            }
            if (pos == chunkEnd) {
                magnitude = std::min(magnitude, tooLarge);
                while (pos == chunkEnd && refill()) {
                    magnitude = sumDigits(magnitude, tooLarge);
                }
                if (fileIn.bad()) {
                    return false; // a read error, not the end, cut the digits short
                }
            }
            if (!anyDigit || magnitude > (negative ? largestMagnitude : largestMagnitude - 1)) {
                return false;
            }
            value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                       : static_cast<std::int64_t>(magnitude));
            return true;
        };

        // A record is three numbers, a, b and c, in order, read through one
        // call of scan().
        std::int32_t record[3] = {};
        auto &[a, b, c] = record;
        auto scanRecord = [&] {
            for (std::int32_t &value : record) {
                if (!scan(value)) {
                    return false;
                }
            }
            return true;
        };
        if (!writing) {
            while (scanRecord()) {
            }
            return;
        }

        // A line is built whole and handed over in one write. to_chars needs
        // no locale, and costs a fraction of formatting it piece by piece.
        char line[sizeof "{ -2147483648 , -2147483648 , -2147483648 },  \n" - 1];
        std::uintmax_t wholeBytes = 0; // the lines handed over in full
        auto append = [](char *at, std::string_view piece) {
            return std::copy(piece.begin(), piece.end(), at);
        };
        auto appendNumber = [](char *at, std::int32_t value) {
            return std::to_chars(at, at + sizeof "-2147483648" - 1, value).ptr;
        };
        while (scanRecord()) {
            char *end = append(line, "{ ");
            end = appendNumber(end, a);
            end = append(end, " , ");
            end = appendNumber(end, b);
            end = append(end, " , ");
            end = appendNumber(end, c);
            end = append(end, lineEnd);
            const auto length = static_cast<std::size_t>(end - line);
            // The line reaches the system before the next token is read; a
            // termination signal waits until it is whole.
            lineInHand = 1;
            errno = 0;
            if (!fileOut.write(line, static_cast<std::streamsize>(length)).flush()) {
                lineFailed(errno, wholeBytes, length);
                return;
            }
            wholeBytes += length;
            releaseLine();
        }
    };

    // The run, step by step. The standard streams are looked at before the
    // banner, which must not land in a data file; a closed descriptor is
    // filled after it, so that a closed standard output is reported.
    if (!ignoreWriteSignals()) {
        return status;
    }
    if (const std::optional<int> answered = answerArguments()) {
        return *answered;
    }
    if (!standardStreamsAreNoDataFiles()) {
        return 1;
    }
    writeOut("Quillmoth Problem - Start\n");
    if (!fillClosedStandardDescriptors() || !holdTerminationSignals() || !openInput() ||
        !openOutput()) {
        return status;
    }
    transcribe(fileOut.is_open());
    if (fileIn.bad()) {
        fail(inName, "cannot read", reason(errno));
    }

    // A file system may report a failed write only as the output closes. The
    // input's close holds no data of the run's, and libc++ fails one that
    // cannot seek back over what it read ahead of a FIFO: it is not checked.
    fileIn.close();
    inFd = -1;
    if (fileOut.is_open()) {
        errno = 0;
        fileOut.close();
        if (!fileOut) {
            fail(outName, "cannot close", reason(errno));
        }
    }
    return status;
}
