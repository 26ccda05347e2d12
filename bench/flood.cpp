// Flood benchmark: a device that sends as fast as a pseudo-terminal takes it,
// a port object that shows everything, and the figures that matter to a user.
//
//   flood [mode] [mib]     mode: hex16 (default), hex32, text, all
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"

#include "support/KvBenchPty.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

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
void WriteAll(int fd, const QByteArray& data) {
    ::WriteAll(fd, data.constData(), size_t(data.size()));
}

// The raw limit: a plain reader thread on the slave.
double RawPtyMbps(const QByteArray& data) {
    TPty pty;
    std::atomic<qint64> got{0};
    std::thread reader([&] {
        char buf[65536];
        while (got < data.size()) {
            ssize_t n = ::read(pty.Slave, buf, sizeof buf);
            if (n <= 0)
                break;
            got += n;
        }
    });
    QElapsedTimer t;
    t.start();
    WriteAll(pty.Master, data);
    reader.join();
    return double(data.size()) / 1e6 / (double(t.nsecsElapsed()) / 1e9);
}

QByteArray MakeData(const QString& mode, qint64 bytes) {
    QByteArray data;
    data.reserve(bytes);
    if (mode == QLatin1String("text")) {
        // 78 visible characters and CR LF: lines of 80 characters on the wire.
        qint64 k = 0;
        while (data.size() < bytes) {
            QByteArray line = QByteArray::number(k++).rightJustified(10, '0') + ':';
            while (line.size() < 78)
                line += char('a' + line.size() % 26);
            data += line + "\r\n";
        }
        data.truncate(bytes - bytes % 80);
        return data;
    }
    uint32_t x = 12345;
    for (qint64 k = 0; k < bytes; ++k) {
        x = x * 1103515245u + 12345u;
        // Mostly printable, with some control bytes and line breaks.
        uint8_t b = uint8_t(x >> 16);
        data += char(b % 7 == 0 ? b : 0x20 + b % 95);
    }
    return data;
}

// Reads the hexadecimal rows back into bytes and checks each row's form.
bool HexIdentical(const QStringList& lines, const QByteArray& data, int n) {
    QByteArray back;
    back.reserve(data.size());
    for (const QString& line : lines) {
        // 3 blanks separate the pairs from the text column; pairs end at the first "   ".
        qsizetype sep = line.indexOf(QLatin1String("   "));
        QStringView pairs = sep < 0 ? QStringView(line) : QStringView(line).left(sep);
        int count = 0;
        for (qsizetype i = 0; i + 1 < pairs.size(); i += 3) {
            bool ok = false;
            back += char(pairs.mid(i, 2).toString().toInt(&ok, 16));
            if (!ok)
                return false;
            ++count;
        }
        if (count > n)
            return false;
        // The text column shows the row's bytes, or for a row that completes
        // one begun by a partial row, the last n bytes.
        if (sep >= 0) {
            const QString shown = TrimLow(QStringView(line).mid(sep)).toString();
            const QByteArray own = back.right(count), full = back.right(n);
            if (shown != BytesToDisplayText(own.constData(), own.size()) &&
                shown != BytesToDisplayText(full.constData(), full.size()))
                return false;
        }
    }
    return back == data;
}

bool TextIdentical(const QStringList& lines, const QByteArray& data) {
    static const QRegularExpression prefix(QStringLiteral("^\\d+\\| \\(\\d\\d:\\d\\d:\\d\\d\\) "));
    QList<QByteArray> want = data.split('\n');
    if (!want.isEmpty() && want.back().isEmpty())
        want.removeLast();
    for (qsizetype i = 0; i < std::min(lines.size(), want.size()); ++i) {
        QString l = lines[i];
        l.remove(prefix);
        // A chunk that begins with the LF of a split CR LF keeps it at the line's start.
        if (l.trimmed() != QString::fromLatin1(want[i].trimmed())) {
            std::fprintf(stderr, "line %lld: '%s' expected '%s'\n", static_cast<long long>(i),
                         qPrintable(l), want[i].trimmed().constData());
            return false;
        }
    }
    if (lines.size() != want.size()) {
        std::fprintf(stderr, "lines %lld, expected %lld\n", static_cast<long long>(lines.size()),
                     static_cast<long long>(want.size()));
        return false;
    }
    return true;
}

void RunMode(QApplication& app, const QString& mode, int mib) {
    const qint64 bytes = qint64(mib) * 1024 * 1024;
    const QByteArray data = MakeData(mode, bytes);
    const double rawMbps = RawPtyMbps(data);

    TPty pty;
    QWidget page;
    page.resize(900, 600);
    auto* view = new TKvLogView(&page);
    view->resize(900, 600);
    if (!qEnvironmentVariableIsSet("KV_HIDE"))
        page.show();
    app.processEvents();
    long rssBefore = RssBytes();
    TKvComPortObj obj(nullptr, QStringLiteral("Flood (") + pty.Path + QStringLiteral(")"));
    const bool text = mode == QLatin1String("text");
    const int n = mode == QLatin1String("hex32") ? 32 : 16;
    obj.SetHexModeFormatCount(n);
    obj.KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, text ? rfAscii : rfHex, view,
                          false, text, text, false, !text);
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
    std::printf("flood mode=%s mib=%d mbps=%.1f pty_mbps=%.1f ratio=%.2f stall_ms=%lld "
                "bytes_per_char=%.2f identical=%s\n",
                mode.toLatin1().constData(), mib, mbps, rawMbps, mbps / rawMbps,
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
    const QStringList modes =
        mode == QLatin1String("all") ? QStringList{"hex16", "hex32", "text"} : QStringList{mode};
    for (const QString& m : modes)
        RunMode(app, m, mib);
    return 0;
}
