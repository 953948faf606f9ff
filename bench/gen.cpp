// gen N DIR: writes N deterministic contact records to DIR/user_contacts.txt
// and the lines they must become to DIR/expected.txt.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: gen RECORDS DIR\n";
        return 2;
    }
    const long n = std::strtol(argv[1], nullptr, 10);
    const std::string dir = argv[2];
    std::ofstream in(dir + "/user_contacts.txt");
    std::ofstream out(dir + "/expected.txt");
    std::uint64_t x = 88172645463325252ULL;
    auto next = [&x]() { // xorshift64: fast, and the same on every machine
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (long i = 0; i < n; ++i) {
        // A mix of widths, as real data has: one full-range value, two short.
        const auto a = static_cast<std::int32_t>(static_cast<std::uint32_t>(next()));
        const auto b = static_cast<std::int32_t>(next() % 2001) - 1000;
        const auto c = static_cast<std::int32_t>(next() % 100000);
        in << a << ' ' << b << ' ' << c << '\n';
        out << "{ " << a << " , " << b << " , " << c << " },  \n";
    }
    in.close();
    out.close();
    if (!in || !out) {
        std::perror("gen");
        return 1;
    }
    return 0;
}
