// quillmoth: the start stage of the problem solver. It copies the contact
// records of user_contacts.txt, three integers each, into solutions.txt as
// one braced line per record.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

    // Signals. A termination signal (any whose default action ends the
    // process, but SIGPIPE and SIGXFSZ, below, and the signals of the
    // program's own faults, which must act at once) is held while a line is
    // in hand: once the line is whole, it ends the run by that same signal.
    // At any other moment it ends the run at once, and so does a second one,
    // so that a stalled reader of a FIFO cannot hold the run. SA_RESETHAND
    // puts each back to its default as it arrives, so the handler only has
    // to hold it or raise it again. A handler reaches only static state.
    static volatile std::sig_atomic_t lineInHand = 0;
    static volatile std::sig_atomic_t heldSignal = 0;
    struct sigaction onSignal {};
    onSignal.sa_handler = [](int sig) {
        if (lineInHand != 0 && heldSignal == 0) {
            heldSignal = sig;
        } else {
            raise(sig); // blocked until the handler returns, then it acts
        }
    };
    sigfillset(&onSignal.sa_mask);
    onSignal.sa_flags = SA_RESETHAND | SA_RESTART; // a held line's write goes on
    // With every signal blocked meanwhile, the handler can go in before the
    // old action is known, in one call a signal: what the caller ignored is
    // put back, and what it blocked is unblocked as the mask is restored.
    sigset_t all;
    sigset_t mask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask);
    auto hold = [&onSignal, &mask](int sig) {
        struct sigaction old {};
        if (sigaction(sig, &onSignal, &old) == 0 && old.sa_handler == SIG_IGN) {
            sigaction(sig, &old, nullptr);
        } else {
            sigdelset(&mask, sig);
        }
    };
    // The signals POSIX requires, then each other one where the system has it.
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2}) {
        hold(sig);
    }
#ifdef SIGPROF
    hold(SIGPROF);
#endif
#ifdef SIGVTALRM
    hold(SIGVTALRM);
#endif
#ifdef SIGXCPU
    hold(SIGXCPU);
#endif
#ifdef SIGIO
    hold(SIGIO);
#endif
#ifdef SIGPWR
    hold(SIGPWR);
#endif
#ifdef SIGSTKFLT
    hold(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        hold(sig);
    }
#endif
    // A reader gone or a file-size limit is a write error, reported as such.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
#ifdef SIGXFSZ
    sigaction(SIGXFSZ, &ignore, nullptr);
