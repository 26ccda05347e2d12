// Random bytes in the hexadecimal view of the real window, as a user opens a
// port and a binary protocol, a firmware image or a wrong baud rate floods
// in: the rate at which every byte is shown, next to the raw pseudo-terminal
// read in the same run, and the window thread's longest stall. Under Xvfb
// (DISPLAY set) the window is drawn by the X server; otherwise offscreen.
//
//   hexwindow [mib [16|32|0]]   (default 32 MiB, rows of 16 bytes)
//
// Ends with: hexwindow mib=M row=N mbps=X pty_mbps=Y ratio=R stall_ms=S
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "shell/KvSplitViewForm.h"

#include "support/KvBenchPty.h"
#include "support/KvBenchWindow.h"
#include "support/KvFloodData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const int row = argc > 2 ? std::atoi(argv[2]) : 16;
    QTemporaryDir dir;
    qputenv("KELVARO_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    TPty pty;
    qputenv("KELVARO_EXTRA_PORTS", pty.Path.toLocal8Bit());
    QApplication app(argc, argv);

    QByteArray data(qint64(mib) * 1024 * 1024, Qt::Uninitialized);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (qsizetype k = 0; k < data.size(); ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[k] = char(x >> 24);
    }
    const double rawMbps = RawPtyMbps(data);

    TSplitViewForm form;
    KvShowBenchWindow(form);
    TKvComPortObj* obj = KvOpenListedPty(form, pty.Path);
    if (!obj) {
        std::fprintf(stderr, "hexwindow: %s did not open\n", qPrintable(pty.Path));
        return 1;
    }
    // As the user chooses them: the hexadecimal format and the row length.
    form.ComboBox7->setCurrentIndex(rfHex);
    form.ComboBox7Change();
    form.ComboBox8->setCurrentIndex(row == 32 ? 1 : row == 0 ? 2 : 0);
    form.ComboBox8Change();
    // The window settles before the flood.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 50);

    qint64 maxGap = 0, last = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last)
            maxGap = std::max(maxGap, now - last);
        last = now;
    });
    tick.start(1);

    const int64_t before = obj->ComReceiveCount();
    QElapsedTimer t;
    t.start();
    std::thread writer([&] { WriteAll(pty.Master, data.constData(), size_t(data.size())); });
    while (obj->ComReceiveCount() - before < data.size() ||
           !obj->ComUIHandleThread()->FSleeping.load() ||
           obj->ComUIHandleThread()->HasPendingUIWork()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 600000)
            break;
    }
    writer.join();
    obj->FlushDisplay();
    const double secs = double(t.nsecsElapsed()) / 1e9;
    tick.stop();
    const double mbps = double(data.size()) / 1e6 / secs;
    std::printf("hexwindow mib=%d row=%d mbps=%.1f pty_mbps=%.1f ratio=%.2f stall_ms=%.0f\n", mib,
                row, mbps, rawMbps, mbps / rawMbps, double(maxGap) / 1e6);
    if (obj->ReceiveFormat() != rfHex) {
        std::fprintf(stderr, "hexwindow: the port is not in the hexadecimal format\n");
        return 1;
    }
    form.close();
    return 0;
}
