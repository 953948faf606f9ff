// stress BINARY DIR SIGNAL RUNS PARALLEL MAX_MS: runs BINARY on
// DIR/user_contacts.txt RUNS times, PARALLEL at once, each in its own folder,
// kills each with SIGNAL at a random moment up to MAX_MS milliseconds in, and
// counts how the output files end. DIR/expected.txt is the right output.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Tally {
    long killed = 0;   // ended by the signal, as intended
    long finished = 0; // ended before the signal came
    long cutShort = 0; // the last line has no line feed
    long wrong = 0;    // bytes that are not the right output's
    long otherEnd = 0; // ended any other way
};

pid_t start(const char *binary, const std::string &dir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        if (out < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) < 0) {
            _exit(126);
        }
        for (int sig = 1; sig < NSIG; ++sig) {
            signal(sig, SIG_DFL); // what the shell ignores must not spoil a kill
        }
        execl(binary, binary, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Compares the output's last bytes with the right output at the same place.
void judge(const std::string &file, const std::string &expected, Tally &t)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in ? static_cast<long long>(in.tellg()) : 0);
    const std::size_t tail = size < 128 ? size : 128;
    std::string last(tail, '\0');
    in.seekg(static_cast<std::streamoff>(size - tail));
    in.read(last.data(), static_cast<std::streamsize>(tail));
    if (size > expected.size() || expected.compare(size - tail, tail, last) != 0) {
        ++t.wrong;
    } else if (size > 0 && last.back() != '\n') {
        ++t.cutShort;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fputs("usage: stress BINARY DIR SIGNAL RUNS PARALLEL MAX_MS\n", stderr);
        return 2;
    }
    const char *binary = argv[1];
    const std::string dir = argv[2];
    const int sig = std::atoi(argv[3]);
    const long runs = std::atol(argv[4]);
    const int parallel = std::atoi(argv[5]);
    const int maxMs = std::atoi(argv[6]);
    std::ifstream in(dir + "/expected.txt", std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};

    std::mt19937 rng(static_cast<unsigned>(sig) * 7919U + static_cast<unsigned>(runs));
    std::uniform_int_distribution<int> moment(1, maxMs * 1000);
    Tally t;
    struct Run {
        int at; // microseconds after the batch starts that the kill goes out
        pid_t pid;
        std::string dir;
    };
    for (long done = 0; done < runs; done += parallel) {
        std::vector<Run> batch;
        for (long i = 0; i < parallel && done + i < runs; ++i) {
            const std::string own = dir + "/run" + std::to_string(i);
            mkdir(own.c_str(), 0755);
            unlink((own + "/solutions.txt").c_str());
            symlink("../user_contacts.txt", (own + "/user_contacts.txt").c_str());
            batch.push_back({moment(rng), start(binary, own), own});
        }
        std::sort(batch.begin(), batch.end(),
                  [](const Run &x, const Run &y) { return x.at < y.at; });
        const auto t0 = std::chrono::steady_clock::now();
        for (const Run &run : batch) {
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(run.at));
            kill(run.pid, sig);
        }
        for (const Run &run : batch) {
            int status = 0;
            waitpid(run.pid, &status, 0);
            if (WIFSIGNALED(status) && WTERMSIG(status) == sig) {
                ++t.killed;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                ++t.finished;
            } else {
                ++t.otherEnd;
            }
            judge(run.dir + "/solutions.txt", expected, t);
        }
    }
    std::printf("%ld %ld %ld %ld %ld\n", t.killed, t.finished, t.otherEnd, t.cutShort, t.wrong);
    return 0;
}
