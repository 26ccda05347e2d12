#include "support/KvPty.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

KvPty::KvPty() {
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    // Non-blocking, so a test on the user-interface thread can write more
    // than the line holds while the port under test keeps reading.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Programs the test starts must not hold the line open behind its back.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    FMaster = master;
    // The slave stays open here so that closing the port under test never hangs up the line.
    // It writes the markers of readSent; non-blocking, so a full line never stops the test.
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    FSlave = slave;
    FSlavePath = QString::fromLocal8Bit(name);
}

KvPty::~KvPty() {
    closeMaster();
    if (FSlave >= 0)
        ::close(FSlave);
}

void KvPty::closeMaster() {
    if (FMaster >= 0)
        ::close(FMaster);
    FMaster = -1;
}

bool KvPty::write(const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(FMaster, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                pollfd p{FMaster, POLLOUT, 0};
                ::poll(&p, 1, 1);
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray KvPty::read(int count, int timeoutMs) {
    QByteArray out;
    char buf[4096];
    while (out.size() < count) {
        pollfd p{FMaster, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

QByteArray KvPty::readAll(int quietMs) {
    return read(INT_MAX, quietMs);
}

QByteArray KvPty::readSent(int timeoutMs) {
    static const QByteArray kMarker("\x02<kv-pty-marker>\x03");
    QByteArray out;
    qsizetype marked = 0;
    char buf[4096];
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (marked < kMarker.size()) {
            const ssize_t n =
                ::write(FSlave, kMarker.constData() + marked, size_t(kMarker.size() - marked));
            if (n > 0)
                marked += n;
        }
        pollfd p{FMaster, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        const ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
        const qsizetype at = marked == kMarker.size() ? out.indexOf(kMarker) : -1;
        if (at >= 0)
            // Bytes behind the marker were written after the call: they show in the result.
            return out.left(at) + (at + kMarker.size() < out.size()
                                       ? "<after marker>" + out.mid(at + kMarker.size())
                                       : QByteArray());
    }
    return out + QByteArray("<no marker>");
}
