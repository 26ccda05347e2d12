// The port object where the receive path meets bad or heavy input: noise in
// the packet format, NUL bytes, characters split between reads, a flood past
// the staging bound, the capture format without a capture.
#include "formats/KvCodePage.h"
#include "port/KvComPackParserThread.h"
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "protocol/KvComPack.h"
#include "protocol/KvComProtocal.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "support/KvPortFixture.h"
#include "support/KvTmpfs.h"
#include "support/KvWait.h"

#include <cerrno>
#include <cstring>

namespace {
void Reconfigure(TPortFixture& f, int format, bool withString = true) {
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, format, nullptr, false, false,
                             false, false, withString);
}

qsizetype Staged(TKvComPortObj& o) {
    std::lock_guard<std::mutex> g(ReceiveBufferLock);
    return o.ComReceiveInternalBuffer().size();
}

// The code page for one test.
struct TCodePage {
    QByteArray Old = qgetenv("KELVARO_CODEPAGE");
    explicit TCodePage(const char* name) {
        qputenv("KELVARO_CODEPAGE", name);
        KvCodePageReset();
    }
    ~TCodePage() {
        if (Old.isEmpty())
            qunsetenv("KELVARO_CODEPAGE");
        else
            qputenv("KELVARO_CODEPAGE", Old);
        KvCodePageReset();
    }
};
} // namespace

TEST(ReceiveRobust, NoiseInThePacketFormatKeepsTheBufferBounded) {
    TPortFixture f(rfProtocol);
    QRandomGenerator rng(7);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    qsizetype most = 0;
    for (int round = 0; round < 8; ++round) {
        for (char& c : noise)
            c = char(rng.bounded(256));
        ASSERT_TRUE(f.Chunk(noise));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return f.Obj->ComPackParserThread()->FSleeping.load(); }, 5000));
        most = std::max(most, Staged(*f.Obj));
    }
    // 2 MiB went through; what stays is what a packet could still need.
    EXPECT_LT(most, 64 * 1024 + 256 * 1024);
    EXPECT_LT(Staged(*f.Obj), 64 * 1024);
    // A packet behind the noise is still found.
    const int before = f.Obj->GetPacks();
    TKvComPack p = TKvComProtocal::CreatePack(10);
    ASSERT_TRUE(f.Chunk(QByteArray(reinterpret_cast<const char*>(p.Bytes()), 10)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Obj->GetPacks() > before; }, 5000));
}

TEST(ReceiveRobust, NulBytesNeverReachTheLog) {
    QTemporaryDir dir;
    for (const int width : {16, 32}) {
        TPortFixture f(rfHex);
        f.Obj->SetHexModeFormatCount(width);
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        ASSERT_TRUE(f.Pty.write(all));
        ASSERT_TRUE(f.WaitShown(all.size()));
        ASSERT_EQ(f.View()->Count(), 256 / width);
        // The text column of the first row holds only control characters,
        // the NUL among them: all trimmed away.
        EXPECT_TRUE(f.View()->Line(0).endsWith(QString::asprintf("%02X   ", width - 1))) << width;
        const QString text = f.View()->Text();
        EXPECT_FALSE(text.contains(QChar(0)));

        // What assistive tools read is exactly the range they ask for.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.View());
        ASSERT_TRUE(a && a->textInterface());
        QAccessibleTextInterface* t = a->textInterface();
        EXPECT_EQ(t->characterCount(), text.size());
        const int part = int(text.size()) - 100;
        EXPECT_EQ(t->text(0, part), text.left(part));
        EXPECT_EQ(t->text(50, -1), text.mid(50));
        EXPECT_EQ(t->text(-5, 10 * part), text);

        f.View()->SelectAll();
        f.View()->Copy();
        EXPECT_EQ(QApplication::clipboard()->text(), text);

        const QString saved = dir.filePath(QStringLiteral("log%1.txt").arg(width));
        f.Obj->SaveLog(saved);
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains('\0'));
        EXPECT_EQ(bytes, KvAnsiEncode(text));
    }
}

