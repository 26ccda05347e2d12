// Find on a log whose last line never ended: 3 million characters of a
// progress bar (a device that ends its lines with CR alone) under a few
// thousand ordinary lines, the find bar's finder open on it. Measures the
// longest repaint of the view scrolled along the long line with the matches
// marked, and the longest the window's thread went without its event loop
// while the finder searched and counted; a plain text and an expression.
//
//   longline [chars]    (default 3000000)
#include "logview/KvLogFinder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
double Ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qsizetype chars = argc > 1 ? std::max(1000, atoi(argv[1])) : 3000000;

    TKvLogView view;
    view.resize(900, 600);
    view.show();
    app.processEvents();
    for (int k = 0; k < 5000; ++k)
        view.Add(QStringLiteral("line %1 temperature 23.%2 ok").arg(k).arg(k % 10));
    QString bar;
    bar.reserve(chars);
    for (int k = 0; bar.size() < chars; ++k)
        bar += QStringLiteral("progress %1% [=====>    ] 0x%2 ")
                   .arg(k % 100)
                   .arg(k, 6, 16, QLatin1Char('0'));
    bar.truncate(chars);
    view.Add(bar);
    view.FlushPending();
    const qsizetype longLine = view.Count() - 1;
    // Painted once before measuring, the long line in view: fonts and the
    // glyphs of its characters are ready, as in a window that has shown it.
    view.SetFollowEnd(false);
    view.verticalScrollBar()->setValue(int(longLine));
    view.viewport()->repaint();
    view.verticalScrollBar()->setValue(0);
    view.viewport()->repaint();
    view.SetFollowEnd(true);
    app.processEvents();

    QElapsedTimer sinceTick;
    double stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stall = std::max(stall, Ms(sinceTick));
        sinceTick.restart();
    });

    struct TQuery {
        const char* Name;
        QString Text;
        TKvFindOptions Options;
    };
    TKvFindOptions regex;
    regex.Regex = true;
    const TQuery queries[] = {
        {"plain", QStringLiteral("0x0001e2"), {}},
        {"regex", QStringLiteral("0x[0-9a-f]{5}f\\b"), regex},
        {"plain again", QStringLiteral("[=====>"), {}},
    };
    double paintWorst = 0, stallWorst = 0;
    for (const TQuery& q : queries) {
        TKvLogFinder finder(&view);
        // Searching and counting, from the top; the long line is the last.
        view.SetCaret(0, 0);
        finder.SetQuery(q.Text, q.Options);
        bool found = false;
        bool ended = false;
        QObject::connect(&finder, &TKvLogFinder::Found, &app, [&] { found = ended = true; });
        QObject::connect(&finder, &TKvLogFinder::NotFound, &app, [&] { ended = true; });
        stall = 0;
        sinceTick.start();
        ticker.start();
        QElapsedTimer t;
        t.start();
        finder.FindNext();
        while ((!ended || finder.Counting()) && t.elapsed() < 120000)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const double searchMs = Ms(t);
        ticker.stop();
        const double sliceStall = stall;
        // Repaints along the long line, the matches marked.
        view.SetFollowEnd(false);
        view.verticalScrollBar()->setValue(int(longLine));
        QScrollBar* hb = view.horizontalScrollBar();
        double paint = 0;
        for (int step = 0; step <= 20; ++step) {
            hb->setValue(int(qint64(hb->maximum()) * step / 20));
            QElapsedTimer p;
            p.start();
            view.viewport()->repaint();
            paint = std::max(paint, Ms(p));
        }
        view.SetFollowEnd(true);
        std::printf("longline %s: found=%s total=%lld search+count %.1f ms, longest stall %.1f ms, "
                    "longest repaint %.1f ms\n",
                    q.Name, found ? "yes" : "no", static_cast<long long>(finder.Total()), searchMs,
                    sliceStall, paint);
        paintWorst = std::max(paintWorst, paint);
        stallWorst = std::max(stallWorst, sliceStall);
        finder.Stop();
    }
    std::printf("longline chars=%lld repaint_ms=%.1f stall_ms=%.1f\n",
                static_cast<long long>(chars), paintWorst, stallWorst);
    return 0;
}
