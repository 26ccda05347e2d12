// The exit with a big log: a port in the text format receives M million
// characters of lines through a pseudo-terminal, then the window closes as
// SIGTERM closes it (every save at exit) and goes. Measures that exit, next
// to what writing the whole log at once costs in the same run, and checks
// that the port's log file holds every line.
//
//   exitsave [million-characters]    (default 300)
#include "formats/KvCodePage.h"
#include "formats/KvSaveFile.h"

#include "support/KvBenchPty.h"
#include "support/KvBenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {
double Ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("KELVARO_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    TPty pty;
    if (pty.Master < 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    qputenv("KELVARO_EXTRA_PORTS", pty.Path.toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const qint64 million = args.size() > 0 ? std::max(1LL, args[0].toLongLong()) : 300;
    const qint64 target = million * 1000 * 1000;

    auto form = std::make_unique<TSplitViewForm>();
    KvShowBenchWindow(*form);
    TKvComPortObj* obj = KvOpenListedPty(*form, pty.Path);
    if (!obj || obj->ReceiveFormat() != rfAscii) {
        std::fprintf(stderr, "port did not open in the text format\n");
        return 1;
    }
    const QString logFile = form->PortLogFileName(obj);

    // Lines of 62 characters and CR LF, numbered so that each is its own, and
    // without blanks, which the text view trims from the end of a piece.
    constexpr int kLine = 64;
    const qint64 lines = target / kLine;
    std::atomic<bool> writerOk{true};
    std::thread writer([&] {
        QByteArray chunk;
        for (qint64 k = 0; k < lines && writerOk; ++k) {
            QByteArray line = QByteArray::number(k).rightJustified(12, '0') + '-';
            line += QByteArray(kLine - 2 - line.size(), char('a' + k % 26)) + "\r\n";
            chunk += line;
            if (chunk.size() >= 1 << 20 || k + 1 == lines) {
                if (!WriteAll(pty.Master, chunk.constData(), size_t(chunk.size())))
                    writerOk = false;
                chunk.clear();
            }
        }
    });
    QElapsedTimer run;
    run.start();
    // Until the last line is shown.
    const QString last = QString::fromLatin1(QByteArray::number(lines - 1).rightJustified(12, '0'));
    // A loop of its own: quitting the application would close the window.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TKvLogView* view = obj->LogMemo();
        if (!writerOk || !view || run.elapsed() > 600000 ||
            (view->Store().TextLength() >= target - 4096 &&
             view->Line(view->Count() - 1).startsWith(last)))
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    writer.join();
    if (!writerOk) {
        std::fprintf(stderr, "the pseudo-terminal refused the lines\n");
        return 1;
    }
    if (!obj->Connected() || !obj->LogMemo()) {
        const QString text = form->Memo1->Text();
        qsizetype at = text.lastIndexOf(QLatin1String("Device "));
        std::fprintf(stderr, "the port closed during the flood (%d %d): %s\n", obj->Connected(),
                     obj->LogMemo() != nullptr, qPrintable(text.mid(at, 300)));
        return 1;
    }
    const qint64 chars = obj->LogMemo()->Store().TextLength();
    const double floodS = Ms(run) / 1000;

    // What a save of the whole log costs: encoding it and writing it.
    QElapsedTimer whole;
    whole.start();
    const bool wholeOk = KvSaveFileAtomically(dir.filePath(QStringLiteral("whole.log")),
                                              KvAnsiEncode(obj->LogMemo()->Text()));
    const double wholeMs = Ms(whole);
    QFile::remove(dir.filePath(QStringLiteral("whole.log")));

    // The exit: every save of the close, then the window and its ports go.
    QElapsedTimer exit;
    exit.start();
    form->close();
    const double saveMs = Ms(exit);
    form.reset();
    const double exitMs = Ms(exit);

    QFile f(logFile);
    qint64 found = 0;
    bool ordered = f.open(QIODevice::ReadOnly);
    while (ordered && !f.atEnd()) {
        // A line break the device's pieces split between CR and LF reaches
        // the view as a lone LF: each line is read up to its LF.
        QByteArray line = f.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.size() == kLine - 2) {
            ordered = line.left(12).toLongLong() == found;
            if (!ordered)
                std::fprintf(stderr, "line %lld reads: %s\n", found, line.constData());
            ++found;
        }
    }
    if (!ordered || found != lines)
        std::fprintf(stderr, "the log file holds %lld of %lld lines in order\n", found, lines);
    std::printf("exitsave mchars=%.1f flood_s=%.1f exit_ms=%.0f save_ms=%.0f whole_save_ms=%.0f "
                "lines_in_file=%s\n",
                double(chars) / 1e6, floodS, exitMs, saveMs, wholeOk ? wholeMs : -1.0,
                ordered && found == lines ? "all" : "missing");
    return 0;
}