#endif
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    auto releaseLine = [] { // a held signal ends the run now, by that signal
        lineInHand = 0;
        if (heldSignal != 0) {
            raise(heldSignal);
        }
    };

    // Options. The first argument that starts with '-' decides; a mistyped
    // one must not cost the user a result, so no option touches a file.
    const auto isOption = [](const char *arg) { return arg[0] == '-'; };
    if (char **const first = std::find_if(argv + 1, argv + argc, isOption); first != argv + argc) {
        const std::string_view option = *first;
        if (option != "--help" && option != "--version") {
            std::cerr << "quillmoth: unknown option '" + std::string(option) +
                             "'\nTry 'quillmoth --help'.\n";
            return 2;
        }
        const char *const usage =
            "Usage: quillmoth [--help | --version]\n"
            "\n"
            "Prints the banner \"Quillmoth Problem - Start\", reads user_contacts.txt\n"
            "in the current directory as integers taken three at a time, and writes\n"
            "each complete record as the line \"{ a , b , c },  \" to solutions.txt,\n"
            "which it creates, or truncates in place. Arguments that do not start\n"
            "with '-' are ignored; the first that does decides what is done.\n"
            "\n"
            "Exit status: 0 when the input was read to its end, or to the first value\n"
            "that is not a 32-bit integer, and every record was written; 1 when a file\n"
            "or standard output failed, with one line on standard error for each; 2\n"
            "for an unknown option.\n"
            "\n"
            "See quillmoth(1) for the details.\n";
        errno = 0;
        std::cout << (option == "--version" ? "quillmoth " QUILLMOTH_VERSION "\n" : usage)
                  << std::flush;
        if (!std::cout) {
            report("standard output", errno, "write error");
        }
        return status;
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

    // The input. An open takes the lowest free descriptor, so the one each
    // stream is about to take is known beforehand: through it the run looks
    // at, and cuts, the file it opened, whatever becomes of the name.
    auto nextDescriptor = [] {
        const int fd = dup(0);
        close(fd);
        return fd;
    };
    const int inFd = nextDescriptor();
    errno = 0;
    std::ifstream fileIn(inName);
    if (!fileIn.is_open()) {
        report(inName, errno, "cannot open");
    }
    // What the input is: the file opened, or what the name shows when it
    // could not be opened, since an unreadable input is still data to keep.
    struct stat inFile {};
    const bool inKnown = (fileIn.is_open() ? fstat(inFd, &inFile) : stat(inName, &inFile)) == 0;
    // A directory opens, and fails only at its first read, or with some C++
    // libraries reads as an empty file.
    if (fileIn.is_open() && inKnown && S_ISDIR(inFile.st_mode)) {
        report(inName, EISDIR, "is a directory");
        fileIn.close();
    }

    // The output, opened even when the input is not, so that no stale
    // result survives. Opening it to append creates it but truncates
    // nothing: were it the input under another name, the input would be gone
    // before a byte of it was read. It is emptied once the file opened is
    // known to be another. A device or FIFO holds nothing to lose, and is
    // not refused.
    const int outFd = nextDescriptor();
    errno = 0;
    std::ofstream fileOut(outName, std::ios::app);
    if (!fileOut.is_open()) {
        report(outName, errno, "cannot open");
    } else {
        struct stat outFile {};
        errno = 0;
        const bool outKnown = fstat(outFd, &outFile) == 0;
        const bool regular = outKnown && S_ISREG(outFile.st_mode);
        if (regular && inKnown && outFile.st_dev == inFile.st_dev &&
            outFile.st_ino == inFile.st_ino) {
            report(outName, 0, "is the same file as user_contacts.txt");
            return status;
        }
        if (!outKnown || (regular && ftruncate(outFd, 0) != 0)) {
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

    // Numbers are scanned from chunk, a copy of what fileIn's buffer holds.
    // peek() has the stream refill its buffer with one read, as an
    // extraction would, so that a read error lands in its state; readsome()
    // then copies out what the buffer holds, no more, so that a FIFO's
    // record goes out as soon as its end has arrived.
    char chunk[1 << 13];
    const char *pos = chunk;
    const char *chunkEnd = chunk;
    auto peekByte = [&]() -> int { // the next byte, left in place; EOF at the end or on error
        if (pos == chunkEnd && fileIn.good()) {
            errno = 0; // a failed read's reason is reported after the loop
            if (fileIn.peek() != std::char_traits<char>::eof()) {
                pos = chunk;
                chunkEnd = chunk + fileIn.readsome(chunk, sizeof chunk);
            }
        }
        return pos != chunkEnd ? static_cast<unsigned char>(*pos) : EOF;
    };
    auto isSpace = [](int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    auto isDigit = [](int ch) { return ch >= '0' && ch <= '9'; };
    // A decimal integer in the classic locale: white space, an optional
    // sign, digits; the byte after the last digit is left for the next scan.
    auto scan = [&](std::int32_t &value) {
        while (isSpace(peekByte())) {
            ++pos;
        }
        const bool negative = peekByte() == '-';
        if (negative || peekByte() == '+') {
            ++pos;
        }
        constexpr std::int64_t lowest = std::int64_t{1} << 31; // the magnitude of INT32_MIN
        std::int64_t magnitude = 0;
        bool digits = false;
        for (int ch; isDigit(ch = peekByte()); ++pos) {
            magnitude = std::min(magnitude * 10 + (ch - '0'), lowest + 1); // past it is too far
            digits = true;
        }
        if (!digits || fileIn.bad() || magnitude > (negative ? lowest : lowest - 1)) {
            return false;
        }
        value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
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
        // Every line reaches the system before the next token is read, so a
        // run cut short leaves whole lines only.
        lineInHand = 1;
        errno = 0;
        if (!fileOut.write(line, end - line).flush()) {
            report(outName, errno, "write error");
            break; // the line stays in hand until the file is cut back below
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
        // A write failed. A full disk or a size limit takes part of a line
        // before it refuses the rest: cut the file back to its whole lines,
        // through the run's own descriptor. The stream would hand the failed
        // line over again as it closes, so that descriptor is closed first,
        // and the retry goes nowhere. A file that cannot be cut (a device,
        // say) keeps what the system took of the line; the failure is
        // reported already.
        [[maybe_unused]] const int cut = ftruncate(outFd, static_cast<off_t>(wholeBytes));
        close(outFd);
        fileOut.close();
        releaseLine();
    }
    return status;
}
