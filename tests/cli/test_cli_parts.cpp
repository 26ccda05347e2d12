// The command line's parts alone: the output format and the log file.
#include "cli/KvCliFormat.h"
#include "cli/KvCliMain.h"
#include "cli/KvCliSink.h"
#include "cli/KvCliWriter.h"
#include "support/KvTmpfs.h"
#include "support/KvWatchdog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace {
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Local noon of a day, in microseconds: stamps are local time.
int64_t LocalUs(int y, int m, int d, int h, int min, int s, int ms) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms)).toMSecsSinceEpoch() * 1000;
}
} // namespace

TEST(CliFormat, TextKeepsEveryByteAndStampsEachLineWithItsFirstByte) {
    const int64_t t1 = LocalUs(2026, 3, 4, 5, 6, 7, 89);
    const int64_t t2 = t1 + 1500 * 1000;
    struct Case {
        TKvCliFormat::TStamp stamp;
        const char* expected;
    };
    for (const Case c :
         {Case{TKvCliFormat::NoStamp, "ab\r\ncd\nef"},
          Case{TKvCliFormat::MsStamp, "(05:06:07.089) ab\r\n(05:06:08.589) cd\n(05:06:08.589) ef"},
          Case{TKvCliFormat::TimeStamp, "(05:06:07) ab\r\n(05:06:08) cd\n(05:06:08) ef"}}) {
        TKvCliFormat f(0, c.stamp);
        QByteArray out;
        // One read split over two pieces, the line break in the second; then
        // a read that ends a line and starts another.
        f.Add("ab\r", 3, {{3, t1, t1}}, out);
        f.Add("\ncd\nef", 6, {{1, t1, t1}, {5, t2, t2}}, out);
        EXPECT_EQ(out, QByteArray(c.expected)) << int(c.stamp);
    }
}

TEST(CliFormat, HexRowsAsTheLogShowsThemAndAPartialRowAtAPause) {
    TKvCliFormat f(16, TKvCliFormat::NoStamp);
    QByteArray out;
    const QByteArray bytes = QByteArray("Hello, board!\r\n\x01XYZ", 19);
    f.Add(bytes.constData(), 10, {}, out);
    EXPECT_TRUE(out.isEmpty());
    f.Add(bytes.constData() + 10, bytes.size() - 10, {}, out);
    const QList<QByteArray> rows = out.split('\n');
    ASSERT_EQ(rows.size(), 2);
    // CR LF pairs go from the text column, and what a trim takes from its ends.
    EXPECT_EQ(rows[0], "48 65 6C 6C 6F 2C 20 62 6F 61 72 64 21 0D 0A 01   Hello, board!");
    EXPECT_TRUE(f.HasPartialRow());
    out.clear();
    f.Pause(out);
    // Padded so that its text column stands under the others.
    EXPECT_EQ(out, QByteArray("58 59 5A") + QByteArray(3 * 13 + 3, ' ') + QByteArray("XYZ\n"));
    EXPECT_FALSE(f.HasPartialRow());
    // No control character of the device reaches the terminal through the text column.
    out.clear();
    const QByteArray esc("ab\x1b[2Jcd\x07\x7f"
                         "efghijk",
                         16);
    f.Add(esc.constData(), esc.size(), {}, out);
    EXPECT_TRUE(out.endsWith("   ab.[2Jcd..efghij\n")) << out.toStdString();
}

