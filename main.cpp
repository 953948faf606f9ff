// quillmoth: the start stage of the problem solver. It copies the contact
// records of user_contacts.txt, three integers each, into solutions.txt as
// one braced line per record.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char **argv)
{
    const char *const inName = "user_contacts.txt";
    const char *const outName = "solutions.txt";
    int status = 0;

    // The message goes out in one write, so that it cannot interleave.
    auto report = [&status](const char *name, int err, const char *fallback) {
        std::cerr << std::string("quillmoth: ") + name + ": " +
                         (err != 0 ? std::strerror(err) : fallback) + '\n';
        status = 1;
    };

    // A reader gone or a file-size limit is a write error, reported as such:
    // for the answer to an option as much as for a line.
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
#ifdef SIGXFSZ
        sigaction(SIGXFSZ, &ignore, nullptr);
#endif
    }

    // Arguments. The program reads none, so one it cannot use means that the
    // user expects what it does not do: it stops before the banner and before
    // any file, naming the first argument it cannot use (the second, when the
    // first can be). A leading "--" ends the options: what follows is an
    // operand.
    if (argc > 1 && !(argc == 2 && std::string_view(argv[1]) == "--")) {
        const std::string_view first = argv[1];
        const bool known = first == "--help" || first == "--version";
        if (known && argc == 2) {
            const char *const usage =
                "Usage: quillmoth [--help | --version]\n"
                "\n"
                "Prints the banner \"Quillmoth Problem - Start\", reads user_contacts.txt\n"
                "in the current directory as integers taken three at a time, and writes\n"
                "each complete record as the line \"{ a , b , c },  \" to solutions.txt,\n"
                "which it creates, or truncates in place. It takes no other argument.\n"
                "\n"
                "Exit status: 0 when the input was read to its end, or to the first value\n"
                "that is not a 32-bit integer, and every record was written; 1 when a file\n"
                "or standard output failed, with one line on standard error for each; 2\n"
                "for an argument it cannot use, before it touches a file.\n"
                "\n"
                "See quillmoth(1) for the details.\n";
            errno = 0;
            std::cout << (first == "--version" ? "quillmoth " QUILLMOTH_VERSION "\n" : usage)
                      << std::flush;
            if (!std::cout) {
                report("standard output", errno, "write error");
            }
            return status;
        }
        const bool firstUsable = known || first == "--";
        const std::string_view unusable = firstUsable ? argv[2] : first;
        const bool unknownOption = first != "--" && !unusable.empty() && unusable.front() == '-' &&
                                   unusable != "--help" && unusable != "--version" &&
                                   unusable != "--";
        // Control bytes are shown escaped, so that the message stays two lines.
        std::string shown;
        for (const char ch : unusable) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte >= 0x20 && byte != 0x7f) {
                shown += ch;
            } else if (ch == '\n' || ch == '\t') {
                shown += ch == '\n' ? "\\n" : "\\t";
            } else {
                shown += {'\\', 'x', "0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
            }
        }
        std::cerr << std::string(unknownOption ? "quillmoth: unknown option '"
                                               : "quillmoth: extra operand '") +
                         shown + "'\nTry 'quillmoth --help'.\n";
        return 2;
    }

    // The banner.
    errno = 0;
    std::cout << "Quillmoth Problem - Start" << std::endl;
    if (!std::cout) {
        report("standard output", errno, "write error");
    }

    // A data file opened on a standard descriptor that the caller closed
    // would take in whatever is meant for that descriptor. This comes after
    // the banner on purpose: a closed standard output is then reported.
    for (int fd = 0; fd <= 2; ++fd) {
        errno = 0;
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            report("/dev/null", errno, "cannot open");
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
                raise(sig); // blocked until the handler returns, then it acts
            }
        };
        sigfillset(&onSignal.sa_mask);
        // SA_RESETHAND puts a signal back to its default as it arrives, so a
        // second one acts; SA_RESTART lets a held line's write go on.
        onSignal.sa_flags = SA_RESETHAND | SA_RESTART;
        // With every signal blocked meanwhile, one call a signal can put the
        // handler in before the old action is known: a signal the caller
        // ignored gets its old action back, and one it blocked is unblocked
        // as the mask is restored.
        sigset_t everySignal;
        sigset_t maskToRestore;
        sigfillset(&everySignal);
        sigprocmask(SIG_BLOCK, &everySignal, &maskToRestore);
        auto installHandler = [&onSignal, &maskToRestore](int sig) {
            struct sigaction old {};
            if (sigaction(sig, &onSignal, &old) == 0 && old.sa_handler == SIG_IGN) {
                sigaction(sig, &old, nullptr);
            } else {
                sigdelset(&maskToRestore, sig);
            }
        };
        // Those POSIX requires, then those a system may add.
        const int held[] = {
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
        for (const int sig : held) {
            installHandler(sig);
        }
#ifdef SIGRTMIN
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
            installHandler(sig);
        }
