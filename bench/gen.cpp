// gen N DIR: writes N deterministic contact records to DIR/user_contacts.txt
// and the lines they must become to DIR/expected.txt.
// gen --white KIND BYTES DIR: writes BYTES bytes of white space alone to
// DIR/user_contacts.txt and an empty DIR/expected.txt. KIND is spaces,
// newlines, or mixed: all six white-space bytes in a fixed pseudo-random order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Closes both files, and says whether they were written whole.
int finish(std::ofstream &in, std::ofstream &out)
{
    in.close();
    out.close();
    if (!in || !out) {
        std::perror("gen");
        return 1;
    }
    return 0;
}

std::uint64_t x = 88172645463325252ULL;

std::uint64_t next() // xorshift64: fast, and the same on every machine
{
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

int white(const std::string &kind, const char *bytesArg, const std::string &dir)
{
    char *end = nullptr;
    const long long bytes = std::strtoll(bytesArg, &end, 10);
    if (*bytesArg == '\0' || *end != '\0' || bytes < 0) {
        std::cerr << "gen: not a byte count: " << bytesArg << '\n';
        return 2;
    }
    const char six[] = {' ', '\t', '\n', '\v', '\f', '\r'};
    char only = '\0';
    if (kind == "spaces") {
        only = ' ';
    } else if (kind == "newlines") {
        only = '\n';
    } else if (kind != "mixed") {
        std::cerr << "gen: unknown white-space kind: " << kind << " (spaces, newlines, mixed)\n";
        return 2;
    }
    std::ofstream in(dir + "/user_contacts.txt", std::ios::binary);
    std::ofstream out(dir + "/expected.txt");
    // Large blocks, so that 100 MB take a moment rather than a minute.
    std::vector<char> block(1 << 20);
    for (long long left = bytes; left > 0 && in;) {
        const auto n = static_cast<std::size_t>(
            std::min<long long>(left, static_cast<long long>(block.size())));
        if (only != '\0') {
            std::memset(block.data(), only, n);
        } else {
            // One draw a byte, its top bits, which xorshift mixes best.
            for (std::size_t i = 0; i < n; ++i) {
                block[i] = six[(next() >> 32) % sizeof six];
            }
        }
        in.write(block.data(), static_cast<std::streamsize>(n));
        left -= static_cast<long long>(n);
    }
    return finish(in, out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "--white") {
        return white(argv[2], argv[3], argv[4]);
    }
    if (argc != 3) {
        std::cerr << "usage: gen RECORDS DIR\n"
                     "       gen --white spaces|newlines|mixed BYTES DIR\n";
        return 2;
    }
    const long n = std::strtol(argv[1], nullptr, 10);
    const std::string dir = argv[2];
    std::ofstream in(dir + "/user_contacts.txt");
    std::ofstream out(dir + "/expected.txt");
    for (long i = 0; i < n; ++i) {
        // A mix of widths, as real data has: one full-range value, two short.
        const auto a = static_cast<std::int32_t>(static_cast<std::uint32_t>(next()));
        const auto b = static_cast<std::int32_t>(next() % 2001) - 1000;
        const auto c = static_cast<std::int32_t>(next() % 100000);
        in << a << ' ' << b << ' ' << c << '\n';
        out << "{ " << a << " , " << b << " , " << c << " },  \n";
    }
    return finish(in, out);
}
