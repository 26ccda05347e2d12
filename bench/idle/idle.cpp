// What the window costs while nothing happens: the process's processor time
// over a stretch with no port open and over one with a silent pseudo-terminal
// open, and how long a device listed in KELVARO_EXTRA_PORTS takes from the
// moment its symbolic link appears to its "was attached" line.
//
//   idle [seconds-per-stretch]
#include "platform/KvDeviceNotify.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

#include "support/KvBenchPty.h"
#include "support/KvBenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` with a single timer ending it.
void Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Percent of one core the process used while the event loop ran for `seconds`.
double IdlePercent(int seconds) {
    QElapsedTimer wall;
    const double cpu0 = ProcessCpuSeconds();
    wall.start();
    Idle(seconds * 1000);
    const double cpu = ProcessCpuSeconds() - cpu0;
    return 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir dir;
    qputenv("KELVARO_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    TPty silent, plugged;
    if (silent.Master < 0 || plugged.Master < 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    const QString link = dir.filePath(QStringLiteral("ttyPlug"));
    qputenv("KELVARO_EXTRA_PORTS", (silent.Path + QLatin1Char(':') + link).toLocal8Bit());
    QApplication app(argc, argv);

    TSplitViewForm form;
    KvShowBenchWindow(form);
    // Start-up work (first paints, the help page) is not idle time.
    Idle(2000);

    const double noPort = IdlePercent(seconds);
    std::printf("no port open: %.3f%% of a core over %d s\n", noPort, seconds);
    std::fflush(stdout);

    TKvComPortObj* obj = KvOpenListedPty(form, silent.Path);
    if (!obj) {
        std::fprintf(stderr, "port did not open\n");
        return 1;
    }
    Idle(1000);
    const double openPort = IdlePercent(seconds);
    std::printf("silent port open: %.3f%% of a core over %d s (%s)\n", openPort, seconds,
                qPrintable(silent.Path));
    std::fflush(stdout);

    // Arrival delay: from the link's creation to its line in the main log.
    TKvDeviceNotifier* notifier = form.DeviceNotifier();
    const auto forward = notifier->OnChange;
    const QString attached = QStringLiteral("Device ") + link + QStringLiteral(" was attached");
    const QString removed = QStringLiteral("Device ") + link + QStringLiteral(" was removed");
    QEventLoop wait;
    QString awaited;
    QElapsedTimer since;
    qint64 seenNs = -1;
    notifier->OnChange = [&](int kind, const QString& path) {
        forward(kind, path);
        if (seenNs < 0 && !awaited.isEmpty() && form.Memo1->Text().contains(awaited)) {
            seenNs = since.nsecsElapsed();
            wait.quit();
        }
    };
    auto awaitLine = [&](const QString& line) {
        awaited = line;
        seenNs = -1;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &wait, &QEventLoop::quit);
        bound.start(5000);
        wait.exec();
        awaited.clear();
        return seenNs;
    };
    std::vector<double> delays;
    for (int round = 0; round < 5; ++round) {
        form.Memo1->Clear();
        since.start();
        if (!QFile::link(plugged.Path, link)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(link));
            return 1;
        }
        const qint64 ns = awaitLine(attached);
        if (ns < 0) {
            std::fprintf(stderr, "no \"was attached\" line within 5 s\n");
            return 1;
        }
        delays.push_back(double(ns) / 1e6);
        form.Memo1->Clear();
        since.start();
        QFile::remove(link);
        if (awaitLine(removed) < 0) {
            std::fprintf(stderr, "no \"was removed\" line within 5 s\n");
            return 1;
        }
    }
    // A device node made by the kernel: the look at the system's list comes
    // on top of the quiet time.
    QTemporaryDir devDir;
    TKvDeviceWatchOptions options;
    options.Udev = false;
    options.DevDir = devDir.path();
    TKvDeviceNotifier nodes(options, nullptr);
    std::vector<double> looks;
    for (int round = 0; round < 5; ++round) {
        const int before = nodes.Rescans();
        QElapsedTimer t;
        t.start();
        QFile node(devDir.filePath(QStringLiteral("ttyNode%1").arg(round)));
        if (!node.open(QIODevice::WriteOnly))
            return 1;
        node.close();
        QTimer bound; // wakes the wait below should no look come
        bound.setSingleShot(true);
        bound.start(5000);
        while (nodes.Rescans() == before && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        looks.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(looks.begin(), looks.end());
    std::printf("device node to finished look at the serial list: median %.1f ms, worst %.1f ms\n",
                looks[looks.size() / 2], looks.back());
    std::sort(delays.begin(), delays.end());
    std::printf("link to \"was attached\": median %.1f ms, worst %.1f ms over %zu arrivals\n",
                delays[delays.size() / 2], delays.back(), delays.size());
    std::printf("idle no_port_pct=%.3f open_port_pct=%.3f\n", noPort, openPort);
    return 0;
}
