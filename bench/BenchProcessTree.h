#pragma once
// CPU time and memory of a forwarder: the process and everything it forked.
#include <sys/types.h>

namespace BenchProcessTree {
// User plus system seconds of the process and its descendants, reaped ones included.
double CpuSeconds(pid_t root);
// Proportional set size of the process and its descendants, in KiB.
long PssKiB(pid_t root);
} // namespace BenchProcessTree
