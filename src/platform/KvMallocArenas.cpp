#include "platform/KvMallocArenas.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#include <sched.h>
#endif

void KvShareMallocArenas() {
#ifdef __GLIBC__
    if (std::getenv("MALLOC_ARENA_MAX"))
        return;
    // The processors this process may run on, not all the machine has.
    int cpus = int(std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        cpus = CPU_COUNT(&set);
    mallopt(M_ARENA_MAX, std::max(2, cpus));
#endif
}