TEST(CliArgs, EscapesAndHexadecimalBytes) {
    struct Case {
        const char* text;
        bool hex;
        bool ok;
        QByteArray bytes;
    };
    for (const Case& c :
         {Case{"AT\\r\\n", false, true, "AT\r\n"},
          Case{"a\\tb\\\\c\\x00\\x7F", false, true, QByteArray("a\tb\\c\0\x7f", 7)},
          Case{"bad\\q", false, false, {}}, Case{"cut\\x4", false, false, {}},
          Case{"end\\", false, false, {}}, Case{"AA 55 0d", true, true, "\xaa\x55\x0d"},
          Case{"AA550D,0x01", true, true, "\xaa\x55\x0d\x01"}, Case{"AA GG", true, false, {}}}) {
        QByteArray out;
        const bool ok = c.hex ? KvCliParseHex(QString::fromLatin1(c.text), out)
                              : KvCliUnescape(QString::fromLatin1(c.text), out);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
}

TEST(CliArgs, PacketsAreTheProtocolsOwn) {
    const TKvCliCommand c =
        KvCliParse({QStringLiteral("send"), QStringLiteral("/dev/null"), QStringLiteral("--packet"),
                    QStringLiteral("101"), QStringLiteral("01 02 03")});
    ASSERT_TRUE(std::holds_alternative<TKvCliJob>(c));
    const QByteArray b = std::get<TKvCliJob>(c).Bytes;
    // Head marker, type, index 0 of 1, length 15, data, the no-CRC marker.
    EXPECT_EQ(b.toHex(' '), QByteArray("c4 a7 65 00 00 00 01 00 0f 00 01 02 03 39 5e"));
}

TEST(CliSink, SizeRotationLosesAndDoublesNothing) {
    QTemporaryDir dir;
    TKvCliSink::TOptions o;
    o.Path = dir.filePath(QStringLiteral("board.log"));
    o.RotateBytes = 1000;
    o.Keep = 100;
    TKvCliSink sink(o);
    ASSERT_TRUE(sink.Open());
    QByteArray all;
    for (int k = 0; k < 300; ++k) {
        // Lines of varied length in writes of varied size; one longer than a file.
        QByteArray chunk;
        for (int j = 0; j <= k % 4; ++j)
            chunk += QByteArray("line ") + QByteArray::number(k) + ' ' +
                     QByteArray(k % 37, char('a' + k % 26)) + '\n';
        if (k == 150)
            chunk += QByteArray(2500, 'L') + '\n';
        sink.Write(chunk);
        all += chunk;
    }
    QByteArray joined;
    int files = 0;
    for (int k = 100; k >= 1; --k) {
        const QString name = o.Path + QLatin1Char('.') + QString::number(k);
        if (!QFile::exists(name))
            continue;
        const QByteArray part = ReadAll(name);
        EXPECT_LE(part.size(), o.RotateBytes) << k;
        // A file ends at a line break unless a line was longer than a file.
        if (!part.contains(QByteArray(1000, 'L'))) {
            EXPECT_TRUE(part.endsWith('\n')) << k;
        }
        joined += part;
        ++files;
    }
    joined += ReadAll(o.Path);
    EXPECT_GT(files, 10);
    EXPECT_EQ(joined, all);
}

TEST(CliSink, ClockRotationNamesFilesByTheirHourAndKeepsTheNewest) {
    QTemporaryDir dir;
    TKvCliSink::TOptions o;
    o.Path = dir.filePath(QStringLiteral("night.log"));
    o.Period = TKvCliSink::Hourly;
    o.Keep = 2;
    TKvCliSink sink(o);
    int64_t now = LocalUs(2026, 12, 16, 22, 59, 59, 0);
    sink.Now = [&] { return now; };
    ASSERT_TRUE(sink.Open());
    const int64_t hour = 3600ll * 1000000;
    for (int k = 0; k < 4; ++k) {
        sink.Write("at " + QByteArray::number(k) + '\n');
        now += hour;
    }
    sink.Write("last\n");
    EXPECT_EQ(ReadAll(o.Path), QByteArray("last\n"));
    // Four hours were closed; the two newest are kept.
    EXPECT_FALSE(QFile::exists(o.Path + QStringLiteral(".20261216-22")));
    EXPECT_FALSE(QFile::exists(o.Path + QStringLiteral(".20261216-23")));
    EXPECT_EQ(ReadAll(o.Path + QStringLiteral(".20261217-00")), QByteArray("at 2\n"));
    EXPECT_EQ(ReadAll(o.Path + QStringLiteral(".20261217-01")), QByteArray("at 3\n"));
}

TEST(CliSink, AFullDiskKeepsWhatItCanAndSaysWhatWasDropped) {
    KvTmpfs fs(QString(), "64k");
    if (!fs.Mounted)
        GTEST_SKIP() << "no tmpfs (needs root)";
    TKvCliSink::TOptions o;
    o.Path = fs.Path() + QStringLiteral("/full.log");
    o.HoldBytes = 8192;
    TKvCliSink sink(o);
    QStringList said;
    sink.OnSay = [&](const QString& s) { said << s; };
    ASSERT_TRUE(sink.Open());
    fs.Fill();
    QByteArray all;
    for (int k = 0; k < 400; ++k) {
        const QByteArray line =
            "record " + QByteArray::number(k) + " " + QByteArray(40, 'r') + '\n';
        sink.Write(line);
        all += line;
    }
    EXPECT_EQ(sink.Held(), o.HoldBytes);
    EXPECT_EQ(sink.Dropped(), all.size() - o.HoldBytes);
    ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(said[0].contains(o.Path)) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    // Room again: what was held goes in first, then where the gap is, the count.
    QFile::remove(fs.Path() + QStringLiteral("/.filler"));
    sink.Write("after\n");
    const QByteArray file = ReadAll(o.Path);
    EXPECT_TRUE(file.startsWith(all.left(o.HoldBytes))) << file.left(200).toStdString();
    const QByteArray gap =
        "\nkelvaro: " + QByteArray::number(all.size() - o.HoldBytes) + " bytes dropped here";
    EXPECT_TRUE(file.mid(o.HoldBytes).startsWith(gap)) << file.mid(o.HoldBytes).toStdString();
    EXPECT_TRUE(file.endsWith("\nafter\n"));
    EXPECT_EQ(sink.Held(), 0);
    EXPECT_EQ(said.size(), 3); // the count, and that writing goes on
}

// A log file that takes nothing for a while (a FIFO nobody reads, as a
// stalled disk would) never holds whoever hands the writer its text: what
// fits its bound waits, the rest is dropped, said and marked where it is
// missing, and everything kept arrives in order once the file takes it.
TEST(CliWriter, AStalledFileNeverHoldsTheWriterAndMarksWhatItDropped) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stalled.log"));
    TKvWatchdog watchdog(30);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // The reading end is open (so that the log can open its end) but unread.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    TKvCliSink::TOptions o;
    o.Path = path;
    o.HoldBytes = 256 * 1024;
    auto sink = std::make_unique<TKvCliSink>(o);
    QStringList said;
    std::mutex saidLock;
    sink->OnSay = [&](const QString& s) {
        std::lock_guard<std::mutex> g(saidLock);
        said << s;
    };
    ASSERT_TRUE(sink->Open());
    auto writer = std::make_unique<TKvCliWriter>(*sink, o.HoldBytes);
    QByteArray sent;
    for (int k = 0; k < 40000; ++k)
        sent += "line " + QByteArray::number(k) + " of the flood\n";
    for (qsizetype at = 0; at < sent.size(); at += 4096)
        writer->Write(sent.constData() + at, std::min<qsizetype>(4096, sent.size() - at));
    // All of it was handed over at once although the file took only a pipe's worth.
    QByteArray got;
    std::thread drain([&] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else if (n == 0)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    writer->Finish();
    sink->Retry();
    const qint64 dropped = sink->DroppedTotal();
    writer.reset();
    // The writing end closes with the sink: the drain sees the end.
    sink.reset();
    drain.join();
    ::close(reader);
    EXPECT_GT(dropped, 0);
    // What the file holds is what was sent, in order, but for the gaps its
    // marks tell of (one for each time the bound ran over).
    static const QRegularExpression markForm(
        QStringLiteral("\\nkelvaro: (\\d+) bytes dropped here: [^\\n]*\\n"));
    qsizetype at = 0, inSent = 0, marks = 0;
    qint64 marked = 0;
    const QString text = QString::fromLatin1(got);
    for (auto it = markForm.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray part = got.mid(at, m.capturedStart() - at);
        ASSERT_TRUE(sent.mid(inSent, part.size()) == part) << "before mark " << marks;
        inSent += part.size() + m.captured(1).toLongLong();
        marked += m.captured(1).toLongLong();
        at = m.capturedEnd();
        ++marks;
    }
    const QByteArray rest = got.mid(at);
    EXPECT_TRUE(sent.mid(inSent) == rest);
    EXPECT_GT(marks, 0);
    EXPECT_EQ(marked, dropped);
    std::lock_guard<std::mutex> g(saidLock);
    EXPECT_EQ(said.filter(QStringLiteral("dropped here")).size(), marks);
}
