// Log view figures: cost per appended row (alone and in batches of 1000), per
// "put last line", and the memory held per character.
#include "logview/KvLogView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {
// Times four ways of changing a log view, in two stages with a view each. The first adds rows one
// per update; the second adds them in batches, then, with that log still held, replaces its last
// line and appends to it with a trim each time. Memory is read around the batch stage only, before
// the later steps change the text. Rows are formatted beforehand, so the timings leave that work
// out. Resident size comes from the second field of statm, which counts pages.
long RssBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

QString HexRow(int k) {
    // 16 pairs, three blanks and the text column: 66 characters.
    QString row;
    for (int b = 0; b < 16; ++b)
        row += QString::asprintf("%02X ", (k + b) & 0xFF);
    // Drops the blank after the last pair: 47 characters of pairs, 3 blanks and 16 letters make
    // 66.
    row.chop(1);
    row += QStringLiteral("   ");
    for (int b = 0; b < 16; ++b)
        row += QChar(0x41 + (k + b) % 26);
    return row;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::vector<QString> text;
    text.reserve(4096);
    for (int k = 0; k < 4096; ++k)
        text.push_back(HexRow(k));

    {
        TKvLogView view;
        view.resize(800, 600);
        view.show();
        QElapsedTimer t;
        t.start();
        const int n = rows / 10;
        for (int k = 0; k < n; ++k) {
            view.BeginUpdate();
            // 4096 is a power of two, so the mask acts as a remainder: row 5000 takes text 904.
            view.Add(text[size_t(k & 4095)]);
            view.EndUpdate();
            view.ScrollToLastLine();
        }
        // Runs before the clock is read, so that repaints still pending are charged to the rows.
        app.processEvents();
        std::printf("logview add_row batch=1     %8.3f us/row\n",
                    double(t.nsecsElapsed()) / n / 1000.0);
    }
    {
        TKvLogView view;
        view.resize(800, 600);
        view.show();
        app.processEvents();
        // Read once the window is up, so its set-up is not counted as memory for text.
        long before = RssBytes();
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < rows; k += 1000) {
            view.BeginUpdate();
            for (int j = 0; j < 1000; ++j)
                view.Add(text[size_t((k + j) & 4095)]);
            view.EndUpdate();
            view.ScrollToLastLine();
            // Lets the window handle events after every 20th batch, that is every 20,000 rows,
            // starting with the first.
            if ((k / 1000) % 20 == 0)
                app.processEvents();
        }
        app.processEvents();
        double us = double(t.nsecsElapsed()) / rows / 1000.0;
        long grown = RssBytes() - before;
        double chars = double(view.Store().TextLength());
        std::printf("logview add_row batch=1000  %8.3f us/row\n", us);
        std::printf("logview memory              %8.3f bytes/char (%.1f MB for %.0f chars)\n",
                    double(grown) / chars, grown / 1e6, chars);
        QElapsedTimer p;
        p.start();
        const int puts = rows / 10;
        for (int k = 0; k < puts; ++k) {
            view.BeginUpdate();
            // Works on the log the batches left behind, so the cost is that of a change at the end
            // of a long log.
            view.PutLine(view.Count() - 1, text[size_t(k & 4095)]);
            view.EndUpdate();
        }
        std::printf("logview put_last_line       %8.3f us/op\n",
                    double(p.nsecsElapsed()) / puts / 1000.0);
        QElapsedTimer tr;
        tr.start();
        for (int k = 0; k < 10000; ++k) {
            // The text carries a line end, so the last line's index is asked for again on each
            // pass rather than kept.
            view.AppendToLine(view.Count() - 1, QStringLiteral("x \r\n"));
            view.Trim();
        }
        std::printf("logview append+trim         %8.3f us/op\n",
                    double(tr.nsecsElapsed()) / 10000 / 1000.0);
    }
    return 0;
}
