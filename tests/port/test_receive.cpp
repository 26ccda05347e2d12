// The port object on a real pseudo-terminal: configuration, the receive path
// in every format, and the display thread behind it.
#include "logview/KvMessage.h"
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "support/KvPty.h"
#include "support/KvWatchdog.h"

#include "support/KvPrint.h"
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/KvPortFixture.h"

namespace {
QString Stripped(const QString& line) {
    static const QRegularExpression prefix(QStringLiteral(
        "^\\d+\\| (\\(\\d{8}( \\d\\d:\\d\\d:\\d\\d)?\\) |\\(\\d\\d:\\d\\d:\\d\\d\\) )?"));
    QString s = line;
    return s.remove(prefix);
}
} // namespace

TEST(PortObject, ExtractPortNameTable) {
    struct Case {
        const char* name;
        const char* port;
    } cases[] = {
        {"Prolific USB-to-Serial Comm Port (COM12)", "COM12"},
        {"USB-SERIAL CH340 (COM3)", "COM3"},
        {"x (com4)", "com4"},
        {"Device (COM", ""},
        {"HID Keyboard VID 0x046D PID 0xC31C", "PID 0xC31C"},
        {"Bluetooth", ""},
        {"USB COMPOSITE (COM5)", "COMPOSITE (COM5"},
        {"  CP2102 USB to UART Bridge Controller (/dev/ttyUSB0) \r\n", "/dev/ttyUSB0"},
        {"Virtual Serial Port (/dev/pts/7)", "/dev/pts/7"},
        {"Odd (COM1) (/dev/ttyS0)", "/dev/ttyS0"},
        {"Port (ttyS0)", ""},
        {"X) COM9", ""},
        {"Short PID 0x1", "PID 0x1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractPortName(QString::fromUtf8(c.name)), QString::fromUtf8(c.port)) << c.name;
}

TEST(PortObject, CreateGivesTheDocumentedState) {
    TKvComPortObj obj(nullptr, QStringLiteral("  USB-SERIAL CH340 (COM7)\t"));
    EXPECT_EQ(obj.ComportFullName(), QStringLiteral("USB-SERIAL CH340 (COM7)"));
    EXPECT_EQ(obj.Port(), QStringLiteral("COM7"));
    EXPECT_EQ(obj.ReceiveFormat(), 0);
    EXPECT_EQ(obj.HexModeFormatCount(), 16);
    EXPECT_TRUE(obj.HexModeWithString());
    EXPECT_EQ(obj.ComHandleThread_AsynCount(), 50);
    EXPECT_EQ(obj.ProtocalData(), 1);
    EXPECT_EQ(obj.InputQueueSize(), 2 * 1024 * 1024);
    EXPECT_FALSE(obj.Connected());
    ASSERT_NE(obj.LogMemo(), nullptr);
    EXPECT_TRUE(obj.LogMemo()->ReadOnly());
    EXPECT_TRUE(obj.ComUIHandleThread()->FSleeping.load());
    TKvComPortObjPara p = obj.GetConfiguration();
    EXPECT_EQ(p.BaudRate, 7);
    EXPECT_EQ(p.DataBits, 3);
    EXPECT_EQ(p.FlowControl, int(fcNone));
}

TEST(PortObject, Init2AppliesCodesAndKeepsStoresWhenTheFormatStays) {
    TKvComPortObj obj(nullptr, QStringLiteral("dev (COM1)"));
    obj.KvComPortObjInit2(QString(), QString(), 20, 2, 2, 1, 1, 1, rfHex, nullptr, true, false,
                          true, true, false);
    EXPECT_EQ(obj.BaudRate(), int(brCustom));
    EXPECT_EQ(obj.GetConfiguration().BaudRate, 0);
    EXPECT_EQ(obj.GetConfiguration().FlowControl, int(fcSoftware));
    EXPECT_EQ(obj.ReceiveFormat(), int(rfHex));
    EXPECT_EQ(obj.SendFormat(), 1);
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        obj.ComReceiveInternalBuffer().append("abc");
        obj.StringInternalMemo().Add(QStringLiteral("staged"));
    }
    obj.KvComPortObjInit2(QString(), QString(), 7, 3, 0, 0, 2, 0, rfHex, nullptr, false, false,
                          false, false, true);
    EXPECT_EQ(obj.ComReceiveInternalBuffer(), QByteArray("abc"));
    // Each code clears only its own store.
    obj.ClearInternalBuff(1);
    EXPECT_TRUE(obj.ComReceiveInternalBuffer().isEmpty());
    EXPECT_EQ(obj.StringInternalMemo().Count(), 1);
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        obj.ComReceiveInternalBuffer().append("abc");
    }
    obj.ClearInternalBuff(0);
    EXPECT_EQ(obj.StringInternalMemo().Count(), 0);
    EXPECT_EQ(obj.ComReceiveInternalBuffer(), QByteArray("abc"));
    // A real change discards both while the thread sleeps.
    obj.KvComPortObjInit2(QString(), QString(), 7, 3, 0, 0, 2, 0, rfAscii, nullptr, false, false,
                          false, false, true);
    EXPECT_TRUE(obj.ComReceiveInternalBuffer().isEmpty());
}