#endif
        sigprocmask(SIG_SETMASK, &maskToRestore, nullptr);
    }
    auto releaseLine = [] { // a held signal ends the run now, by that signal
        lineInHand = 0;
        if (heldSignal != 0) {
            raise(heldSignal);
        }
    };

    // The run looks at, empties and cuts back each file through its stream's
    // descriptor, whatever becomes of the name, so which descriptor that is
    // must be proven. The proof rests on the C++ library opening a file
    // stream with one open(2), which takes the lowest free descriptor: the
    // stream's is among the few lowest free just before, and open just after.
    // A tool of the caller's (a preloaded logger, say) may take some of those
    // meanwhile, so the stream's is the one of them that shows the file its
    // name shows now. Where none does, or more than one, the run refuses and
    // changes neither file.
    auto sameFile = [](const struct stat &one, const struct stat &other) {
        return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    };
    constexpr int window = 4;
    struct Candidates {
        int lowest = -1; // the lowest free descriptor, or -1 if none could be had
        bool openBefore[window] = {};
    };
    auto freeDescriptors = [] {
        Candidates c;
        c.lowest = dup(0);
        if (c.lowest >= 0) {
            close(c.lowest);
            for (int k = 1; k < window; ++k) {
                c.openBefore[k] = fcntl(c.lowest + k, F_GETFD) >= 0;
            }
        }
        return c;
    };
    auto streamDescriptor = [&sameFile](const Candidates &c, const char *name,
                                        struct stat &opened) {
        struct stat named {};
        if (c.lowest < 0 || stat(name, &named) != 0) {
            return -1;
        }
        int found = -1;
        for (int k = 0; k < window; ++k) {
            struct stat st {};
            if (c.openBefore[k] || fstat(c.lowest + k, &st) != 0 || !sameFile(st, named)) {
                continue;
            }
            if (found >= 0) {
                return -1; // two show it: which is the stream's is not known
            }
            found = c.lowest + k;
            opened = st;
        }
        return found;
    };
    const char *const unproven = "cannot tell which descriptor it was opened on";

    // The input. What it is: the file opened, or what the name shows when it
    // could not be opened, since an unreadable input is still data to keep.
    const Candidates inCandidates = freeDescriptors();
    errno = 0;
    std::ifstream fileIn(inName);
    if (!fileIn.is_open()) {
        report(inName, errno, "cannot open");
    }
    struct stat inStat {};
    bool inStatFilled = false;
    int inFd = -1;
    if (fileIn.is_open()) {
        inFd = streamDescriptor(inCandidates, inName, inStat);
        if (inFd < 0) {
            report(inName, 0, unproven);
            return status;
        }
        inStatFilled = true;
        // A directory opens, and fails only at its first read, or with some
        // C++ libraries reads as an empty file.
        if (S_ISDIR(inStat.st_mode)) {
            report(inName, EISDIR, "is a directory");
            fileIn.close();
        }
    } else {
        inStatFilled = stat(inName, &inStat) == 0;
    }

    // The output, opened even when the input is not, so that no stale
    // result survives. Opening it to append creates it but truncates
    // nothing: were it the input under another name, the input would be gone
    // before a byte of it was read. It is emptied once the file opened is
    // known to be another. A device or FIFO holds nothing to lose, and is
    // not refused.
    const Candidates outCandidates = freeDescriptors();
    errno = 0;
    std::ofstream fileOut(outName, std::ios::app);
    int outFd = -1;
    bool outRegular = false;
    if (!fileOut.is_open()) {
        report(outName, errno, "cannot open");
    } else {
        struct stat outStat {};
        outFd = streamDescriptor(outCandidates, outName, outStat);
        if (outFd < 0) {
            report(outName, 0, unproven);
            return status;
        }
        outRegular = S_ISREG(outStat.st_mode);
        if (outRegular && inStatFilled && sameFile(outStat, inStat)) {
            report(outName, 0, "is the same file as user_contacts.txt");
            return status;
        }
        errno = 0;
        if (outRegular && ftruncate(outFd, 0) != 0) {
            report(outName, errno, "cannot truncate");
            return status;
        }
    }

    // A line is built whole and handed over in one write. to_chars needs no
    // locale, and costs a fraction of formatting it piece by piece.
    char line[sizeof "{ -2147483648 , -2147483648 , -2147483648 },  \n" - 1];
    auto append = [](char *at, std::string_view piece) {
        return std::copy(piece.begin(), piece.end(), at);
    };
    auto appendNumber = [](char *at, std::int32_t value) {
        return std::to_chars(at, at + sizeof "-2147483648" - 1, value).ptr;
    };

    // Numbers are scanned from chunk, a copy of what fileIn's buffer holds,
    // with a NUL byte past its end: no number or white space has one, so each
    // loop below stops there as at any other byte it does not take, and
    // leaves the chunk only at its end. refill() has the stream read once, as an
    // extraction would, so that a read error lands in its state, then copies
    // out what its buffer holds, no more, so that a FIFO's record goes out as
    // soon as its end has arrived.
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
    // A magnitude past that of INT32_MIN is out of range for either sign.
    static constexpr std::uint64_t minMagnitude = std::uint64_t{1} << 31;
    static constexpr std::uint64_t tooLarge = minMagnitude + 1;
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
        // Digits are summed as they come, which is exact for up to 19 of
        // them. A longer run, or one that the end of the chunk cuts, is
        // taken again digit by digit and held at tooLarge, so that it can go
        // on past a refill.
        const char *const first = pos;
        std::uint64_t magnitude = 0;
        for (std::uint64_t digit; (digit = digitOf(*pos)) <= 9; ++pos) {
            magnitude = magnitude * 10 + digit;
        }
        bool digits = pos != first;
        if (pos - first > 19 || pos == chunkEnd) {
            auto take = [&magnitude](std::uint64_t digit) {
                magnitude = std::min(magnitude * 10 + digit, tooLarge);
            };
            magnitude = 0;
            std::for_each(first, pos, [&](char ch) { take(digitOf(ch)); });
            while (pos == chunkEnd && refill()) {
                for (std::uint64_t digit; (digit = digitOf(*pos)) <= 9; ++pos) {
                    take(digit);
                    digits = true;
                }
            }
            if (fileIn.bad()) {
                return false; // a read error, not the end, cut the digits short
            }
        }
        if (!digits || magnitude > (negative ? minMagnitude : minMagnitude - 1)) {
            return false;
        }
        value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                   : static_cast<std::int64_t>(magnitude));
        return true;
    };

    // The transcription: a record is three numbers, a, b and c, in order.
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    auto scanRecord = [&] { return scan(a) && scan(b) && scan(c); };
    std::uintmax_t wholeBytes = 0; // the lines handed over in full
    while (fileOut && scanRecord()) {
        char *end = append(line, "{ ");
        end = appendNumber(end, a);
        end = append(end, " , ");
        end = appendNumber(end, b);
        end = append(end, " , ");
        end = appendNumber(end, c);
        end = append(end, " },  \n");
        // The line reaches the system before the next token is read; a
        // termination signal waits until it is whole.
        lineInHand = 1;
        errno = 0;
        if (!fileOut.write(line, end - line).flush()) {
            const int writeError = errno;
            // A full disk or a size limit takes part of a line before it
            // refuses the rest. The file is cut back to its whole lines before
            // anything else, so that nothing that comes while the failure is
            // reported can leave that part; never past its end, since
            // something else may have emptied it. A device or FIFO keeps what
            // the system took.
            struct stat now {};
            errno = 0;
            const bool cutBack =
                !outRegular ||
                (fstat(outFd, &now) == 0 &&
                 ftruncate(outFd, std::min(now.st_size, static_cast<off_t>(wholeBytes))) == 0);
            const int cutError = errno;
            // The stream hands the failed line over again as it closes. Its
            // descriptor now shows the input, open for reading only, so the
            // retry fails there and the stream closes what it holds.
            dup2(inFd, outFd);
            report(outName, writeError, "write error");
            if (!cutBack) {
                report(outName, cutError, "cannot cut back");
            }
            break; // the line stays in hand until the stream is closed
        }
        wholeBytes += static_cast<std::uintmax_t>(end - line);
        releaseLine();
    }
    if (fileIn.bad()) {
        report(inName, errno, "read error");
    }

    // The end.
    fileIn.close();
    if (fileOut) {
        errno = 0;
        fileOut.close();
        if (!fileOut) {
            report(outName, errno, "close error");
        }
    } else if (fileOut.is_open()) {
        fileOut.close();
        releaseLine();
    }
    return status;
}
