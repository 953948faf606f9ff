// quillmoth: the start stage of the problem solver. It copies the contact
// records of user_contacts.txt, three integers each, into solutions.txt as
// one braced line per record.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <string>
#include <string_view>
#include <utility>

int main(int argc, char **argv)
{
    const char *const inName = "user_contacts.txt";
    const char *const outName = "solutions.txt";
    int status = 0;

    // A failure is one line in one write, so that the messages of runs
    // sharing standard error cannot interleave: the file, what could not be
    // done, and the system's reason. A failed open names no operation, as
    // Unix tools have it.
    auto report = [&status](const char *file, const char *failed, int err) {
        std::string line = "quillmoth: ";
        if (file != nullptr) {
            line += std::string(file) + ": ";
        }
        if (failed != nullptr) {
            line += std::string(failed) + (err != 0 ? ": " : "");
        }
        line += err != 0 ? std::strerror(err) : failed == nullptr ? "cannot open" : "";
        std::cerr << line + '\n';
        status = 1;
    };
    // Standard output carries the banner or the answer to an option.
    auto writeOut = [&report](const char *text) {
        errno = 0;
        if (!(std::cout << text << std::flush)) {
            report("standard output", "cannot write", errno);
        }
    };

    // A reader gone or a file-size limit is a write error, reported as such,
    // for the answer to an option as much as for a line: SIGXFSZ would end
    // the run with part of a line in the file.
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        bool ignored = sigaction(SIGPIPE, &ignore, nullptr) == 0;
#ifdef SIGXFSZ
        ignored = ignored && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
#endif
        if (!ignored) {
            report(nullptr, "cannot ignore SIGPIPE and SIGXFSZ", errno);
            return status;
        }
    }

    // Arguments. Options come first, up to a "--" or the first argument that
    // does not start with '-' (a lone "-" names standard input elsewhere, so
    // it is an operand); the rest are operands. The run reads no operand and
    // at most one option, so an argument it cannot use means that the user
    // expects what it does not do: it stops before the banner and before any
    // file, naming the first such argument.
    {
        std::string_view option;
        std::string_view unusable;
        const char *why = nullptr;
        bool optionsEnded = false;
        for (int i = 1; i < argc && why == nullptr; ++i) {
            const std::string_view arg = argv[i];
            const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
            const bool known = arg == "--help" || arg == "--version";
            if (isOption && arg == "--") {
                optionsEnded = true;
            } else if (!isOption) {
                why = "extra operand";
            } else if (!known) {
                why = "unknown option";
            } else if (!option.empty()) {
                why = "extra option";
            } else {
                option = arg;
            }
            if (why != nullptr) {
                unusable = arg;
            }
        }
        if (why != nullptr) {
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
            std::cerr << "quillmoth: " + std::string(why) + " '" + shown +
                             "'\nTry 'quillmoth --help'.\n";
            return 2;
        }
        if (option == "--help") {
            writeOut("Usage: quillmoth [--]\n"
                     "       quillmoth --help | --version\n"
                     "\n"
                     "Prints the banner \"Quillmoth Problem - Start\", reads user_contacts.txt\n"
                     "in the current directory as integers taken three at a time, and writes\n"
                     "each complete record as the line \"{ a , b , c },  \" to solutions.txt,\n"
                     "which it creates, or empties in place once it is known not to be the\n"
                     "input. It takes no operand, and one option at most.\n"
                     "\n"
                     "Exit status: 0 when the input was read to its end, or to the first value\n"
                     "that is not a 32-bit integer, and every record was written; 1 when a file\n"
                     "or standard output failed, with one line on standard error for each; 2\n"
                     "for an argument it cannot use, before it touches a file.\n"
                     "\n"
                     "See quillmoth(1) for the details.\n");
            return status;
        }
        if (option == "--version") {
            writeOut("quillmoth " QUILLMOTH_VERSION "\n");
            return status;
        }
    }

    writeOut("Quillmoth Problem - Start\n");

    // A data file opened on a standard descriptor that the caller closed
    // would take in whatever is meant for that descriptor. This comes after
    // the banner on purpose: a closed standard output is then reported.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) {
            continue;
        }
        errno = 0;
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            report("/dev/null", opened < 0 ? nullptr : "cannot stand in for a closed descriptor",
                   errno);
            return status;
        }
    }

    // Termination signals wait while a line is in hand, so that the line is
    // whole before the signal ends the run, by that same signal. At any other
    // moment they act at once, and so does a second one, so that a stalled
    // reader of a FIFO cannot hold the run. The signals of the program's own
    // faults, and SIGKILL, are not held.
    static volatile std::sig_atomic_t lineInHand = 0;
    static volatile std::sig_atomic_t heldSignal = 0;
    {
        struct sigaction onSignal {};
        onSignal.sa_handler = [](int sig) { // a handler reaches only static state
            if (lineInHand != 0 && heldSignal == 0) {
                heldSignal = sig;
            } else {
                // Blocked until the handler returns, then it acts. raise()
                // fails only for a signal that does not exist, and this one
                // has just arrived.
                raise(sig);
            }
        };
        sigfillset(&onSignal.sa_mask);
        // SA_RESETHAND puts a signal back to its default as it arrives, so a
        // second one acts; SA_RESTART lets a held line's write go on.
        onSignal.sa_flags = SA_RESETHAND | SA_RESTART;
        // The handler replaces whatever the caller left, and the call says
        // what that was: a signal that was ignored gets that back and stays
        // ignored. Every signal is blocked meanwhile, so that none comes
        // while the handler stands in for an ignore. Then each signal that
        // has the handler is unblocked, so that one the caller left blocked
        // can still end the run; one whose handler could not be put in is
        // left as the caller left it.
        sigset_t everySignal;
        sigset_t maskToRestore;
        sigfillset(&everySignal);
        if (sigprocmask(SIG_BLOCK, &everySignal, &maskToRestore) != 0) {
            report(nullptr, "cannot block signals", errno);
            return status;
        }
        int ignoreError = 0; // of a signal whose ignore could not be put back
        auto installHandler = [&](int sig) {
            struct sigaction old {};
            if (sigaction(sig, &onSignal, &old) != 0) {
                return;
            }
            if (old.sa_handler != SIG_IGN) {
                sigdelset(&maskToRestore, sig);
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
            report(nullptr, "cannot leave a signal ignored as the caller left it", ignoreError);
            return status;
        }
        if (sigprocmask(SIG_SETMASK, &maskToRestore, nullptr) != 0) {
            report(nullptr, "cannot unblock signals", errno);
            return status;
        }
    }
    auto releaseLine = [] { // a held signal ends the run now, by that signal
        lineInHand = 0;
        if (heldSignal != 0) {
            raise(heldSignal); // it arrived, so it exists: raise() cannot refuse it
        }
    };

    // The run looks at, empties and cuts back each file through its stream's
    // descriptor, whatever becomes of the name, so which descriptor that is
    // must be proven. The C++ library opens a file stream with one open(2),
    // which takes the lowest free descriptor, and a tool of the caller's (a
    // preloaded logger, say) may open a few of its own meanwhile. So the
    // stream's is one of the `window` lowest free just before the open: the
    // one of them that is open just after, shows the file its name shows,
    // and is open for what the stream asked (the access mode, and whether
    // it appends). Where none is, or more than one, or a call to tell fails,
    // the run refuses and changes neither file. So a tool that opens the
    // same file as the stream asks, or `window` descriptors or more, or
    // frees one of its own for the stream to take (as in rotating a log),
    // is refused too.
    constexpr int window = 4;
    using FreeDescriptors = std::array<int, window>;
    // Descriptors 0 to 2 are open by now. poll() tells of several
    // descriptors in one call which are open, and acts on none; one opened
    // as a path alone (O_PATH) it takes for free, which can only make the
    // stream's fall outside the window, and the run refuse.
    auto lowestFree = [](FreeDescriptors &free) {
        std::array<pollfd, window> probe{};
        int found = 0;
        for (int from = 3; found < window; from += window) {
            for (int k = 0; k < window; ++k) {
                probe[k] = {from + k, 0, 0};
            }
            if (poll(probe.data(), probe.size(), 0) < 0) {
                return false;
            }
            for (const pollfd &p : probe) {
                if ((p.revents & POLLNVAL) != 0 && found < window) {
                    free[found++] = p.fd;
                }
            }
        }
        return true;
    };
    auto sameFile = [](const struct stat &one, const struct stat &other) {
        return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    };
    auto streamDescriptor = [&sameFile](const FreeDescriptors &free, const char *name, int asked,
                                        struct stat &opened) {
        std::array<pollfd, window> probe{};
        for (int k = 0; k < window; ++k) {
            probe[k] = {free[k], 0, 0};
        }
        struct stat named {};
        if (poll(probe.data(), probe.size(), 0) < 0 || stat(name, &named) != 0) {
            return -1;
        }
        int found = -1;
        for (const pollfd &p : probe) {
            if ((p.revents & POLLNVAL) != 0) {
                continue; // still free
            }
            struct stat st {};
            if (fstat(p.fd, &st) != 0) {
                return -1;
            }
            if (!sameFile(st, named)) {
                continue;
            }
            const int flags = fcntl(p.fd, F_GETFL);
            if (flags < 0) {
                return -1;
            }
            if ((flags & (O_ACCMODE | O_APPEND)) != asked) {
                continue;
            }
            if (found >= 0) {
                return -1; // two could be the stream's
            }
            found = p.fd;
            opened = st;
        }
        return found;
    };
    const char *const unproven = "cannot tell which descriptor it was opened on";

    // The input: when it opens, what it is is the file opened.
    FreeDescriptors inFree{};
    const bool inFreeKnown = lowestFree(inFree);
    errno = 0;
    std::ifstream fileIn(inName);
    const int inOpenError = errno;
    int inFd = -1;
    struct stat inStat {};
    bool inKnown = false; // inStat shows the input
    if (fileIn.is_open()) {
        inFd = inFreeKnown ? streamDescriptor(inFree, inName, O_RDONLY, inStat) : -1;
        if (inFd < 0) {
            report(inName, unproven, 0);
            return status;
        }
        inKnown = true;
        // A directory opens, and fails only at its first read, or with some
        // C++ libraries reads as an empty file.
        if (S_ISDIR(inStat.st_mode)) {
            report(inName, nullptr, EISDIR);
            fileIn.close();
        }
    } else {
        report(inName, nullptr, inOpenError);
    }
    // An input that could not be opened is looked at by its name: just after
    // the failed open, and again once the output is open.
    struct stat inLooks[2]{};
    int inLookErrors[2] = {};
    auto lookAtInput = [&](int k) { inLookErrors[k] = stat(inName, &inLooks[k]) == 0 ? 0 : errno; };
    if (!inKnown) {
        lookAtInput(0);
    }

    // The output, opened even when the input is not, so that no stale result
    // survives. Opening it to append creates it but truncates nothing: were
    // it the input under another name, the input would be gone before a
    // byte of it was read. A device or FIFO holds nothing to lose, and is
    // neither refused nor emptied. A regular file is emptied only once it
    // is known not to be the input: the input is the file opened, and the
    // output another; or, when the input could not be opened, the open and
    // both looks at the name tell the same, and that is either no file at
    // all or one file, known by its device and inode, that is not the
    // output. Where the name cannot be looked up, or what it shows changes
    // between the calls, the output is left as it is: a stale result kept
    // with a message costs less than an input destroyed.
    FreeDescriptors outFree{};
    const bool outFreeKnown = lowestFree(outFree);
    errno = 0;
    std::ofstream fileOut(outName, std::ios::app);
    const int outOpenError = errno;
    int outFd = -1;
    struct stat outStat {};
    bool outRegular = false;
    if (!fileOut.is_open()) {
        report(outName, nullptr, outOpenError);
    } else {
        outFd =
            outFreeKnown ? streamDescriptor(outFree, outName, O_WRONLY | O_APPEND, outStat) : -1;
        if (outFd < 0) {
            report(outName, unproven, 0);
            return status;
        }
        outRegular = S_ISREG(outStat.st_mode);
        bool isInput = inKnown && sameFile(outStat, inStat);
        if (outRegular && !inKnown) {
            lookAtInput(1);
            const char *left = nullptr; // why the output is left as it is
            int leftError = 0;
            for (int k = 0; k < 2; ++k) {
                if (inLookErrors[k] == 0) {
                    isInput = isInput || sameFile(inLooks[k], outStat);
                } else if (inLookErrors[k] != ENOENT && left == nullptr) {
                    left = "not emptied, since user_contacts.txt cannot be looked up";
                    leftError = inLookErrors[k];
                }
            }
            const bool named = inLookErrors[0] == 0;
            const bool agree = (inLookErrors[1] == 0) == named &&
                               (!named || sameFile(inLooks[0], inLooks[1])) &&
                               named != (inOpenError == ENOENT);
            if (left == nullptr && !agree) {
                left = "not emptied, since user_contacts.txt changed while it was looked at";
            }
            if (left != nullptr && !isInput) {
                report(outName, left, leftError);
                return status;
            }
        }
        if (outRegular && isInput) {
            report(outName, "is the same file as user_contacts.txt", 0);
            return status;
        }
        // A file that is empty already needs no emptying, and an append-only
        // one allows none.
        errno = 0;
        if (outRegular && outStat.st_size != 0 && ftruncate(outFd, 0) != 0) {
            report(outName, "cannot empty", errno);
            return status;
        }
    }

    // Numbers are scanned from chunk, a copy of what fileIn's buffer holds,
    // with a NUL byte past its end: no number or white space has one, so each
    // loop below stops there as at any other byte it does not take, and
    // leaves the chunk only at its end. refill() has the stream read once, as
    // an extraction would, so that a read error lands in its state, then
    // copies out what its buffer holds, no more, so that a FIFO's record goes
    // out as soon as its end has arrived.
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
    // The digits from pos on, added to magnitude, with each step held at
    // ceiling: a ceiling of tooLarge keeps the sum exact past any number of
    // digits, and none keeps it exact for up to 19 after the leading zeros,
    // at less cost.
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
            while (isSpace(*pos)) {
                ++pos;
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
        bool anyDigit = pos != first;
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
                anyDigit = anyDigit || pos != chunk;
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

    // A line is built whole and handed over in one write. to_chars needs no
    // locale, and costs a fraction of formatting it piece by piece.
    char line[sizeof "{ -2147483648 , -2147483648 , -2147483648 },  \n" - 1];
    const std::string_view lineEnd = " },  \n"; // how every line ends
    std::uintmax_t wholeBytes = 0;              // the lines handed over in full
    auto append = [](char *at, std::string_view piece) {
        return std::copy(piece.begin(), piece.end(), at);
    };
    auto appendNumber = [](char *at, std::int32_t value) {
        return std::to_chars(at, at + sizeof "-2147483648" - 1, value).ptr;
    };

    // After a failed write. A full disk or a size limit takes part of a line
    // before it refuses the rest. The file is cut back to its whole lines,
    // and the stream's descriptor replaced, before the failure is reported,
    // so that nothing that comes meanwhile (a second signal, say) can leave
    // that part in the file or let the stream hand it over again. Only what
    // the failed write can have added is cut, and never past the file's
    // end: anything else is another writer's. The system has no truncate
    // that only shortens, so a writer that empties the file between the look
    // at its size and the cut makes the cut lengthen it with NUL bytes:
    // afterwards the file must end where the run's last whole line did, as
    // every line ends. The stream's descriptor is for writing only, so the
    // file is read through one of its own, opened by the stream's number in
    // /dev/fd: a name, so it is used only once it shows the same file. A
    // device or FIFO keeps what the system took of the line.
    auto cutBack = [&](std::size_t failedLength) -> std::pair<const char *, int> {
        const char *const cannot = "cannot cut back to its last whole line";
        struct stat now {};
        if (fstat(outFd, &now) != 0) {
            return {cannot, errno};
        }
        const auto size = static_cast<std::uintmax_t>(now.st_size);
        if (size > wholeBytes && size <= wholeBytes + failedLength &&
            ftruncate(outFd, static_cast<off_t>(wholeBytes)) != 0) {
            return {cannot, errno};
        }
        // Opened without waiting and with no terminal to take, in case the
        // name is not what it should be; used only if it shows the file.
        const char *const cannotCheck = "cannot check that it ends in a whole line";
        const int reader =
            open(("/dev/fd/" + std::to_string(outFd)).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (reader < 0) {
            return {cannotCheck, errno};
        }
        struct stat seen {};
        const bool looked = fstat(reader, &seen) == 0;
        int lookError = looked ? 0 : errno;
        const bool same = looked && sameFile(seen, outStat);
        char tail[sizeof line];
        const std::size_t tailLength = wholeBytes == 0 ? 0 : lineEnd.size();
        const ssize_t got =
            same ? pread(reader, tail, tailLength, static_cast<off_t>(wholeBytes - tailLength)) : 0;
        lookError = got < 0 ? errno : lookError;
        close(reader); // read only, for the check: no byte of the file rests on it
        if (!looked || got < 0) {
            return {cannotCheck, lookError};
        }
        if (!same) {
            return {"cannot check that it ends in a whole line: /dev/fd shows another file", 0};
        }
        const bool ends =
            static_cast<std::uintmax_t>(seen.st_size) == wholeBytes &&
            std::string_view(tail, static_cast<std::size_t>(got)) == lineEnd.substr(0, tailLength);
        return {ends ? nullptr
                     : "cannot cut back to its last whole line: another writer changed it",
                0};
    };

    // The transcription: a record is three numbers, a, b and c, in order.
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    auto scanRecord = [&] { return scan(a) && scan(b) && scan(c); };
    while (fileOut && scanRecord()) {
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
            const int writeError = errno;
            const auto [cutFailed, cutError] =
                outRegular ? cutBack(length) : std::pair<const char *, int>{};
            // The stream hands the failed line over again as it closes: the
            // input's descriptor, proven open for reading only, takes the
            // place of its own, so that the retry fails there.
            errno = 0;
            const bool replaced = dup2(inFd, outFd) == outFd;
            const int replaceError = errno;
            report(outName, "cannot write", writeError);
            if (cutFailed != nullptr) {
                report(outName, cutFailed, cutError);
            }
            if (!replaced) {
                report(outName, "cannot replace its descriptor after the failed write",
                       replaceError);
                releaseLine();
                std::_Exit(status); // the stream is left unclosed, and its retry never made
            }
            fileOut.close();
            releaseLine();
            break;
        }
        wholeBytes += length;
        releaseLine();
    }
    if (fileIn.bad()) {
        report(inName, "cannot read", errno);
    }

    // The end. Every line has been handed over, but a file system may report
    // a failed write only as the output is closed. The input's close holds
    // no data of the run's, and libc++ reports one that could not seek back
    // over what it read ahead from a FIFO as failed: it is not checked.
    fileIn.close();
    if (fileOut.is_open()) {
        errno = 0;
        fileOut.close();
        if (!fileOut) {
            report(outName, "cannot close", errno);
        }
    }
    return status;
}
