// floor: the least work the flush-every-line rule allows. It copies
// expected.txt to solutions.txt with one write(2) per line and parses
// nothing, so its time is the cost of the writes themselves.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main()
{
    const int in = open("expected.txt", O_RDONLY);
    const int out = open("solutions.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
        std::perror("floor");
        return 1;
    }
    std::vector<char> buf(1 << 16);
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = read(in, buf.data() + kept, buf.size() - kept);
        if (got < 0) {
            std::perror("floor: read");
            return 1;
        }
        if (got == 0) {
            break;
        }
        const char *p = buf.data();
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
        std::memmove(buf.data(), p, kept);
    }
    return close(out) == 0 ? 0 : 1;
}
