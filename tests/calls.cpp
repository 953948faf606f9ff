// The system calls of the program that tests hold it in, by the numbers and
// names of its own architecture. This file alone has them: a 32-bit x86
// build's (QUILLMOTH_M32) are i386's, whose header cannot stand beside the
// 64-bit one that <sys/syscall.h> brings the rest of the harness. A build
// that an emulator runs (QUILLMOTH_S390X) has its calls made by the
// emulator, in this machine's numbers.
#include "harness.hpp"

#if QUILLMOTH_M32
#include <asm/unistd_32.h>
#else
#include <sys/syscall.h>
#endif

namespace harness {

const Call writeCall{__NR_write, "write"};
const Call openatCall{__NR_openat, "openat"};
// A 32-bit program's 64-bit offsets have a call of their own.
#if QUILLMOTH_M32
const Call ftruncateCall{__NR_ftruncate64, "ftruncate64"};
#else
const Call ftruncateCall{__NR_ftruncate, "ftruncate"};
#endif

} // namespace harness
