// Flood benchmark: a device that sends as fast as a pseudo-terminal takes it,
// a port object that shows everything in a view painted at the screen's rate
// (as a window is, offscreen unless told otherwise), and the figures that
// matter to a user: the ratio to the raw pty, the longest paint of the view
// (99th percentile), the window thread's longest stall, memory per character
// shown, and whether every row is what was sent.
//
//   flood [mode] [mib]     mode: hex16 (default), hex32, hex0, hex16-bare, text, all
//
// The hexadecimal modes show random bytes (what a binary protocol, a firmware
// image or a wrong baud rate floods in): hex16 and hex32 rows of 16 and 32
// bytes, hex0 rows as the bytes arrive (unaligned), all with the text column,
// and hex16-bare rows of 16 without it.
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"

#include "support/KvBenchPty.h"
#include "support/KvFloodData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <algorithm>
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

// A log view that times its own paints.
class TTimedView : public TKvLogView {
public:
    using TKvLogView::TKvLogView;
    std::vector<double> PaintMs;

protected:
    void paintEvent(QPaintEvent* e) override {
        QElapsedTimer t;
        t.start();
        TKvLogView::paintEvent(e);
        PaintMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
};

double P99(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(0.99 * double(v.size() - 1) + 0.5))];
}

QByteArray RandomBytes(qint64 bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (qint64 k = 0; k < bytes; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[k] = char(x >> 24);
    }
    return data;
}

void RunMode(QApplication& app, const QString& mode, int mib) {
    const qint64 bytes = qint64(mib) * 1024 * 1024;
    const bool text = mode == QLatin1String("text");
    const QByteArray data = text ? MakeData(mode, bytes) : RandomBytes(bytes);
    const double rawMbps = RawPtyMbps(data);

    TPty pty;
    QWidget page;
    page.resize(900, 600);
    auto* view = new TTimedView(&page);
    view->resize(900, 600);
    if (!qEnvironmentVariableIsSet("KV_HIDE"))
        page.show();
    app.processEvents();
    long rssBefore = RssBytes();
    TKvComPortObj obj(nullptr, QStringLiteral("Flood (") + pty.Path + QStringLiteral(")"));
    const int n = mode == QLatin1String("hex32") ? 32 : mode == QLatin1String("hex0") ? 0 : 16;
    const bool column = !text && !mode.endsWith(QLatin1String("-bare"));
    obj.SetHexModeFormatCount(n);
    obj.KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, text ? rfAscii : rfHex, view,
                          false, text, text, false, column);
    obj.Open();

    qint64 maxGapMs = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { maxGapMs = std::max(maxGapMs, tick.restart()); });
    timer.start();

    QElapsedTimer t;
    t.start();
    std::thread writer([&] { WriteAll(pty.Master, data); });
    if (qEnvironmentVariableIsSet("KV_FLOOD_MARK"))
        std::fprintf(stderr, "flood: writing\n");
    while (obj.ComReceiveCount() < data.size() || !obj.ComUIHandleThread()->FSleeping.load() ||
           obj.ComUIHandleThread()->HasPendingUIWork()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 600000)
            break;
    }
    writer.join();
    obj.FlushDisplay();
    const double secs = double(t.nsecsElapsed()) / 1e9;
    timer.stop();
    const double mbps = double(data.size()) / 1e6 / secs;
    const qint64 chars = view->Store().TextLength();
    const double bytesPerChar = double(RssBytes() - rssBefore) / double(std::max<qint64>(chars, 1));

    QStringList lines;
    for (qsizetype i = 0; i < view->Count(); ++i)
        lines << view->Line(i);
    const bool identical = text ? TextIdentical(lines, data) : HexIdentical(lines, data, n);
    std::printf("flood mode=%s mib=%d mbps=%.1f pty_mbps=%.1f ratio=%.2f paint_ms_p99=%.2f "
                "stall_ms=%lld bytes_per_char=%.2f identical=%s\n",
                mode.toLatin1().constData(), mib, mbps, rawMbps, mbps / rawMbps, P99(view->PaintMs),
                static_cast<long long>(maxGapMs), bytesPerChar, identical ? "yes" : "no");
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("hex16");
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
    const QStringList modes = mode == QLatin1String("all")
                                  ? QStringList{"hex16", "hex32", "hex0", "hex16-bare", "text"}
                                  : QStringList{mode};
    for (const QString& m : modes)
        RunMode(app, m, mib);
    return 0;
}
