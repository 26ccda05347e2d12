// When received bytes were read: millisecond stamps taken at read time, not
// when the lines are shown, and rows or lines that end where the device
// paused. The window's thread is held while the device sends, so that every
// piece waits in the input queue and arrives in one receive event: only the
// times the queue noted can tell the pieces apart.
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "support/KvPortFixture.h"
#include "support/KvPrint.h"
#include "support/KvWatchdog.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {
// Writes a piece to the device and waits, without running the window's
// events, until the port's reader has queued it; `total` counts what was sent.
bool SendHeld(TPortFixture& f, const QByteArray& piece, int64_t& total) {
    const int64_t waiting = f.Obj->BytesWaiting() + piece.size();
    if (!f.Pty.write(piece))
        return false;
    total += piece.size();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (f.Obj->BytesWaiting() < waiting) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Hold(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Milliseconds since the epoch of a "(YYYYMMDD HH:MM:SS.mmm) " stamp; -1 when
// the line has none.
int64_t StampMs(const QString& line) {
    static const QRegularExpression re(
        QStringLiteral("^\\((\\d{8} \\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\) "));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return -1;
    return QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd HH:mm:ss.zzz"))
        .toMSecsSinceEpoch();
}

int64_t NowMs() {
    return KvNowUs() / 1000;
}
} // namespace

// Two pieces a moment apart, shown together: each line's stamp is the time
// its first byte was read, between the write and the moment it was seen
// queued, long before it was shown.
TEST(ReadTimes, StampsAreTakenWhenTheBytesAreRead) {
    TKvWatchdog watchdog;
    QByteArray burst;
    for (int k = 0; k < 60; ++k)
        burst += QStringLiteral("burst %1\r\n").arg(k).toLatin1();
    struct Case {
        const char* name;
        int format;
        QByteArray first, second;
    } cases[] = {
        {"text shown at once", rfAscii, "first\r\n", "second\r\n"},
        {"text through the display thread", rfAscii, "first\r\n", burst},
        {"hexadecimal rows", rfHex, QByteArray(16, 'a'), QByteArray(16, 'b')},
    };
    for (const Case& c : cases) {
        TPortFixture f(c.format, true, true, false);
        f.Obj->SetMsStamps(true);
        f.Obj->SetHexModeFormatCount(16);
        int64_t queued = 0;
        const int64_t write1 = NowMs();
        ASSERT_TRUE(SendHeld(f, c.first, queued)) << c.name;
        const int64_t seen1 = NowMs();
        Hold(300);
        const int64_t write2 = NowMs();
        ASSERT_TRUE(SendHeld(f, c.second, queued)) << c.name;
        const int64_t seen2 = NowMs();
        Hold(100);
        ASSERT_TRUE(f.WaitShown(queued)) << c.name;
        const int64_t shown = NowMs();
        const QStringList lines = f.Lines();
        qsizetype firstLine = -1;
        for (qsizetype i = 0; i < lines.size() && firstLine < 0; ++i)
            if (StampMs(lines[i]) >= 0 && !lines[i].contains(QLatin1String("Open")))
                firstLine = i;
        ASSERT_GE(firstLine, 0) << c.name;
        ASSERT_LT(firstLine + 1, lines.size()) << c.name;
        const int64_t stamp1 = StampMs(lines[firstLine]);
        const int64_t stamp2 = StampMs(lines[firstLine + 1]);
        EXPECT_GE(stamp1, write1 - 1) << c.name;
        EXPECT_LE(stamp1, seen1) << c.name;
        EXPECT_GE(stamp2, write2 - 1) << c.name;
        EXPECT_LE(stamp2, seen2) << c.name;
        EXPECT_GE(stamp2 - stamp1, 290) << c.name;
        EXPECT_GE(shown - stamp2, 100) << c.name;
        // The rest of a burst read at once shares its stamp.
        if (c.second == burst) {
            ASSERT_EQ(lines.size(), firstLine + 61) << c.name;
            EXPECT_EQ(StampMs(lines.back()), stamp2) << c.name;
        }
    }
}

// Millisecond stamps off: the prefixes are the designed ones.
TEST(ReadTimes, StampsWithoutMillisecondsStayAsTheyWere) {
    TPortFixture f(rfAscii, true, true, false);
    ASSERT_TRUE(f.Chunk("x\r\n"));
    ASSERT_TRUE(f.WaitShown(3));
    const QRegularExpression designed(QStringLiteral("^\\(\\d{8} \\d\\d:\\d\\d:\\d\\d\\) x$"));
    EXPECT_TRUE(f.Lines().filter(designed).size() == 1) << f.Lines().join('|').toStdString();
}

TEST(ReadTimes, APauseEndsTheRowOrLine) {
    TKvWatchdog watchdog;
    auto pad = [](const QString& s, int w) { return s.leftJustified(w, QLatin1Char(' ')); };
    const QString a32 = QString("61 ").repeated(32), b32 = QString("62 ").repeated(32);
    struct Case {
        const char* name;
        int format;
        int rowBytes;
        bool withString;
        int pauseMs;
        std::vector<QByteArray> pieces; // a gap of twice the pause between them
        bool gaps;
        QStringList lines;
    } cases[] = {
        {"16-byte rows, gap",
         rfHex,
         16,
         true,
         40,
         {"ABCDE", "FGHIJ"},
         true,
         {pad("41 42 43 44 45 ", 48) + "   ABCDE", pad("46 47 48 49 4A ", 48) + "   FGHIJ"}},
        {"16-byte rows, no gap",
         rfHex,
         16,
         true,
         40,
         {"ABCDE", "FGHIJ"},
         false,
         {pad("41 42 43 44 45 46 47 48 49 4A ", 48) + "   ABCDEFGHIJ"}},
        {"16-byte rows, rule off",
         rfHex,
         16,
         true,
         0,
         {"ABCDE", "FGHIJ"},
         true,
         {pad("41 42 43 44 45 46 47 48 49 4A ", 48) + "   ABCDEFGHIJ"}},
        {"32-byte rows, gap",
         rfHex,
         32,
         false,
         40,
         {QByteArray(40, 'a'), QByteArray(40, 'b')},
         true,
         {a32, QString("61 ").repeated(8), b32, QString("62 ").repeated(8)}},
        {"32-byte rows, no gap",
         rfHex,
         32,
         false,
         40,
         {QByteArray(40, 'a'), QByteArray(40, 'b')},
         false,
         {a32, QString("61 ").repeated(8) + QString("62 ").repeated(24),
          QString("62 ").repeated(16)}},
        {"rows without a width",
         rfHex,
         0,
         false,
         40,
         {"AB", "CD", "EF"},
         true,
         {"41 42 ", "43 44 ", "45 46 "}},
        {"text, gap",
         rfAscii,
         0,
         false,
         40,
         {"abc", "def\r\n", "ghi"},
         true,
         {"abc", "def", "ghi"}},
        {"text, no gap",
         rfAscii,
         0,
         false,
         40,
         {"abc", "def\r\n", "ghi"},
         false,
         {"abcdef", "ghi"}},
        {"text, rule off", rfAscii, 0, false, 0, {"abc", "def"}, true, {"abcdef"}},
    };
    for (const Case& c : cases) {
        TPortFixture f(c.format);
        f.Obj->SetHexModeFormatCount(c.rowBytes);
        f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, c.format, nullptr, false,
                                 false, false, false, c.withString);
        f.Obj->SetRowPauseMs(c.pauseMs);
        int64_t queued = 0;
        if (c.gaps) {
            for (size_t k = 0; k < c.pieces.size(); ++k) {
                if (k > 0)
                    Hold(2 * std::max(c.pauseMs, 40));
                ASSERT_TRUE(SendHeld(f, c.pieces[k], queued)) << c.name;
            }
        } else {
            QByteArray all;
            for (const QByteArray& p : c.pieces)
                all += p;
            ASSERT_TRUE(SendHeld(f, all, queued)) << c.name;
        }
        ASSERT_TRUE(f.WaitShown(queued)) << c.name;
        EXPECT_EQ(f.Lines(), c.lines) << c.name;
    }
}

