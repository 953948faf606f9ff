// floor: the least work the flush-every-line rule allows. It prints the
// banner, then copies expected.txt to solutions.txt with one write(2) per
// line and parses nothing, so its time is that of the same system calls
// alone. It uses nothing of the C++ library, and links statically, so its
// start is what a program's start can cost.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main()
{
    static char buf[1 << 16];
    const char banner[] = "Quillmoth Problem - Start\n";
    if (write(1, banner, sizeof banner - 1) != sizeof banner - 1) {
        std::perror("floor: standard output");
        return 1;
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
