// Reading what devices print, in the window's port log as a user sees it
// (painted at the screen's rate): a text flood whose every line carries
// colour codes next to the same text without them (throughput: bytes taken
// a second), a flood drawn with 20
// highlight rules next to none, and a filter turned on over a log of
// millions of lines next to `grep -c` of the same text. The window thread's
// longest stall over all of it is measured by a timer that ticks each
// millisecond.
//
//   colour [mib [filter_lines]]   (default 64, 5000000)
//
// Ends with: colour codes_ratio=R rules_ratio=S filter_first_ms=A filter_ratio=B stall_ms=C
#include "logmodel/KvHighlightRules.h"
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"

#include "support/KvBenchPty.h"
#include "support/KvFloodData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

// The longest gap between ticks of the window thread's 1 ms timer.
struct TStall {
    QElapsedTimer Clock;
    QTimer Tick;
    qint64 Last = 0, Max = 0;
    TStall() {
        Clock.start();
        Tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Tick, &QTimer::timeout, [this] {
            const qint64 now = Clock.nsecsElapsed();
            if (Last)
                Max = std::max(Max, now - Last);
            Last = now;
        });
        Tick.start(1);
    }
    // Waits that are not the window's (the set-up) are left out.
    void Pause() { Tick.stop(); }
    void Resume() {
        Last = 0;
        Tick.start(1);
    }
};

struct TPort {
    TPty Pty;
    QWidget Page;
    TKvLogView* View;
    std::unique_ptr<TKvComPortObj> Obj;
    TPort() {
        Page.resize(1000, 700);
        View = new TKvLogView(&Page);
        View->resize(1000, 700);
        Page.show();
        Obj = std::make_unique<TKvComPortObj>(nullptr, QStringLiteral("Bench (") + Pty.Path +
                                                           QStringLiteral(")"));
        Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfAscii, View, false, true,
                               true, false, false);
        Obj->Open();
    }
};

// Seconds to show the flood whole in a painted view.
double Flood(QApplication& app, TStall& stall, const QByteArray& data,
             const TKvHighlightRules* rules) {
    TPort p;
    if (rules)
        p.View->LineColours = [rules](QStringView text, std::vector<TKvHighlightSpan>& out) {
            rules->Apply(text, out);
        };
    stall.Resume();
    QElapsedTimer t;
    t.start();
    std::thread writer([&] { WriteAll(p.Pty.Master, data.constData(), size_t(data.size())); });
    TKvComPortObj& obj = *p.Obj;
    while (obj.ComReceiveCount() < data.size() || !obj.ComUIHandleThread()->FSleeping.load() ||
           obj.ComUIHandleThread()->HasPendingUIWork()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 600000)
            break;
    }
    writer.join();
    obj.FlushDisplay();
    const double secs = double(t.nsecsElapsed()) / 1e9;
    stall.Pause();
    return secs;
}

// Every line of the text coloured: a colour at its start, a reset at its end.
QByteArray Coloured(const QByteArray& plain) {
    QByteArray out;
    out.reserve(plain.size() * 5 / 4);
    int k = 0;
    for (const QByteArray& line : plain.split('\n')) {
        if (line.isEmpty())
            continue;
        out += "\x1b[1;3" + QByteArray::number(1 + k++ % 6) + "m";
        out += line.left(line.size() - 1);
        out += "\x1b[0m\r\n";
    }
    return out;
}

// Twenty rules as users write them: words, levels, expressions; some match.
TKvHighlightRules TwentyRules() {
    std::vector<TKvHighlightRule> list;
    for (int i = 0; i < 20; ++i) {
        TKvHighlightRule r;
        r.Text = 0xC00000 + i;
        if (i < 10) {
            r.Pattern = QStringLiteral("warn%1").arg(i);
        } else if (i < 15) {
            r.Pattern = QStringLiteral("0000%1").arg(i);
            r.WholeLine = false;
        } else {
            r.Regex = true;
            r.Pattern = QStringLiteral("^\\d+7:(abc|xyz)%1").arg(i);
        }
        list.push_back(r);
    }
    TKvHighlightRules rules;
    rules.SetRules(list);
    return rules;
}

// A log of `lines` lines, one in a hundred an error, in the view and in a file.
void FilterLog(qsizetype lines, TKvLogView* view, const QString& file) {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    QString batch;
    for (qsizetype k = 0; k < lines; ++k) {
        batch += (k % 100 == 42 ? QStringLiteral("%1 [main] fatal error in step %2\r\n")
                                : QStringLiteral("%1 [main] step %2 done, all well\r\n"))
                     .arg(k, 9, 10, QLatin1Char('0'))
                     .arg(k % 1000);
        if (batch.size() > 1 << 20 || k + 1 == lines) {
            view->Add(QStringView(batch).chopped(2));
            QByteArray bytes = batch.toLatin1();
            f.write(bytes.replace("\r\n", "\n"));
            batch.clear();
        }
    }
}

