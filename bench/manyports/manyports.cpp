// Many boards at once in the real window: N pseudo-terminals flooded with
// text together while one more prints a line every 200 ms. Figures: the
// total rate shown against the raw ptys' total read in the same run, the
// window thread's longest stall, the 99th percentile of the quiet port's line
// reaching its log, the memory each flooded port costs, and whether every
// port's log holds every line. The window is drawn under Xvfb when DISPLAY is
// set, otherwise offscreen.
//
//   manyports [mib_per_port [n ...]]   (default 8 MiB, n = 1 4 16)
//
// Ends each n with: manyports n=N ratio=R stall_ms=S quiet_p99_ms=Q mb_per_port=M identical=yes|no
#include "platform/KvMallocArenas.h"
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
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// The application, timing each event it delivers: the longest one is the
// stall's cause, told beside the figures.
class TTimedApp : public QApplication {
public:
    using QApplication::QApplication;
    qint64 Longest = 0;
    QString LongestWhat;
    bool Watch = false;
    // Events since the last tick of the stall timer: count and time by kind.
    std::map<QString, std::pair<int, qint64>> Since;
    bool notify(QObject* receiver, QEvent* e) override {
        // The receiver may be gone once the event is delivered (a deferred delete).
        const char* what = receiver->metaObject()->className();
        const int type = e->type();
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, e);
        const qint64 ns = t.nsecsElapsed();
        if (Watch) {
            auto& [count, total] = Since[QLatin1String(what) + QStringLiteral(" %1").arg(type)];
            ++count;
            total += ns;
        }
        if (ns > Longest) {
            Longest = ns;
            LongestWhat = QStringLiteral("%1, event %2").arg(QLatin1String(what)).arg(type);
        }
        return r;
    }
};

double P99(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(0.99 * double(v.size() - 1) + 0.5))];
}

// All n raw ptys read by plain threads at once: the limit of the machine.
double RawTotalMbps(const QByteArray& data, int n) {
    std::vector<std::unique_ptr<TPty>> ptys;
    for (int k = 0; k < n; ++k)
        ptys.push_back(std::make_unique<TPty>());
    std::vector<std::thread> threads;
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < n; ++k) {
        threads.emplace_back([&, k] {
            qint64 got = 0;
            char buf[65536];
            while (got < data.size()) {
                const ssize_t r = ::read(ptys[size_t(k)]->Slave, buf, sizeof buf);
                if (r <= 0)
                    break;
                got += r;
            }
        });
        threads.emplace_back(
            [&, k] { WriteAll(ptys[size_t(k)]->Master, data.constData(), size_t(data.size())); });
    }
    for (std::thread& th : threads)
        th.join();
    return double(data.size()) * n / 1e6 / (double(t.nsecsElapsed()) / 1e9);
}

// Whether the view holds the data's lines, in order, once the prefixes go.
bool HoldsEveryLine(TKvLogView* view, const QByteArray& data) {
    QStringList lines;
    for (qsizetype i = 0; i < view->Count(); ++i)
        lines << view->Line(i);
    // The port's opening lines come first.
    qsizetype first = 0;
    while (first < lines.size() && !lines[first].startsWith(QLatin1String("0000000000:")))
        ++first;
    return TextIdentical(lines.mid(first), data);
}
} // namespace

