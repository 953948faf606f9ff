// Preloaded into a dynamic build of quillmoth (LD_PRELOAD), it plays a tool
// of the caller's that opens a descriptor of its own inside fopen, as a
// logger might: before each fopen of a path that contains PRELOAD_LOGGER_ON
// (every path when that is unset), it opens the file PRELOAD_LOGGER_LOG to
// append, writes "fopen PATH" there, and keeps the descriptor open.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note(const char *path)
{
    const char *log = std::getenv("PRELOAD_LOGGER_LOG");
    const char *on = std::getenv("PRELOAD_LOGGER_ON");
    if (log == nullptr || (on != nullptr && std::strstr(path, on) == nullptr)) {
        return;
    }
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string line = std::string("fopen ") + path + "\n";
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
    }
}

using Open = FILE *(*)(const char *, const char *);

FILE *forward(const char *symbol, const char *path, const char *mode)
{
    note(path);
    const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, symbol));
    return real != nullptr ? real(path, mode) : nullptr;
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