TEST(PortObject, ClearLogActsOnlyOnAShownView) {
    TPortFixture f;
    ASSERT_TRUE(f.Chunk("abc"));
    f.Page.hide();
    f.Obj->ClearLog();
    EXPECT_EQ(f.Lines(), QStringList{QStringLiteral("abc")});
    EXPECT_EQ(f.Obj->ComReceiveCount(), 3);
    f.Page.show();
    f.Obj->ClearLog();
    EXPECT_EQ(f.View()->Count(), 0);
    EXPECT_EQ(f.Obj->ComReceiveCount(), 0);
    EXPECT_EQ(f.Obj->ComProcessedCount(), 0);
}

TEST(PortObject, LogOutsideAWindowBecomesAMessageBox) {
    TKvComPortObj obj(nullptr, QStringLiteral("USB-SERIAL CH340 (COM7)"));
    QString caption, text;
    TKvMessageHook old = KvSetMessageHook([&](const QString& c, const QString& t) {
        caption = c;
        text = t;
    });
    obj.Log(QStringLiteral("Device was closed,please open a device."));
    KvSetMessageHook(old);
    EXPECT_EQ(caption, QStringLiteral("USB-SERIAL CH340 (COM7)"));
    EXPECT_EQ(text,
              QStringLiteral("USB-SERIAL CH340 (COM7), Device was closed,please open a device."));
}

TEST(ReceivePath, DirectTextJoinsChunksIntoLines) {
    struct Case {
        std::vector<QByteArray> chunks;
        QStringList lines;
    } cases[] = {
        {{"abc", "def\r\n", "ghi\r\n", "jkl"}, {"abcdef", "ghi", "jkl"}},
        {{"Hello ", "World"}, {"HelloWorld"}},
        {{"\r\n  x", "\ty\n", "z"}, {"x\ty", "z"}},
        {{"a\rb", "c"}, {"a\rbc"}},
        // A read that cuts CR LF in two still ends the line there.
        {{"abc\r", "\ndef\r", "\n", "ghi"}, {"abc", "def", "ghi"}},
    };
    for (const Case& c : cases) {
        TPortFixture f;
        int64_t total = 0;
        for (const QByteArray& b : c.chunks) {
            ASSERT_TRUE(f.Chunk(b));
            total += b.size();
        }
        EXPECT_EQ(f.Lines(), c.lines);
        EXPECT_FALSE(f.View()->Text().endsWith(QLatin1String("\r\n")));
        EXPECT_EQ(f.Obj->ComProcessedCount(), total);
        EXPECT_EQ(f.Obj->LastLineStr(), c.lines.back());
        EXPECT_GE(f.Callbacks, int(c.chunks.size()));
    }
}

