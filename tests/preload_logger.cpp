// Preloaded into a dynamic build of quillmoth (LD_PRELOAD), it plays a tool
// of the caller's that opens descriptors of its own inside fopen, as a
// logger might. Before each fopen of a path that contains PRELOAD_LOGGER_ON
// (every path when that is unset), it opens the file PRELOAD_LOGGER_LOG to
// append, writes "fopen PATH" there, and keeps the descriptor open:
//   PRELOAD_LOGGER_COUNT   opens the log that many times (default 1)
//   PRELOAD_LOGGER_REOPEN  also opens PATH itself: "same" for what the fopen
//                          asks (reading, or appending), "other" for the
//                          other of the two, "unappended" for writing
//                          without appending
//   PRELOAD_LOGGER_ROTATE  closes the log it opened at the last fopen first,
//                          and opens the new one after the real fopen, so
//                          that the stream takes the number it freed
//   PRELOAD_LOGGER_FAIL    fails the fopen itself, leaving errno 0, as a
//                          tool might that gives no reason
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int lastLog = -1;

bool set(const char *name)
{
    return std::getenv(name) != nullptr;
}

void note(const char *path)
{
    const char *log = std::getenv("PRELOAD_LOGGER_LOG");
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string line = std::string("fopen ") + path + "\n";
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
        lastLog = fd;
    }
}

void reopen(const char *path, const char *mode)
{
    const char *how = std::getenv("PRELOAD_LOGGER_REOPEN");
    if (how == nullptr) {
        return;
    }
    const bool reads = mode[0] == 'r';
    const bool asAsked = std::strcmp(how, "same") == 0;
    const int flags = std::strcmp(how, "unappended") == 0 ? O_WRONLY | O_CREAT
                      : reads == asAsked                  ? O_RDONLY
                                                          : O_WRONLY | O_APPEND | O_CREAT;
    [[maybe_unused]] const int fd = open(path, flags, 0644);
}

using Open = FILE *(*)(const char *, const char *);

FILE *forward(const char *symbol, const char *path, const char *mode)
{
    const char *on = std::getenv("PRELOAD_LOGGER_ON");
    const bool watched =
        set("PRELOAD_LOGGER_LOG") && (on == nullptr || std::strstr(path, on) != nullptr);
    const bool rotate = watched && set("PRELOAD_LOGGER_ROTATE");
    if (rotate && lastLog >= 0) {
        close(lastLog);
    }
    if (watched && !rotate) {
        const char *count = std::getenv("PRELOAD_LOGGER_COUNT");
        for (int n = count != nullptr ? std::atoi(count) : 1; n > 0; --n) {
            note(path);
        }
        reopen(path, mode);
    }
    if (watched && set("PRELOAD_LOGGER_FAIL")) {
        errno = 0;
        return nullptr;
    }
    const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, symbol));
    FILE *const opened = real != nullptr ? real(path, mode) : nullptr;
    if (rotate) {
        note(path);
    }
    return opened;
}

} // namespace

// The C library names these parameters with reserved identifiers.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" FILE *fopen(const char *path, const char *mode)
{
    return forward("fopen", path, mode);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" FILE *fopen64(const char *path, const char *mode)
{
    return forward("fopen64", path, mode);
}
