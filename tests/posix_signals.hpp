// Forced into a build of main.cpp (-include), it hides the name of every
// signal that POSIX does not require, as on a system that has only those.
#include <signal.h>

#undef SIGIO
#undef SIGPOLL
#undef SIGPROF
#undef SIGPWR
#undef SIGRTMAX
#undef SIGRTMIN
#undef SIGSTKFLT
#undef SIGVTALRM
#undef SIGXCPU
#undef SIGXFSZ
