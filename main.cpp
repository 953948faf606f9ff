// quillmoth: the start stage of the problem solver. It copies the contact
// records of user_contacts.txt, three integers each, into solutions.txt as
// one braced line per record.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

int main()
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

    errno = 0;
    std::cout << "Quillmoth Problem - Start" << std::endl;
    if (!std::cout) {
        report("standard output", errno, "write error");
    }

    errno = 0;
    std::ifstream fileIn(inName);
    if (!fileIn.is_open()) {
        report(inName, errno, "cannot open");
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
        if (fileOut.write(line, end - line).flush()) {
            whole += static_cast<std::uintmax_t>(end - line);
        } else {
            report(outName, errno, "write error");
        }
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
        // A write failed. A full disk takes part of a line before it refuses
        // the rest, and the close retries the line: cut the file back to its
        // whole lines. The failure is reported already, so a file that cannot
        // be cut (a device, say) is left as it is.
        fileOut.close();
        std::error_code ignored;
        std::filesystem::resize_file(outName, whole, ignored);
    }
    return status;
}
