// The data of the flood benchmarks and the checks that the log shows it
// exactly: text lines of 80 characters, or bytes as hexadecimal rows.
#pragma once

#include "port/KvComUIHandleThread.h"
#include "support/KvBenchPty.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

inline QByteArray MakeData(const QString& mode, qint64 bytes) {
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
inline bool HexIdentical(const QStringList& lines, const QByteArray& data, int n) {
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
        // n 0: rows as the bytes came, of any length.
        if (n > 0 && count > n)
            return false;
        // The text column shows the row's bytes, or for a row that completes
        // one begun by a partial row, the last n bytes.
        if (sep >= 0) {
            const QString shown = TrimLow(QStringView(line).mid(sep)).toString();
            const QByteArray own = back.right(count), full = back.right(n);
            if (shown != BytesToDisplayText(own.constData(), own.size()) &&
                (n == 0 || shown != BytesToDisplayText(full.constData(), full.size())))
                return false;
        }
    }
    return back == data;
}

inline bool TextIdentical(const QStringList& lines, const QByteArray& data) {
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

// The raw limit: a plain reader thread on the slave.
inline double RawPtyMbps(const QByteArray& data) {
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
    WriteAll(pty.Master, data.constData(), size_t(data.size()));
    reader.join();
    return double(data.size()) / 1e6 / (double(t.nsecsElapsed()) / 1e9);
}
