/*
 * Reads the status lines of a terminal device with one ioctl, and polls such a source on a thread
 * that reports through a callback. Each round reads, compares with the last state, then sleeps
 * until the period ends, a poke comes or the monitor is destroyed.
 */
#include "platform/KvModemLines.h"
#include "platform/KvThread.h"

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif

std::optional<TKvModemState> TKvTtyModemSource::Read(QString* reason) {
#if defined(Q_OS_UNIX) && defined(TIOCMGET)
    int bits = 0;
    if (::ioctl(FFd, TIOCMGET, &bits) != 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    TKvModemState s;
    s.Cts = bits & TIOCM_CTS;
    s.Dsr = bits & TIOCM_DSR;
    s.Dcd = bits & TIOCM_CAR;
    s.Ri = bits & TIOCM_RNG;
    return s;
#else
    (void)FFd;
    if (reason)
        *reason = QStringLiteral("not supported here");
    return std::nullopt;
#endif
}

TKvModemMonitor::TKvModemMonitor(std::unique_ptr<TKvModemSource> source, int periodMs,
                                 TReport report)
    : FSource(std::move(source)), FPeriodMs(periodMs), FReport(std::move(report)) {
    // Started in the body, when the members that Run uses have been built.
    FThread = std::thread([this] {
        KvNameThread("kv-modem");
        Run();
    });
}

TKvModemMonitor::~TKvModemMonitor() {
    {
        std::lock_guard<std::mutex> g(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TKvModemMonitor::Poke() {
    {
        std::lock_guard<std::mutex> g(FMutex);
        FPoked = true;
    }
    FWake.notify_all();
}

void TKvModemMonitor::Run() {
    std::optional<TKvModemState> last;
    bool first = true;
    std::unique_lock<std::mutex> g(FMutex);
    while (!FStop) {
        // The lock is released for the read and the report, so a slow device does not hold up
        // Poke, and the report may itself call Poke.
        g.unlock();
        QString reason;
        const std::optional<TKvModemState> now = FSource->Read(&reason);
        if (first || now != last)
            FReport(now, reason);
        g.lock();
        if (!now && !FSource->KeepWatching())
            break; // nothing to watch on this device
        first = false;
        last = now;
        // A poke that came during the read makes the predicate true at once, so the next reading
        // follows without a sleep.
        FWake.wait_for(g, std::chrono::milliseconds(FPeriodMs), [this] { return FStop || FPoked; });
        FPoked = false;
    }
    // An unreadable device leaves the thread waiting only for its end.
    FWake.wait(g, [this] { return FStop; });
}