// Pieces that arrive while the display thread renders earlier ones: a pause
// still ends the row, and rows after it start afresh.
TEST(ReadTimes, PausesBetweenFramesOfAStream) {
    TKvWatchdog watchdog;
    TPortFixture f(rfHex);
    f.Obj->SetHexModeFormatCount(16);
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfHex, nullptr, false, false,
                             false, false, false);
    f.Obj->SetRowPauseMs(30);
    int64_t queued = 0;
    QStringList expected;
    for (int frame = 0; frame < 6; ++frame) {
        // 20 bytes a frame: a full row and a partial one of 4 bytes.
        const QByteArray bytes(20, char('0' + frame));
        const QString hex = QString::asprintf("%02X ", 0x30 + frame);
        expected << hex.repeated(16) << hex.repeated(4);
        ASSERT_TRUE(SendHeld(f, bytes, queued));
        if (frame % 2 == 1) {
            // Let the window take the frames so far; the next gap then falls
            // between two receive events.
            ASSERT_TRUE(f.WaitShown(queued));
        }
        Hold(70);
    }
    ASSERT_TRUE(f.WaitShown(queued));
    EXPECT_EQ(f.Lines(), expected);
}

// The first line after the open gets the read time of its own first byte,
// not the open's; and no blank stamped line appears that the device did not
// send. Millisecond stamps and the designed seconds alike.
TEST(ReadTimes, TheFirstLineAfterTheOpenHasItsOwnStamp) {
    struct Case {
        const char* name;
        bool ms;
        int gap;
    };
    const QRegularExpression stamped(QStringLiteral("^\\(([^)]*)\\) ?(.*)$"));
    for (const Case c : {Case{"milliseconds", true, 150}, Case{"seconds", false, 1100}}) {
        SCOPED_TRACE(c.name);
        TPortFixture f(rfAscii, true, true, false);
        f.Obj->SetMsStamps(c.ms);
        f.Obj->Log(QStringLiteral("Device X Was Opened."));
        f.Obj->Log(QString());
        // Later than the open by more than a stamp can tell apart.
        Hold(c.gap);
        ASSERT_TRUE(f.Chunk("line-0\r\n"));
        ASSERT_TRUE(f.WaitShown(8));
        ASSERT_TRUE(f.Chunk("line-1\r\n"));
        ASSERT_TRUE(f.WaitShown(16));
        const QStringList lines = f.Lines();
        QStringList stamps, texts;
        for (const QString& l : lines) {
            const QRegularExpressionMatch m = stamped.match(l);
            if (!m.hasMatch())
                continue;
            stamps << m.captured(1);
            texts << m.captured(2);
        }
        ASSERT_GE(texts.size(), 3) << lines.join('|').toStdString();
        const qsizetype opened = texts.indexOf(QStringLiteral("Device X Was Opened."));
        const qsizetype first = texts.indexOf(QStringLiteral("line-0"));
        ASSERT_GE(opened, 0) << lines.join('|').toStdString();
        ASSERT_GT(first, opened) << lines.join('|').toStdString();
        EXPECT_NE(stamps[first], stamps[opened]) << lines.join('|').toStdString();
        // Only the lines the device sent follow the open.
        EXPECT_EQ(texts.mid(opened + 1).filter(QRegularExpression(QStringLiteral("\\S"))),
                  texts.mid(opened + 1))
            << lines.join('|').toStdString();
        EXPECT_EQ(texts.mid(opened + 1),
                  (QStringList{QStringLiteral("line-0"), QStringLiteral("line-1")}))
            << lines.join('|').toStdString();
    }
}