double GrepSeconds(const QString& file, bool matchCase) {
    double best = 1e30;
    for (int k = 0; k < 3; ++k) {
        QElapsedTimer t;
        t.start();
        QProcess grep;
        grep.start(QStringLiteral("grep"),
                   {matchCase ? QStringLiteral("-c") : QStringLiteral("-ci"),
                    QStringLiteral("error"), file});
        grep.waitForFinished(-1);
        best = std::min(best, double(t.nsecsElapsed()) / 1e9);
    }
    return best;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const qsizetype filterLines = argc > 2 ? std::max(1000, std::atoi(argv[2])) : 5000000;
    const QByteArray plain = MakeData(QStringLiteral("text"), qint64(mib) * 1024 * 1024);
    const QByteArray coloured = Coloured(plain);
    const TKvHighlightRules rules = TwentyRules();
    TStall stall;
    stall.Pause();

    // Alternated, the best of five each: a busy moment of the machine does
    // not fall on one side alone.
    double plainS = 1e30, codesS = 1e30, rulesS = 1e30;
    for (int k = 0; k < 5; ++k) {
        plainS = std::min(plainS, Flood(app, stall, plain, nullptr));
        codesS = std::min(codesS, Flood(app, stall, coloured, nullptr));
        rulesS = std::min(rulesS, Flood(app, stall, plain, &rules));
    }
    // Throughput is what the port takes in a second; the coloured flood
    // carries the same text in more bytes.
    const double mb = double(plain.size()) / 1e6, codesMb = double(coloured.size()) / 1e6;
    const double codesRatio = (codesMb / codesS) / (mb / plainS);
    std::printf("flood: %.0f MB of text in %.2f s (%.1f MB/s); with colour codes %.0f MB in %.2f s "
                "(%.1f MB/s, the text at %.2f x); with 20 rules %.2f s\n",
                mb, plainS, mb / plainS, codesMb, codesS, codesMb / codesS, plainS / codesS,
                rulesS);

    // The filter over a long log, in a view the size of a window's.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("log.txt"));
    QWidget page;
    page.resize(1000, 700);
    auto* view = new TKvLogView(&page);
    view->resize(1000, 700);
    page.show();
    FilterLog(filterLines, view, file);
    view->SetFollowEnd(false);
    app.processEvents();
    const int screen = view->viewport()->height() / view->fontMetrics().lineSpacing();
    // The filter as the user sets it, case and all, against grep with the
    // same rule: the count of "error" lines matched as they are written, and
    // with case ignored (the filter box's default).
    struct TRun {
        double FirstMs = -1, Secs = 0, GrepSecs = 0;
    };
    auto filter = [&](bool matchCase) {
        TRun run;
        run.GrepSecs = GrepSeconds(file, matchCase);
        view->SetLineFilter(TKvLineFilter::Off, nullptr);
        app.processEvents();
        TKvFindOptions o;
        o.MatchCase = matchCase;
        QElapsedTimer t;
        view->OnFilterChanged = [&] {
            if (run.FirstMs < 0 && view->RowCount() >= screen)
                run.FirstMs = double(t.nsecsElapsed()) / 1e6;
        };
        stall.Resume();
        t.start();
        view->SetLineFilter(TKvLineFilter::Only,
                            std::make_shared<TKvFindQuery>(QStringLiteral("error"), o));
        while (!view->FilterSettled())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        run.Secs = double(t.nsecsElapsed()) / 1e9;
        app.processEvents();
        stall.Pause();
        view->OnFilterChanged = nullptr;
        return run;
    };
    TRun exact, folded;
    for (int k = 0; k < 3; ++k) {
        const TRun e = filter(true), f = filter(false);
        if (k == 0 || e.Secs / e.GrepSecs < exact.Secs / exact.GrepSecs)
            exact = e;
        if (k == 0 || f.Secs / f.GrepSecs < folded.Secs / folded.GrepSecs)
            folded = f;
    }
    for (const auto& [name, r] :
         {std::pair{"case matched", exact}, std::pair{"case ignored", folded}})
        std::printf("filter (%s): %lld lines, %lld shown, first screen in %.1f ms, all in %.3f s; "
                    "grep %.3f s\n",
                    name, static_cast<long long>(view->Count()),
                    static_cast<long long>(view->RowCount()), r.FirstMs, r.Secs, r.GrepSecs);
    const double firstMs = std::max(exact.FirstMs, folded.FirstMs);
    const double filterRatio = std::max(exact.Secs / exact.GrepSecs, folded.Secs / folded.GrepSecs);
    const bool ok = view->RowCount() == (filterLines + 57) / 100;
    std::printf("colour codes_ratio=%.2f rules_ratio=%.2f filter_first_ms=%.1f filter_ratio=%.2f "
                "stall_ms=%.0f%s\n",
                codesRatio, plainS / rulesS, firstMs, filterRatio, double(stall.Max) / 1e6,
                ok ? "" : " (wrong count)");
    return ok ? 0 : 1;
}
