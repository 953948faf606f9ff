// spawn DIR COUNT CMD [ARG...]: starts CMD in DIR COUNT times in a row,
// directly rather than through a shell, with standard output to /dev/null,
// and prints the mean wall time of one run in milliseconds.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: spawn DIR COUNT CMD [ARG...]\n", stderr);
        return 2;
    }
    const long count = std::atol(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open("/dev/null", O_WRONLY);
            if (out < 0 || dup2(out, 1) < 0 || chdir(argv[1]) < 0) {
                _exit(126);
            }
            execv(argv[3], argv + 3);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "spawn: %s failed\n", argv[3]);
            return 1;
        }
    }
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    std::printf("%.4f\n", wall.count() / static_cast<double>(count));
    return 0;
}