TEST(ReceivePath, PrefixedChunksWithTheThreadAsleep) {
    TPortFixture f(rfAscii, false, true, false);
    ASSERT_TRUE(f.Chunk("x\r\ny"));
    ASSERT_TRUE(f.Chunk("z"));
    QStringList lines = f.Lines();
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression stamp(QStringLiteral("^\\(\\d\\d:\\d\\d:\\d\\d\\) (.*)$"));
    EXPECT_EQ(stamp.match(lines[0]).captured(1), QStringLiteral("x"));
    EXPECT_EQ(stamp.match(lines[1]).captured(1), QStringLiteral("yz"));
    EXPECT_TRUE(f.Obj->ComUIHandleThread()->FSleeping.load());
}

TEST(ReceivePath, PrefixedChunkStartingWithLineFeed) {
    TPortFixture f(rfAscii, false, false, true);
    ASSERT_TRUE(f.Chunk("a"));
    ASSERT_TRUE(f.Chunk("\nb\r\nc"));
    EXPECT_EQ(f.Lines(), (QStringList{"00| a", "01| \nb", "02| c"}));
}

TEST(ReceivePath, PrefixedLinesEndedByTheirChunkStayApart) {
    TPortFixture f(rfAscii, false, false, true);
    ASSERT_TRUE(f.Chunk("one\r\n"));
    ASSERT_TRUE(f.Chunk("two\r\n"));
    ASSERT_TRUE(f.Chunk("thr"));
    ASSERT_TRUE(f.Chunk("ee\r\n"));
    EXPECT_EQ(f.Lines(), (QStringList{"00| one", "01| two", "02| three"}));
}

TEST(ReceivePath, BurstOfSixtyLinesGoesThroughTheThread) {
    TPortFixture f(rfAscii, false, false, true);
    QByteArray burst;
    QStringList expected;
    for (int k = 1; k <= 60; ++k) {
        burst += QStringLiteral("L%1\r\n").arg(k, 2, 10, QLatin1Char('0')).toLatin1();
        expected << QStringLiteral("%1| L%2")
                        .arg(k - 1, 2, 10, QLatin1Char('0'))
                        .arg(k, 2, 10, QLatin1Char('0'));
    }
    ASSERT_TRUE(f.Chunk(burst));
    ASSERT_TRUE(f.WaitShown(burst.size()));
    EXPECT_EQ(f.Lines(), expected);
    // Staged lines count without their line breaks.
    EXPECT_EQ(f.Obj->ComProcessedCount(), 60 * 3);
    EXPECT_EQ(f.Obj->StringInternalMemo().Count(), 0);
}

// Many small chunks while the thread renders: every line arrives once, whole,
// in order, and nothing stays staged.
TEST(ReceivePath, WakeUpStormNeverStrandsStagedText) {
    TPortFixture f(rfAscii, false, false, true);
    QRandomGenerator rng(7);
    QByteArray all;
    QStringList expected;
    for (int k = 0; k < 3000; ++k) {
        // No blanks: a blank at a chunk boundary is trimmed away by design.
        QString line = QStringLiteral("line-%1-of-the-storm").arg(k);
        expected << line;
        all += line.toLatin1() + "\r\n";
    }
    // Every fourth chunk or so is taken by the port on its own, the others may
    // arrive joined: the port takes all written so far before the next one goes.
    for (qsizetype at = 0; at < all.size();) {
        qsizetype n = 1 + rng.bounded(700);
        ASSERT_TRUE(f.Pty.write(all.mid(at, n)));
        at += n;
        if (rng.bounded(4) == 0) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return f.Obj->ComReceiveCount() >= qMin(at, all.size()); }, 3000));
        }
    }
    ASSERT_TRUE(f.WaitShown(all.size()));
    QStringList got;
    for (const QString& l : f.Lines())
        got << Stripped(l).trimmed(); // a chunk that starts with LF keeps it
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "line " << i;
}

