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

    // Asking for help must not cost the user a result: no banner, no file.
    const std::string_view option = argc == 2 ? argv[1] : "";
    if (option == "--help" || option == "--version") {
        const char *const usage =
            "Usage: quillmoth [--help | --version]\n"
            "\n"
            "Prints the banner \"Quillmoth Problem - Start\", reads user_contacts.txt\n"
            "in the current directory as integers taken three at a time, and writes\n"
            "each complete record as the line \"{ a , b , c },  \" to solutions.txt,\n"
            "which it creates or replaces. Other arguments are ignored.\n"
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

    // A termination signal that arrives while a line is being handed over
    // waits for the line to be whole, then ends the run by that same signal;
    // at any other moment it ends the run at once. A second one does not
    // wait, so a stalled reader of a FIFO cannot hold the run. A handler can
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
    auto handedOver = [] { // raising a deferred signal now ends the run by it
        handingOver = 0;
        if (deferred != 0) {
            std::raise(deferred);
        }
    };
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) { // caller's choice
            sigaction(sig, &onSignal, nullptr);
        }
    }
    // A reader gone or a file-size limit is a write error, reported as such.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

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
    // or FIFO may serve as both.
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

    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::uintmax_t whole = 0; // bytes of the lines handed over in full
    errno = 0;
    while (fileOut && fileIn >> a >> b >> c) {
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