// A NUL inside a line or text column shows as '.'; one at an end that is
// trimmed goes with the trim, as any other control character does. Text
// without prefixes is trimmed at the end of the log; lines the display thread
// draws (many at once) each at both ends; a chunk shown at once behind its
// line prefix at the end of the log; a row's text column at both ends.
TEST(ReceiveRobust, NulAtATrimmedEndGoesWithTheTrim) {
    struct Case {
        const char* name;
        int format;
        bool lineNumbers;
        std::vector<QByteArray> chunks;
        QString tail; // how the last line ends
    };
    const QByteArray nul(1, '\0');
    const QByteArray line = nul + "a" + nul + "b" + nul + "\r\n";
    const std::vector<Case> cases = {
        {"text", rfAscii, false, {line}, "a.b"},
        {"text in two reads", rfAscii, false, {"x" + nul + "y" + nul, nul + "z" + nul}, "x.y.z"},
        {"numbered chunk", rfAscii, true, {line}, "| .a.b"},
        {"numbered chunk in two reads",
         rfAscii,
         true,
         {"x" + nul + "y" + nul, nul + "z" + nul + "\r\n"},
         "| x.y.z"},
        {"numbered lines of the display thread", rfAscii, true, {line.repeated(60)}, "| a.b"},
        {"partial row", rfHex, false, {nul + "A" + nul + "B" + nul}, "   A.B"},
        {"whole row", rfHex, false, {nul + "A" + nul + "B" + QByteArray(12, '\0')}, "   A.B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPortFixture f(c.format, false, false, c.lineNumbers);
        if (c.format == rfHex)
            f.Obj->SetHexModeFormatCount(16);
        qsizetype total = 0;
        for (const QByteArray& chunk : c.chunks) {
            ASSERT_TRUE(f.Chunk(chunk));
            total += chunk.size();
        }
        ASSERT_TRUE(f.WaitShown(total));
        EXPECT_FALSE(f.View()->Text().contains(QChar(0)));
        const QString last = f.View()->Line(f.View()->Count() - 1);
        EXPECT_TRUE(last.endsWith(c.tail)) << last.toStdString();
        if (!c.lineNumbers && c.format == rfAscii) {
            EXPECT_EQ(last, c.tail);
        }
    }
}

TEST(ReceiveRobust, UnicodeCharacterSplitBetweenTwoReads) {
    TCodePage utf8("UTF-8");
    struct Case {
        const char* name;
        bool prefixed;
    };
    for (const Case c : {Case{"plain", false}, Case{"line numbers", true}}) {
        TPortFixture f(rfAscii, false, false, c.prefixed);
        f.Obj->SetCompatibleUnicode(true);
        const QByteArray text = QStringLiteral("温度 23°C\r\n").toUtf8();
        // Cut inside the first character, then inside the degree sign.
        ASSERT_TRUE(f.Chunk(text.left(1)));
        ASSERT_TRUE(f.Chunk(text.mid(1, 8)));
        ASSERT_TRUE(f.Chunk(text.mid(9)));
        ASSERT_TRUE(f.WaitShown(text.size()));
        const QString line = f.View()->Line(0);
        EXPECT_TRUE(line.endsWith(QStringLiteral("温度 23°C")))
            << c.name << " " << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0xFFFD))) << c.name;
    }
}