int main(int argc, char** argv) {
    // As the window's program starts.
    KvShareMallocArenas();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    std::vector<int> counts;
    for (int k = 2; k < argc; ++k)
        counts.push_back(std::max(1, std::atoi(argv[k])));
    if (counts.empty())
        counts = {1, 4, 16};
    const int most = *std::max_element(counts.begin(), counts.end());
    QTemporaryDir dir;
    qputenv("KELVARO_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    // One pseudo-terminal a flooded port, and the quiet one.
    std::vector<std::unique_ptr<TPty>> ptys;
    QStringList paths;
    for (int k = 0; k <= most; ++k) {
        ptys.push_back(std::make_unique<TPty>());
        paths << ptys.back()->Path;
    }
    qputenv("KELVARO_EXTRA_PORTS", paths.join(QLatin1Char(':')).toLocal8Bit());
    TTimedApp app(argc, argv);
    const QByteArray data = MakeData(QStringLiteral("text"), qint64(mib) * 1024 * 1024);
    double singleMb = -1;

    for (const int n : counts) {
        const double rawMbps = RawTotalMbps(data, n);
        TSplitViewForm form;
        KvShowBenchWindow(form);
        const long rss0 = RssBytes();
        std::vector<TKvComPortObj*> objs;
        for (int k = 0; k < n; ++k)
            objs.push_back(KvOpenListedPty(form, paths[k]));
        TKvComPortObj* quiet = KvOpenListedPty(form, paths[most]);
        if (std::count(objs.begin(), objs.end(), nullptr) > 0 || !quiet) {
            std::fprintf(stderr, "manyports: a port did not open\n");
            return 1;
        }
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            app.processEvents(QEventLoop::AllEvents, 20);
        const long rssOpen = RssBytes();

        qint64 maxGap = 0, last = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        // The quiet port's lines: when each was written, and when its log had it.
        std::vector<qint64> writtenAt;
        std::vector<double> delays;
        std::atomic<bool> flooding{true};
        std::mutex lock;
        std::condition_variable talkerWake;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last)
                maxGap = std::max(maxGap, now - last);
            if (last && now - last > 80'000'000 && qEnvironmentVariableIsSet("KV_WHY")) {
                std::fprintf(stderr, "gap %.0f ms at %.0f ms:", double(now - last) / 1e6,
                             double(now) / 1e6);
                for (const auto& [what, v] : app.Since)
                    if (v.second > 200'000)
                        std::fprintf(stderr, " [%s x%d %.0f ms]", qPrintable(what), v.first,
                                     double(v.second) / 1e6);
                std::fprintf(stderr, "\n");
            }
            app.Since.clear();
            last = now;
            std::lock_guard<std::mutex> g(lock);
            while (delays.size() < writtenAt.size() &&
                   quiet->LogMemo()->Text().contains(
                       QStringLiteral("quiet line %1").arg(delays.size())))
                delays.push_back(double(now - writtenAt[delays.size()]) / 1e6);
        });
        tick.start(1);
        app.Longest = 0;
        app.Watch = true;
        QElapsedTimer t;
        t.start();
        std::vector<std::thread> writers;
        for (int k = 0; k < n; ++k)
            writers.emplace_back([&, k] {
                WriteAll(ptys[size_t(k)]->Master, data.constData(), size_t(data.size()));
            });
        std::thread talker([&] {
            for (int i = 0; flooding.load(); ++i) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    writtenAt.push_back(clock.nsecsElapsed());
                }
                const QByteArray line = "quiet line " + QByteArray::number(i) + "\r\n";
                WriteAll(ptys[size_t(most)]->Master, line.constData(), size_t(line.size()));
                // Ends at once when told, so that joining it never holds the window.
                std::unique_lock<std::mutex> g(lock);
                talkerWake.wait_for(g, std::chrono::milliseconds(200),
                                    [&] { return !flooding.load(); });
            }
        });
        const auto shown = [&] {
            for (TKvComPortObj* o : objs)
                if (o->ComReceiveCount() < data.size() ||
                    !o->ComUIHandleThread()->FSleeping.load() ||
                    o->ComUIHandleThread()->HasPendingUIWork())
                    return false;
            return true;
        };
        while (!shown()) {
            app.processEvents(QEventLoop::WaitForMoreEvents);
            if (t.elapsed() > 600000)
                break;
        }
        const double secs = double(t.nsecsElapsed()) / 1e9;
        for (std::thread& w : writers)
            w.join();
        {
            std::lock_guard<std::mutex> g(lock);
            flooding = false;
        }
        talkerWake.notify_all();
        talker.join();
        // The last quiet lines may still be on their way.
        QElapsedTimer tail;
        tail.start();
        while (tail.elapsed() < 500)
            app.processEvents(QEventLoop::AllEvents, 10);
        tick.stop();
        for (TKvComPortObj* o : objs)
            o->FlushDisplay();
        const long rss = RssBytes();
        bool identical = true;
        for (TKvComPortObj* o : objs)
            identical = HoldsEveryLine(o->LogMemo(), data) && identical;
        const double mbps = double(data.size()) * n / 1e6 / secs;
        const double mbPerPort = double(rss - rssOpen) / 1e6 / n;
        if (singleMb < 0)
            singleMb = mbPerPort;
        std::printf("n=%d: %.0f MB in %.2f s (%.1f MB/s), raw %.1f MB/s; %zu quiet lines, "
                    "%.1f MB a port (open ports %.1f MB)\n",
                    n, double(data.size()) * n / 1e6, secs, mbps, rawMbps, delays.size(), mbPerPort,
                    double(rssOpen - rss0) / 1e6);
        if (qEnvironmentVariableIsSet("KV_WHY"))
            std::fprintf(stderr, "n=%d: longest event %.1f ms: %s\n", n, double(app.Longest) / 1e6,
                         qPrintable(app.LongestWhat));
        std::printf("manyports n=%d ratio=%.2f stall_ms=%.0f quiet_p99_ms=%.1f mb_per_port=%.1f "
                    "identical=%s\n",
                    n, mbps / rawMbps, double(maxGap) / 1e6, P99(delays), mbPerPort,
                    identical ? "yes" : "no");
        std::fflush(stdout);
        form.close();
    }
    return 0;
}
