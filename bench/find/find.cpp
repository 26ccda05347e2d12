// Find in a long log: a log view holding M MiB of hexadecimal rows (66
// characters each, as the display thread makes them) with a unique text on
// its last line. Measures the time from "find next" at the top to the match
// selected, next to `grep -F -c` over the same text in a file in the page
// cache, in the same run; the longest the window's thread went without
// running its event loop meanwhile; and the memory the search added.
//
//   find [mib]    (default 1024)
#include "logview/KvLogFinder.h"

#include "support/KvBenchPty.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
const char* const kMarker = "KELVARO-END-MARKER";

QString HexRow(QRandomGenerator& rng) {
    QString row;
    QString text;
    for (int b = 0; b < 16; ++b) {
        const int v = int(rng.bounded(256));
        row += QString::asprintf(b == 0 ? "%02X" : " %02X", v);
        text += v > 0x20 && v < 0x7F ? QChar(v) : QChar(u'.');
    }
    return row + QStringLiteral("   ") + text;
}

double Ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Milliseconds grep takes to count the lines holding the marker.
double GrepMs(const QString& path) {
    const QByteArray file = path.toLocal8Bit();
    char* args[] = {const_cast<char*>("grep"),
                    const_cast<char*>("-F"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(kMarker),
                    const_cast<char*>(file.constData()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "grep could not be started\n");
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = Ms(t);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "grep did not find the marker\n");
        return -1;
    }
    return ms;
}

// The log's text, as saved, into `path`; then read once so that it is in
// the page cache.
bool WriteText(const TKvLineStore& s, const QString& path) {
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return false;
    std::vector<char> buf;
    buf.reserve(4 << 20);
    for (size_t g = 0; g < s.GroupCount(); ++g) {
        const TKvLineGroup& group = s.GroupAt(g);
        if (group.Wide)
            return false;
        uint32_t a = 0;
        for (uint32_t b : group.Ends) {
            if (group.FirstSeg > 0 || a > 0)
                buf.insert(buf.end(), {'\r', '\n'});
            buf.insert(buf.end(), group.Data.data() + a, group.Data.data() + b);
            a = b;
            if (buf.size() >= (4u << 20)) {
                std::fwrite(buf.data(), 1, buf.size(), f);
                buf.clear();
            }
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    if (std::fclose(f) != 0)
        return false;
    FILE* r = std::fopen(path.toLocal8Bit().constData(), "rb");
    std::vector<char> sink(4 << 20);
    while (r && std::fread(sink.data(), 1, sink.size(), r) > 0) {
    }
    if (r)
        std::fclose(r);
    return true;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, atoi(argv[1])) : 1024;
    const qint64 target = mib * 1024 * 1024;

    TKvLogView view;
    view.resize(900, 600);
    view.show();
    app.processEvents();

    // The rows go in as the display thread hands them over: blocks built in
    // an arena and taken whole.
    QElapsedTimer build;
    build.start();
    QRandomGenerator rng(17);
    std::vector<QString> rows;
    for (int k = 0; k < 4096; ++k)
        rows.push_back(HexRow(rng));
    TKvLineArena arena;
    qint64 k = 0;
    while (view.Store().TextLength() < target) {
        auto block = std::make_unique<TKvLineBlock>(256 * 1024, &arena);
        for (int j = 0; j < 4000; ++j, ++k)
            block->AddLine(rows[size_t(k % 4096)], false);
        block->Finish();
        view.Add(std::move(block));
    }
    view.Add(QStringLiteral("%1 00 11 22").arg(QLatin1String(kMarker)));
    view.FlushPending();
    const qsizetype lastLine = view.Count() - 1;
    std::printf("find log: %lld rows, %.1f MiB of text, built in %.1f s\n",
                static_cast<long long>(view.Count()), view.Store().TextLength() / 1048576.0,
                Ms(build) / 1000);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (!WriteText(view.Store(), path)) {
        std::fprintf(stderr, "the text could not be written to %s\n", qPrintable(path));
        return 1;
    }

    {
        // The search alone, without the event loop, for comparison.
        TKvFindQuery q(QLatin1String(kMarker), {});
        QElapsedTimer t;
        t.start();
        qsizetype hits = 0;
        q.Scan(view.Store(), 0, 0, view.Store().SegmentCount(),
               [&](qsizetype, qsizetype, qsizetype) {
                   ++hits;
                   return true;
               });
        std::printf("find scan alone: %.1f ms, %lld match\n", Ms(t), static_cast<long long>(hits));
    }
    TKvLogFinder finder(&view);
    if (qEnvironmentVariableIsSet("KV_SLICE_MS"))
        finder.SliceMs = qEnvironmentVariableIntValue("KV_SLICE_MS");
    // The window's thread: a timer due every millisecond shows how long it
    // went without its event loop.
    QElapsedTimer sinceTick;
    double stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stall = std::max(stall, Ms(sinceTick));
        sinceTick.restart();
    });

    const long rssBefore = RssBytes();
    double best = -1, bestGrep = -1, countMs = -1;
    bool ok = true;
    for (int run = 0; run < 3; ++run) {
        const double g = GrepMs(path);
        if (g < 0)
            return 1;
        bestGrep = bestGrep < 0 ? g : std::min(bestGrep, g);

        view.SetCaret(0, 0);
        finder.SetQuery(QLatin1String(kMarker), {});
        bool found = false;
        double ms = 0;
        QElapsedTimer t;
        QObject::connect(&finder, &TKvLogFinder::Found, &app, [&] {
            found = true;
            ms = Ms(t);
        });
        sinceTick.start();
        ticker.start();
        t.start();
        finder.FindNext();
        while (!found && t.elapsed() < 600000)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        // The count goes on in the background; the match is its only one.
        while (finder.Counting() && t.elapsed() < 600000)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        countMs = Ms(t) - ms;
        ticker.stop();
        QObject::disconnect(&finder, &TKvLogFinder::Found, &app, nullptr);
        ok = ok && found && finder.Current().Line == lastLine && finder.Total() == 1 &&
             finder.Number() == 1;
        best = best < 0 ? ms : std::min(best, ms);
        std::printf("find run %d: first match %.1f ms, then counted in %.1f ms; grep %.1f ms\n",
                    run + 1, ms, countMs, g);
        finder.Stop();
    }
    const double rssGrown = double(RssBytes() - rssBefore) / 1048576.0;
    if (!ok) {
        std::fprintf(stderr, "the search did not find the one match on the last line\n");
        return 1;
    }
    std::printf("find memory: resident memory grew by %.1f MiB during the searches\n", rssGrown);
    std::printf("find mib=%lld ms=%.0f grep_ms=%.0f ratio=%.2f stall_ms=%.1f\n",
                static_cast<long long>(mib), best, bestGrep, best / bestGrep, stall);
    return 0;
}
