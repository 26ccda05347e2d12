// What the benchmarks share: a raw pseudo-terminal pair, a writer that
// pushes everything into it, and the process's resident memory.
#pragma once

#include <QString>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

inline long RssBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct TPty {
    int Master = -1, Slave = -1;
    QString Path;
    TPty() {
        char name[256] = {};
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            return;
        termios tio{};
        tcgetattr(Slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(Slave, TCSANOW, &tio);
        Path = QString::fromLocal8Bit(name);
    }
    ~TPty() {
        ::close(Master);
        ::close(Slave);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;
};

// Writes all n bytes, in pieces the pty takes; false when the pty refuses.
inline bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, p, std::min<size_t>(n, 65536));
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        p += k;
        n -= size_t(k);
    }
    return true;
}