// Chunks that end exactly with their line breaks while the thread renders:
// no line joins the one before it, none is lost.
TEST(ReceivePath, ChunksEndingWithLineBreaksStayLines) {
    TPortFixture f(rfAscii, false, false, true);
    QStringList expected;
    QByteArray all;
    for (int k = 0; k < 6000; ++k) {
        QString line = QStringLiteral("row-%1-end").arg(k);
        expected << line;
        all += line.toLatin1() + "\r\n";
    }
    // Each chunk arrives on its own: the port has taken one before the next is written.
    const int per = 70;
    for (int k = 0; k < 6000; k += per) {
        QByteArray chunk;
        for (int j = k; j < std::min(6000, k + per); ++j)
            chunk += expected[j].toLatin1() + "\r\n";
        ASSERT_TRUE(f.Chunk(chunk));
    }
    ASSERT_TRUE(f.WaitShown(all.size()));
    QStringList got;
    for (const QString& l : f.Lines())
        got << Stripped(l).trimmed();
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "line " << i;
}

TEST(ReceivePath, BytesOfTheProtocolFormatWaitInTheByteBuffer) {
    TPortFixture f(rfProtocol);
    QByteArray bytes("\xA7\xC4\x00\x01", 4);
    ASSERT_TRUE(f.Chunk(bytes));
    std::lock_guard<std::mutex> g(ReceiveBufferLock);
    EXPECT_EQ(f.Obj->ComReceiveInternalBuffer(), bytes);
    EXPECT_EQ(f.Obj->ComProcessedCount(), 4);
    EXPECT_EQ(f.View()->Count(), 0);
}