TEST(ReceiveRobust, FloodPastTheStagingBoundShowsEveryByte) {
    TPortFixture f(rfHex);
    f.Obj->SetHexModeFormatCount(16);
    Reconfigure(f, rfHex, false);
    QRandomGenerator rng(3);
    QByteArray data(TKvComPortObj::kMaxStagedBytes + 3 * 1024 * 1024, Qt::Uninitialized);
    for (char& c : data)
        c = char(rng.bounded(256));
    {
        // The display thread stands still until the port has staged all it may.
        std::unique_lock<std::mutex> hold(f.Obj->ComUIHandleThread()->PassMutex());
        qsizetype written = 0;
        while (Staged(*f.Obj) < TKvComPortObj::kMaxStagedBytes && written < data.size()) {
            const qsizetype n = std::min<qsizetype>(64 * 1024, data.size() - written);
            ASSERT_TRUE(f.Pty.write(data.mid(written, n)));
            written += n;
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Staged(*f.Obj) >= TKvComPortObj::kMaxStagedBytes; }, 10000));
        hold.unlock();
        ASSERT_TRUE(f.Pty.write(data.mid(written)));
    }
    ASSERT_TRUE(f.WaitShown(data.size()));
    QByteArray back;
    back.reserve(data.size());
    for (qsizetype i = 0; i < f.View()->Count(); ++i) {
        const QString line = f.View()->Line(i);
        for (QStringView pair : QStringView(line).split(u' ', Qt::SkipEmptyParts))
            back += char(pair.toString().toInt(nullptr, 16));
    }
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

TEST(ReceiveRobust, CaptureFormatWithoutAFileShowsTheBytes) {
    TPortFixture f;
    f.Obj->SetFileStreamName(QString());
    Reconfigure(f, rfFile);
    ASSERT_TRUE(f.Chunk("abc"));
    ASSERT_TRUE(f.Chunk("def"));
    const QString text = f.View()->Text();
    EXPECT_EQ(text.count(QStringLiteral("No capture file is open")), 1);
    EXPECT_TRUE(text.contains(QLatin1String("abc")));
    EXPECT_TRUE(text.endsWith(QLatin1String("def")));
}

TEST(ReceiveRobust, ReceivedTextAfterAStatusLineStartsALineOfItsOwn) {
    struct Case {
        const char* name;
        int format;
        bool lineNumber;
    };
    for (const Case c : {Case{"text", rfAscii, false}, Case{"numbered text", rfAscii, true},
                         Case{"text after an open line", rfAscii, false}}) {
        SCOPED_TRACE(c.name);
        TPortFixture f(c.format, false, false, c.lineNumber);
        if (QByteArray(c.name).contains("open line")) {
            // The device left its line open before the note.
            ASSERT_TRUE(f.Chunk("partial"));
            ASSERT_TRUE(f.WaitShown(7));
        }
        f.Obj->Log(QStringLiteral("Unable to write to x.log: No space left on device"));
        const int64_t before = f.Obj->ComReceiveCount();
        ASSERT_TRUE(f.Chunk("BBBB-from-device\r\n"));
        ASSERT_TRUE(f.WaitShown(before + 18));
        f.Obj->FlushDisplay();
        const QStringList lines = f.Lines();
        const qsizetype note = lines.indexOf(QRegularExpression(
            QStringLiteral(".*Unable to write to x\\.log: No space left on device$")));
        ASSERT_GE(note, 0) << lines.join(QLatin1Char('|')).toStdString();
        ASSERT_LT(note + 1, lines.size()) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(lines[note + 1].endsWith(QLatin1String("BBBB-from-device")))
            << lines.join(QLatin1Char('|')).toStdString();
    }
}

TEST(ReceiveRobust, CaptureOnAFullDiskStopsWithTheReason) {
    KvTmpfs disk;
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    for (const char* name : {"capture.txt", "capture.dat"}) {
        SCOPED_TRACE(name);
        TPortFixture f;
        int stopped = 0;
        f.Obj->OnCaptureStopped = [&](TKvComPortObj*) { ++stopped; };
        const QString file = disk.Path() + QLatin1Char('/') + QLatin1String(name);
        if (QByteArray(name).endsWith(".dat")) {
            auto stream = std::make_unique<QFile>(file);
            ASSERT_TRUE(stream->open(QIODevice::WriteOnly));
            f.Obj->SetFileStream(std::move(stream));
        }
        f.Obj->SetFileStreamName(file);
        Reconfigure(f, rfFile);
        // Twice what the disk holds, in pieces of many sizes.
        QByteArray data;
        for (int k = 0; data.size() < 2 * 1024 * 1024; ++k)
            data += QByteArray(1 + (k * 7919) % 40000, char('a' + k % 26)) + "\r\n";
        const int64_t before = f.Obj->ComReceiveCount();
        ASSERT_TRUE(f.Pty.write(data));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f.Obj->ComReceiveCount() >= before + data.size(); }, 30000));
        EXPECT_EQ(stopped, 1);
        EXPECT_EQ(f.Obj->ReceiveFormat(), int(rfAscii));
        EXPECT_EQ(f.View()->Text().count(QStringLiteral(" stopped: ") +
                                         QString::fromLocal8Bit(std::strerror(ENOSPC))),
                  1)
            << f.View()->Text().left(300).toStdString();
        f.Obj->SetFileStream(nullptr);
        QFile::remove(file);
    }
}

