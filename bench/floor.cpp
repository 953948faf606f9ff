// floor: the least work the flush-every-line rule allows. It prints the
// banner, then copies expected.txt to solutions.txt with one write(2) per
// line and parses nothing, so its time is that of the same system calls
// alone. It uses nothing of the C++ library, and links statically, so its
// start is what a program's start can cost.
// floor --read: the least an input that holds no record can cost. It prints
// the banner, creates solutions.txt empty, and reads user_contacts.txt to its
// end in the blocks the program's input stream reads, looking at no byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int readOnly()
{
    // GNU libstdc++'s filebuf holds BUFSIZ bytes and fills all but one.
    static char buf[8191];
    const int in = open("user_contacts.txt", O_RDONLY);
    const int out = open("solutions.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
        std::perror("floor");
        return 1;
    }
    for (ssize_t got; (got = read(in, buf, sizeof buf)) != 0;) {
        if (got < 0) {
            std::perror("floor: read");
            return 1;
        }
    }
    close(in);
    return close(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // A mistyped mode would otherwise time the copy of an empty expected.txt.
    const bool readMode = argc == 2 && std::strcmp(argv[1], "--read") == 0;
    if (argc > 1 && !readMode) {
        std::fputs("usage: floor [--read]\n", stderr);
        return 2;
    }
    static char buf[1 << 16];
    const char banner[] = "Quillmoth Problem - Start\n";
    if (write(1, banner, sizeof banner - 1) != sizeof banner - 1) {
        std::perror("floor: standard output");
        return 1;
    }
    if (readMode) {
        return readOnly();
    }
    const int in = open("expected.txt", O_RDONLY);
    const int out = open("solutions.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
        std::perror("floor");
        return 1;
    }
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = read(in, buf + kept, sizeof buf - kept);
        if (got < 0) {
            std::perror("floor: read");
            return 1;
        }
        if (got == 0) {
            break;
        }
        const char *p = buf;
        const char *end = p + kept + got;
        while (const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p))) {
            const std::size_t len = nl + 1 - p;
            if (write(out, p, len) != static_cast<ssize_t>(len)) {
                std::perror("floor: write");
                return 1;
            }
            p = nl + 1;
        }
        kept = end - p;
        std::memmove(buf, p, kept);
    }
    close(in);
    return close(out) == 0 ? 0 : 1;
}
