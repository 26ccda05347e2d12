// Flood benchmark: a device that sends as fast as a pseudo-terminal takes it,
// a port object that shows everything, and the figures that matter to a user.
//
//   flood [mode] [mib]     mode: hex16 (default), hex32, text, all
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"

#include "support/KvBenchPty.h"
#include "support/KvFloodData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
// Runs each mode in turn: builds the data, takes a bare pseudo-terminal rate for it, then sends it
// through a second pseudo-terminal into a port object that shows it in a log view. A writer thread
// feeds the master end while the main thread runs the event loop and times its gaps. Once
// everything is received and shown, the view's lines are compared with the data sent, so lost or
// altered text is reported beside the speed.
void WriteAll(int fd, const QByteArray& data) {
    ::WriteAll(fd, data.constData(), size_t(data.size()));
}

void RunMode(QApplication& app, const QString& mode, int mib) {
    const qint64 bytes = qint64(mib) * 1024 * 1024;
    const QByteArray data = MakeData(mode, bytes);
    const double rawMbps = RawPtyMbps(data);

    TPty pty;
    QWidget page;
    page.resize(900, 600);
    auto* view = new TKvLogView(&page);
    view->resize(900, 600);
    if (!qEnvironmentVariableIsSet("KV_HIDE"))
        page.show();
    app.processEvents();
    // Taken after the data is built and the window's first events have run, so neither counts
    // towards the bytes per character.
    long rssBefore = RssBytes();
    TKvComPortObj obj(nullptr, QStringLiteral("Flood (") + pty.Path + QStringLiteral(")"));
    const bool text = mode == QLatin1String("text");
    const int n = mode == QLatin1String("hex32") ? 32 : 16;
    obj.SetHexModeFormatCount(n);
    obj.KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, text ? rfAscii : rfHex, view,
                          false, text, text, false, !text);
    obj.Open();

    qint64 maxGapMs = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer timer;
    timer.setInterval(10);
    // restart() returns the time since the previous tick, so the figure includes the timer's own
    // 10 ms: an unhindered loop reads about 10, not 0.
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { maxGapMs = std::max(maxGapMs, tick.restart()); });
    timer.start();

    QElapsedTimer t;
    t.start();
    // A pseudo-terminal holds little, so the write blocks until the port reads; on this thread it
    // would stop the event loop.
    std::thread writer([&] { WriteAll(pty.Master, data); });
    if (qEnvironmentVariableIsSet("KV_FLOOD_MARK"))
        std::fprintf(stderr, "flood: writing\n");
    // The byte count alone would stop the clock while received data still waits to be shown, hence
    // the tests for a sleeping display thread and no pending work.
    while (obj.ComReceiveCount() < data.size() || !obj.ComUIHandleThread()->FSleeping.load() ||
           obj.ComUIHandleThread()->HasPendingUIWork()) {
        // This call may block, but the 10 ms timer keeps waking it, so the conditions and the
        // ten-minute limit are tested again.
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 600000)
            break;
    }
    writer.join();
    obj.FlushDisplay();
    const double secs = double(t.nsecsElapsed()) / 1e9;
    timer.stop();
    // Megabytes here are 10^6 bytes: 64 MiB is 67.1 MB, so a run of 2 s gives 33.6.
    const double mbps = double(data.size()) / 1e6 / secs;
    const qint64 chars = view->Store().TextLength();
    const double bytesPerChar = double(RssBytes() - rssBefore) / double(std::max<qint64>(chars, 1));

    QStringList lines;
    for (qsizetype i = 0; i < view->Count(); ++i)
        lines << view->Line(i);
    const bool identical = text ? TextIdentical(lines, data) : HexIdentical(lines, data, n);
    std::printf("flood mode=%s mib=%d mbps=%.1f pty_mbps=%.1f ratio=%.2f stall_ms=%lld "
                "bytes_per_char=%.2f identical=%s\n",
                mode.toLatin1().constData(), mib, mbps, rawMbps, mbps / rawMbps,
                static_cast<long long>(maxGapMs), bytesPerChar, identical ? "yes" : "no");
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("hex16");
    // Zero, a negative number or text that is no number gives 1 MiB; 64 applies only when the
    // argument is absent.
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
    const QStringList modes =
        mode == QLatin1String("all") ? QStringList{"hex16", "hex32", "text"} : QStringList{mode};
    for (const QString& m : modes)
        RunMode(app, m, mib);
    return 0;
}
