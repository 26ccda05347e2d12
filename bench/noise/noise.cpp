// Noise in the packet format: a device that sends random bytes (no packet
// ever completes a transfer) to a port object in the protocol format. What
// matters is that memory stays flat however long it goes on.
//
//   noise [mib]    (default 64)
#include "port/KvComPackParserThread.h"
#include "port/KvComPortObj.h"

#include "support/KvBenchPty.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    const qint64 total = mib * 1024 * 1024;
    TPty pty;
    QWidget page;
    TKvComPortObj obj(nullptr,
                      QStringLiteral("Virtual Serial Port (") + pty.Path + QLatin1Char(')'));
    auto* view = new TKvLogView(&page);
    obj.KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 2, rfProtocol, view, false, false,
                          false, false, true);
    page.show();
    obj.Open();

    // Warm up: the first megabyte sets the steady state.
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(5);
    auto fill = [&] {
        for (char& c : piece)
            c = char(rng.bounded(256));
    };
    std::atomic<qint64> written{0};
    std::atomic<bool> warm{false};
    long rssWarm = 0, rssMost = 0;
    std::thread writer([&] {
        while (written < total) {
            fill();
            if (!WriteAll(pty.Master, piece.constData(), size_t(piece.size())))
                break;
            written += piece.size();
            if (written >= 1024 * 1024)
                warm = true;
        }
    });
    QElapsedTimer t;
    t.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const long rss = RssBytes();
        if (warm && rssWarm == 0)
            rssWarm = rss;
        rssMost = std::max(rssMost, rss);
        if (obj.ComReceiveCount() >= total && obj.ComPackParserThread()->FSleeping.load())
            app.quit();
    });
    probe.start(20);
    app.exec();
    writer.join();
    qsizetype staged;
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        staged = obj.ComReceiveInternalBuffer().size();
    }
    const double secs = double(t.nsecsElapsed()) / 1e9;
    std::printf("noise mib=%lld secs=%.2f rss_growth_mib=%.1f staged_kib=%.1f\n", mib, secs,
                double(rssMost - rssWarm) / 1048576.0, double(staged) / 1024.0);
    return 0;
}
