// Every port has a reader and a display thread, and glibc gives each busy
// thread a heap of its own (up to eight a processor), which keeps what it
// once held. With sixteen flooding ports that is a few megabytes a port for
// nothing: the window's program shares as many heaps as there are
// processors. MALLOC_ARENA_MAX, when set, is left to decide.
#pragma once

void KvShareMallocArenas();