TEST(ReceivePath, HexadecimalRows) {
    auto pad = [](QString s, int w) { return s.leftJustified(w, QLatin1Char(' ')); };
    QByteArray ap;
    for (char c = 0x41; c <= 0x50; ++c)
        ap += c;
    QByteArray forty(40, 'a');
    QByteArray hundred(100, '\x01');
    struct Case {
        QByteArray bytes;
        int n;
        bool withString;
        QStringList rows;
    } cases[] = {
        {"Hello", 16, true, {pad("48 65 6C 6C 6F ", 48) + "   Hello"}},
        {ap, 16, true, {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP"}},
        {ap, 16, false, {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 "}},
        {QByteArray("\x41\x0D\x0A\x42"), 16, true, {pad("41 0D 0A 42 ", 48) + "   AB"}},
        {forty, 32, false, {QString("61 ").repeated(32), QString("61 ").repeated(8)}},
        {hundred, 0, false, {QString("01 ").repeated(100)}},
    };
    for (const Case& c : cases) {
        TPortFixture f(rfHex);
        f.Obj->SetHexModeFormatCount(c.n);
        f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfHex, nullptr, false,
                                 false, false, false, c.withString);
        ASSERT_TRUE(f.Chunk(c.bytes));
        ASSERT_TRUE(f.WaitShown(c.bytes.size()));
        EXPECT_EQ(f.Lines(), c.rows) << c.bytes.toHex().toStdString();
    }
}

TEST(ReceivePath, HexadecimalRowsTakeLinePrefixes) {
    TPortFixture f(rfHex);
    f.Obj->SetHexModeFormatCount(16);
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfHex, nullptr, false, false,
                             true, false, false);
    const QByteArray bytes(40, 'a');
    ASSERT_TRUE(f.Chunk(bytes));
    ASSERT_TRUE(f.WaitShown(bytes.size()));
    const QString full = QString("61 ").repeated(16);
    EXPECT_EQ(f.Lines(),
              (QStringList{"00| " + full, "01| " + full, "02| " + QString("61 ").repeated(8)}));
}

// The text column written straight into a row buffer equals the plain
// rendering for every kind of byte run: CR LF pairs, lone breaks, blanks at
// the ends, invalid and valid UTF-8.
TEST(ReceivePath, TextColumnMatchesItsPlainRendering) {
    QRandomGenerator rng(4242);
    const QByteArray pieces[] = {"\r\n",
                                 "\r",
                                 "\n",
                                 " ",
                                 "\t",
                                 "A",
                                 "z",
                                 "\xC3\xA9",
                                 "\xE4\xB8\xAD",
                                 "\xF0\x9F\x98\x80",
                                 "\xFF",
                                 "\x80",
                                 "\xE2\x82",
                                 "\xEF\xBB\xBF",
                                 QByteArray(1, '\0')};
    std::vector<char16_t> buf;
    for (int k = 0; k < 20000; ++k) {
        QByteArray b;
        const int n = int(rng.bounded(24));
        for (int j = 0; j < n; ++j)
            b += pieces[rng.bounded(int(std::size(pieces)))];
        bool hasCr = false;
        const qsizetype len = WriteDisplayText(buf, 5, b.constData(), b.size(), &hasCr);
        const QString got(reinterpret_cast<const QChar*>(buf.data() + 5), len);
        const QString want = BytesToDisplayText(b.constData(), b.size());
        ASSERT_EQ(got, want) << b.toHex(' ').constData();
        // The rule itself: pairs go until none is left, then the trim, then
        // NULs inside show as dots.
        QString rule = QString::fromUtf8(b);
        while (rule.contains(QLatin1String("\r\n")))
            rule.replace(QLatin1String("\r\n"), QString());
        while (!rule.isEmpty() && rule.front().unicode() <= 0x20)
            rule.remove(0, 1);
        while (!rule.isEmpty() && rule.back().unicode() <= 0x20)
            rule.chop(1);
        rule.replace(QChar(0), QLatin1Char('.'));
        ASSERT_EQ(want, rule) << b.toHex(' ').constData();
        ASSERT_TRUE(hasCr || !want.contains(QLatin1Char('\r')));
        ASSERT_FALSE(want.contains(QLatin1String("\r\n"))) << b.toHex(' ').constData();
        QString appended = QStringLiteral("x");
        AppendDisplayText(appended, b.constData(), b.size());
        ASSERT_EQ(appended, QStringLiteral("x") + want);
    }
}

// A flood of binary data with the text column: every byte shows once, in
// order, each row in its form, however the arrivals were cut.
TEST(ReceivePath, HexadecimalFloodShowsEveryByteInRows) {
    TPortFixture f(rfHex);
    f.Obj->SetHexModeFormatCount(16);
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfHex, nullptr, false, false,
                             false, false, true);
    QByteArray data;
    QRandomGenerator rng(99);
    while (data.size() < 96 * 1024) {
        // CR LF pairs vanish from text columns, and so does the pair CR CR
        // LF LF leaves once its inner pair is gone: no row breaks in two.
        const quint32 r = rng.bounded(64u);
        if (r == 0)
            data += "\r\n";
        else if (r == 1)
            data += "\r\r\n\nqq"; // what follows never reads as hexadecimal
        else
            data += char(r < 8 ? 0x80 + rng.bounded(128) : 0x20 + rng.bounded(95));
    }
    ASSERT_TRUE(f.Pty.write(data));
    ASSERT_TRUE(f.WaitShown(data.size()));
    static const QRegularExpression row(
        QStringLiteral("^((?:[0-9A-F]{2} ){0,15}[0-9A-F]{2})(   |$)"));
    QByteArray back;
    qsizetype continued = 0;
    for (const QString& line : f.Lines()) {
        const QRegularExpressionMatch m = row.match(line);
        // Rows shorter than 16 bytes are where the display caught up with the
        // line; anything else would be a text column broken off its row.
        if (!m.hasMatch()) {
            ++continued;
            continue;
        }
        const QString pairs = m.captured(1);
        for (QStringView pair : QStringView(pairs).split(u' '))
            back += char(pair.toString().toInt(nullptr, 16));
    }
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(continued, 0);
}

TEST(ReceivePath, CaptureToTextFileIgnoresCaseOfExtension) {
    QTemporaryDir dir;
    TPortFixture f;
    const QString name = dir.filePath(QStringLiteral("CAPTURE.TXT"));
    f.Obj->SetFileStreamName(name);
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfFile, nullptr, false, false,
                             false, false, true);
    ASSERT_TRUE(f.Chunk("abc"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("abc\r\n"));
    EXPECT_EQ(f.View()->Count(), 0);
    EXPECT_EQ(f.Obj->ComProcessedCount(), 3);
}

TEST(ReceivePath, CaptureFailureIsLoggedAndTheProgramGoesOn) {
    TPortFixture f;
    f.Obj->SetFileStreamName(QStringLiteral("/nonexistent-folder/capture.log"));
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfFile, nullptr, false, false,
                             false, false, true);
    ASSERT_TRUE(f.Chunk("abc"));
    // The note, and what the file did not take on a line of its own.
    ASSERT_EQ(f.View()->Count(), 2);
    EXPECT_TRUE(f.View()->Line(0).contains(QLatin1String("/nonexistent-folder/capture.log")));
    EXPECT_EQ(f.View()->Line(1), QStringLiteral("abc"));
    EXPECT_EQ(f.Obj->ReceiveFormat(), int(rfAscii));
    ASSERT_TRUE(f.Chunk("def"));
    EXPECT_TRUE(f.View()->Text().endsWith(QLatin1String("def")));
}

