// quillmoth: the start stage of the problem solver. It copies the contact
// records of user_contacts.txt, three integers each, into solutions.txt as
// one braced line per record.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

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

    // A termination signal (any whose default action ends the process, but
    // SIGPIPE and SIGXFSZ, below, and the signals of the program's own
    // faults, which must act at once) is held while a line is being handed
    // over: once the line is whole, it ends the run by that same signal. At
    // any other moment it ends the run at once, and so does a second one, so
    // that a stalled reader of a FIFO cannot hold the run. What the caller
    // ignores stays ignored; what it blocked is unblocked. A handler can
    // reach nothing but static state, hence these two.
    static volatile std::sig_atomic_t handingOver = 0;
    static volatile std::sig_atomic_t deferred = 0;
    struct sigaction onSignal {};
    onSignal.sa_handler = [](int sig) {
        if (handingOver != 0 && deferred == 0) {
            deferred = sig;
        } else {
            std::signal(sig, SIG_DFL);
            std::raise(sig);
        }
    };
    sigfillset(&onSignal.sa_mask);
    onSignal.sa_flags = SA_RESTART; // a held line's write goes on, not the library's retry
    sigset_t handled;
    sigemptyset(&handled);
    auto handle = [&onSignal, &handled](int sig) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(sig, &onSignal, nullptr);
            sigaddset(&handled, sig);
        }
    };
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGIO,
                          SIGPROF, SIGVTALRM, SIGXCPU, SIGPWR, SIGSTKFLT}) {
        handle(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        handle(sig);
    }
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    auto handedOver = [] { // raising a deferred signal now ends the run by it
        handingOver = 0;
        if (deferred != 0) {
            std::raise(deferred);
        }
    };
    // A reader gone or a file-size limit is a write error, reported as such.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // Asking for help must not cost the user a result: no banner, no file.
    const std::string_view option = argc == 2 ? argv[1] : "";
    if (option == "--help" || option == "--version") {
        const char *const usage =
            "Usage: quillmoth [--help | --version]\n"
            "\n"
            "Prints the banner \"Quillmoth Problem - Start\", reads user_contacts.txt\n"
            "in the current directory as integers taken three at a time, and writes\n"
            "each complete record as the line \"{ a , b , c },  \" to solutions.txt,\n"
            "which it creates, or truncates in place. Other arguments are ignored.\n"
            "\n"
            "Exit status: 0 when the input was read to its end, or to the first value\n"
            "that is not a 32-bit integer, and every record was written; 1 when a file\n"
            "or standard output failed, with one line on standard error for each.\n"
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

    errno = 0;
    std::cout << "Quillmoth Problem - Start" << std::endl;
    if (!std::cout) {
        report("standard output", errno, "write error");
    }

    // A data file opened on a standard descriptor that the caller closed
    // would take in whatever is meant for that descriptor.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            report("/dev/null", errno, "cannot open");
            return status;
        }
    }

    errno = 0;
    std::ifstream fileIn(inName);
    if (!fileIn.is_open()) {
        report(inName, errno, "cannot open");
    }

    // Opening the output truncates it: were it the input under another
    // name, the input would be gone before a byte of it was read. A device
    // or FIFO holds nothing to lose, and is not refused.
    std::error_code ec;
    if (std::filesystem::is_regular_file(outName, ec) &&
        std::filesystem::equivalent(inName, outName, ec)) {
        report(outName, 0, "is the same file as user_contacts.txt");
        return status;
    }

    // Opened even when the input is not, so that no stale result survives.
    errno = 0;
    std::ofstream fileOut(outName);
    if (!fileOut.is_open()) {
        report(outName, errno, "cannot open");
    }

    // A line is built whole and handed over in one write. to_chars needs no
    // locale, and costs a fraction of formatting it piece by piece.
    constexpr std::size_t width = std::numeric_limits<std::int32_t>::digits10 + 2; // with sign
    char line[sizeof "{  ,  ,  },  \n" - 1 + 3 * width];
    auto text = [](char *at, std::string_view piece) {
        return std::copy(piece.begin(), piece.end(), at);
    };
    auto number = [](char *at, std::int32_t value) {
        return std::to_chars(at, at + width, value).ptr;
    };

    // Numbers are scanned straight from fileIn's own buffer: peek() has the
    // stream refill it with one read, as an extraction would, so that a read
    // error lands in its state; readsome() then hands over what it holds, no
    // more, so that a FIFO's record goes out as soon as its end has arrived.
    char chunk[1 << 13];
    const char *pos = chunk;
    const char *filled = chunk; // the end of what chunk holds
    auto next = [&]() -> int {  // the next byte, left in place; EOF at the end or on error
        if (pos == filled && fileIn.peek() != std::char_traits<char>::eof()) {
            pos = chunk;
            filled = chunk + fileIn.readsome(chunk, sizeof chunk);
        }
        return pos != filled ? static_cast<unsigned char>(*pos) : EOF;
    };
    auto isSpace = [](int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    auto isDigit = [](int ch) { return ch >= '0' && ch <= '9'; };
    // A decimal integer in the classic locale: white space, an optional
    // sign, digits; the byte after the last digit is left for the next read.
    auto read = [&](std::int32_t &value) {
        while (isSpace(next())) {
            ++pos;
        }
        const bool negative = next() == '-';
        if (negative || next() == '+') {
            ++pos;
        }
        constexpr std::int64_t lowest = std::int64_t{1} << 31; // the magnitude of INT32_MIN
        std::int64_t magnitude = 0;
        bool digits = false;
        for (int ch; isDigit(ch = next()); ++pos) {
            magnitude = std::min(magnitude * 10 + (ch - '0'), lowest + 1); // past it is too far
            digits = true;
        }
        if (!digits || fileIn.bad() || magnitude > (negative ? lowest : lowest - 1)) {
            return false;
        }
        value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
        return true;
    };

    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::uintmax_t whole = 0; // bytes of the lines handed over in full
    errno = 0;
    while (fileOut && read(a) && read(b) && read(c)) {
        char *end = text(line, "{ ");
        end = number(end, a);
        end = text(end, " , ");
        end = number(end, b);
        end = text(end, " , ");
        end = number(end, c);
        end = text(end, " },  \n");
        // Every line reaches the system before the next token is read, so a
        // run cut short leaves whole lines only.
        handingOver = 1;
        if (!fileOut.write(line, end - line).flush()) {
            report(outName, errno, "write error");
            break; // still handing over, until the file is cut back below
        }
        whole += static_cast<std::uintmax_t>(end - line);
        handedOver();
    }
    if (fileIn.bad()) {
        report(inName, errno, "read error");
    }

    fileIn.close();
    if (fileOut) {
        errno = 0;
        fileOut.close();
        if (!fileOut) {
            report(outName, errno, "close error");
        }
    } else if (fileOut.is_open()) {
        // A write failed. A full disk or a size limit takes part of a line
        // before it refuses the rest, and the close retries the line: cut the
        // file back to its whole lines. The failure is reported already, so a
        // file that cannot be cut (a device, say) is left as it is.
        fileOut.close();
        std::filesystem::resize_file(outName, whole, ec);
        handedOver();
    }
    return status;
}