TEST(ReceiveRobust, FailedCaptureShowsWhatTheFileDidNotTake) {
    QTemporaryDir dir;
    // A regular file where a folder should be: refused even to root.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* name;
        bool raw;
    };
    for (const Case c : {Case{"capture.txt", false}, Case{"capture.dat", true}}) {
        TPortFixture f;
        int stopped = 0;
        f.Obj->OnCaptureStopped = [&](TKvComPortObj*) { ++stopped; };
        const QString name = blocker.fileName() + QLatin1Char('/') + QLatin1String(c.name);
        if (c.raw) {
            // The raw file is open already and then refuses: /dev/full.
            auto full = std::make_unique<QFile>(QStringLiteral("/dev/full"));
            ASSERT_TRUE(full->open(QIODevice::WriteOnly));
            f.Obj->SetFileStream(std::move(full));
        }
        f.Obj->SetFileStreamName(c.raw ? QStringLiteral("/dev/full.dat") : name);
        Reconfigure(f, rfFile);
        ASSERT_TRUE(f.Chunk("lost?"));
        EXPECT_EQ(stopped, 1) << c.name;
        EXPECT_EQ(f.Obj->ReceiveFormat(), int(rfAscii)) << c.name;
        EXPECT_TRUE(f.View()->Text().contains(QLatin1String("stopped"))) << c.name;
        EXPECT_TRUE(f.View()->Text().endsWith(QLatin1String("lost?"))) << c.name;
    }
}

namespace {
// The process's threads by name, each with its nice value, from the kernel's
// own account (the 19th field of a thread's stat, after its name).
QMap<QString, int> ThreadNices() {
    QMap<QString, int> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || rest.size() < 17)
            continue;
        out.insert(QString::fromLatin1(stat.mid(open + 1, close - open - 1)), rest[16].toInt());
    }
    return out;
}
} // namespace

TEST(PortThreads, DrawingAndParsingGiveWayToTheReader) {
    TPortFixture f;
    ASSERT_TRUE(f.Obj->Connected());
    ASSERT_TRUE(f.Pty.write("wake the display\r\n"));
    QMap<QString, int> now;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            now = ThreadNices();
            return now.contains(QStringLiteral("kv-display")) &&
                   now.contains(QStringLiteral("kv-parser")) &&
                   now.contains(QStringLiteral("kv-reader"));
        },
        KvWaitMs));
    const int reader = now.value(QStringLiteral("kv-reader"));
    EXPECT_GT(now.value(QStringLiteral("kv-display")), reader);
    EXPECT_GT(now.value(QStringLiteral("kv-parser")), reader);
}

TEST(PortThreads, EveryThreadOfAnOpenPortHasAName) {
    // A profile or `top -H` tells the port's threads apart by these names.
    auto names = [] { return QStringList(ThreadNices().keys()); };
    TPortFixture f;
    ASSERT_TRUE(f.Obj->Connected());
    ASSERT_TRUE(f.Pty.write("wake the display\r\n"));
    // The display thread, woken by the line, and the modem lines' watcher,
    // which runs from the open on; each names itself as it starts.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList now = names();
            return now.contains(QStringLiteral("kv-display")) &&
                   now.contains(QStringLiteral("kv-modem"));
        },
        KvWaitMs))
        << names().join(' ').toStdString();
}