// Holds the display thread's pass lock on a thread of its own until `until`
// answers true (or the holder goes). A thread marked awake only sleeps again at
// the end of a pass, so while the lock is held an awake thread stays awake.
struct TPassHolder {
    std::atomic<bool> Held{false};
    std::atomic<bool> Released{false};
    std::atomic<bool> Quit{false};
    std::thread Thread;
    TPassHolder(TComUIHandleThread* worker, std::function<bool()> until, int lingerMs = 0) {
        Thread = std::thread([this, worker, until = std::move(until), lingerMs] {
            std::lock_guard<std::mutex> pass(worker->PassMutex());
            Held = true;
            while (!until() && !Quit.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (lingerMs > 0 && !Quit.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
            Released = true;
        });
    }
    ~TPassHolder() { Join(); }
    void Join() {
        Quit = true;
        if (Thread.joinable())
            Thread.join();
    }
};

TEST(ReceivePath, FormatChangeWhileTheThreadRuns) {
    TKvWatchdog watchdog(60);
    TPortFixture f(rfHex);
    QByteArray flood(256 * 1024, 'x');
    ASSERT_TRUE(f.Pty.write(flood));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Obj->ComReceiveCount() > 0; }, 3000));
    TComUIHandleThread* worker = f.Obj->ComUIHandleThread();
    std::atomic<bool> changing{false};
    // The change waits for the pass lock; the holder gives it a moment to get there.
    TPassHolder holder(
        worker, [&] { return changing.load(); }, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder.Held.load(); }, 5000));
    // More bytes wake the thread if it had caught up; it cannot sleep again yet.
    ASSERT_TRUE(f.Pty.write("more"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !worker->FSleeping.load(); }, 5000));
    changing = true;
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfProtocol, nullptr, false,
                             false, false, false, true);
    // It waited for the running pass.
    EXPECT_TRUE(holder.Released.load());
    holder.Join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker->FSleeping.load(); }, 5000));
    EXPECT_EQ(f.Obj->ReceiveFormat(), int(rfProtocol));
}

// The display thread is awake with work when it is told to stop and the port
// object goes: the object still ends, and ends the thread.
TEST(ReceivePath, DestroyingABusyPortObjectEndsCleanly) {
    TKvWatchdog watchdog(60);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto f = std::make_unique<TPortFixture>(round == 2 ? rfGraphic : rfHex);
        QByteArray flood(512 * 1024, char(round));
        ASSERT_TRUE(f->Pty.write(flood));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f->Obj->ComProcessedCount() > 1000; }, 3000));
        TComUIHandleThread* worker = f->Obj->ComUIHandleThread();
        TPassHolder holder(worker, [worker] { return worker->Terminated(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return holder.Held.load(); }, 5000));
        ASSERT_TRUE(f->Pty.write("more"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !worker->FSleeping.load(); }, 5000));
        // The stop request the destructor begins with reaches the thread awake;
        // the holder then lets go, and the object goes.
        worker->Terminate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return holder.Released.load(); }, 5000));
        holder.Join();
        f->Obj.reset();
        f.reset();
    }
}
