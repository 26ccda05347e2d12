// Sending and logging of a port object; bytes are read back on the
// pseudo-terminal's master.
#include "logview/KvMessage.h"
#include "support/KvPortFixture.h"
#include "support/KvPrint.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The text is read in steps of three characters: two digits and a separator that is skipped
// whatever it holds. So "0102" gives 01, drops the second 0 and reads the lone 2 as the high digit
// of 0x20, and the doubled space in "01  02" shifts the next group to " 0", which gives 00. A
// character that is no digit counts as zero.
TEST(HexText, ParsesGroupsOfThree) {
    struct Case {
        const char* text;
        QByteArray bytes;
        const char* normalised;
    } cases[] = {
        {"01 02 0A", QByteArray("\x01\x02\x0A", 3), "01 02 0A "},
        {"0102", QByteArray("\x01\x20", 2), "01 20 "},
        {"1", QByteArray("\x10", 1), "10 "},
        {"01,02;03", QByteArray("\x01\x02\x03", 3), "01 02 03 "},
        {"01  02", QByteArray("\x01\x00", 2), "01 00 "},
        {"zz 41", QByteArray("\x00\x41", 2), "00 41 "},
        {"ff Ab", QByteArray("\xFF\xAB", 2), "FF AB "},
        {"", QByteArray(), ""},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        // The return value is the text rebuilt from the parsed bytes, in upper case with a space
        // after each byte, so it shows what is really sent, not what was typed.
        EXPECT_EQ(HexTextToBytes(QString::fromLatin1(c.text), bytes),
                  QString::fromLatin1(c.normalised))
            << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(HexText, LongTextParsesEveryByte) {
    QString text;
    for (int k = 0; k < 3000; ++k)
        text += QStringLiteral("%1 ").arg(k & 0xFF, 2, 16, QLatin1Char('0'));
    QByteArray bytes;
    // Trimming takes the last space away, so the final group has two characters instead of three
    // and must still yield its byte.
    HexTextToBytes(text.trimmed(), bytes);
    ASSERT_EQ(bytes.size(), 3000);
    for (int k = 0; k < 3000; ++k)
        ASSERT_EQ(uint8_t(bytes[k]), uint8_t(k & 0xFF));
}

// Format 0 sends the text and format 1 the bytes it spells in hexadecimal; format 7 is neither, so
// nothing is sent or echoed. Line endings go out with text only: the hexadecimal command line "41
// 42" with ending CR puts just "AB" on the wire.
TEST(Sending, TextAndHexadecimalReachTheLine) {
    struct Case {
        int format;
        int kind; // 0 common, 1 multi, 2 command line
        const char* text;
        QByteArray wire;
        QStringList echo;
        const char* ending = "\r\n"; // of a command line
    } cases[] = {
        // An echo that ends with CR LF leaves an empty line below it.
        {0, 0, "AT", "AT\r\n", {"> AT", "", ""}},
        {0, 1, "AT", "AT\r\n", {"> AT", "", ""}},
        // A command line: its own ending, echoed as a line of its own.
        {0, 2, "AT", "AT\r", {"> AT", ""}, "\r"},
        {0, 2, "ls\t", "ls\t\n", {"> ls\t", ""}, "\n"},
        {0, 2, "", "\r\n", {"> ", ""}},
        {0, 2, "AT", "AT", {"> AT", ""}, ""},
        {1, 2, "41 42", "AB", {"> 41 42 ", ""}, "\r"},
        {1, 0, "01 02 0A", QByteArray("\x01\x02\x0A", 3), {"> 01 02 0A ", "", ""}},
        {1, 1, "01 02 0A", QByteArray("\x01\x02\x0A", 3), {"> 01 02 0A ", ""}},
        {7, 0, "AT", "", {}},
    };
    for (const Case& c : cases) {
        // A new port for each case, so the sent count and the log start out empty.
        TPortFixture f;
        f.Obj->SetShowSendedLog(true);
        const QString text = QString::fromLatin1(c.text);
        if (c.kind == 0)
            f.Obj->VeskComSendData_Common(text, c.format);
        else if (c.kind == 1)
            f.Obj->VeskComSendData_MultiTimes(text, c.format);
        else
            f.Obj->VeskComSendData_Line(text, QString::fromLatin1(c.ending), c.format);
        EXPECT_EQ(f.Pty.readSent(), c.wire) << c.text;
        EXPECT_EQ(f.Obj->ComSentCount(), c.wire.size()) << c.text;
        QStringList echo = f.View()->Text().split(QStringLiteral("\r\n"));
        // Splitting an empty text still gives one empty string, which would not match the empty
        // list of a case without echo.
        if (f.View()->Text().isEmpty())
            echo.clear();
        EXPECT_EQ(echo, c.echo) << c.text << " kind " << c.kind;
    }
}

// In a text receive format the same send leaves an empty line below the echo. Here the echo ends
// with a single CR LF, while the wire still gets all four bytes.
TEST(Sending, CommonEchoLeavesTheLineEndOutInHexadecimalReceiveFormat) {
    TPortFixture f(rfHex);
    f.Obj->SetShowSendedLog(true);
    f.Obj->VeskComSendData_Common(QStringLiteral("AT"), 0);
    EXPECT_EQ(f.View()->Text(), QStringLiteral("> AT\r\n"));
    EXPECT_EQ(f.Pty.read(4), QByteArray("AT\r\n"));
}

TEST(Sending, CharactersAboveByteRangeSendTheirLowBits) {
    TPortFixture f;
    // U+0141 and U+4E41 both end in 0x41, so each goes out as the one byte "A".
    f.Obj->VeskComSendData_Common(QStringLiteral("\u0141\u4E41"), 0);
    EXPECT_EQ(f.Pty.read(4), QByteArray("\x41\x41\r\n"));
}

TEST(Sending, ClosedPortLogsAndCountsNothing) {
    TPortFixture f;
    f.Obj->Close();
    f.Obj->VeskComSendData_Common(QStringLiteral("AT"), 0);
    f.Obj->VeskComSendData_MultiTimes(QStringLiteral("01"), 1);
    const uint8_t b = 3;
    f.Obj->VeskComSendBuffer(&b, 1);
    EXPECT_EQ(f.Obj->ComSentCount(), 0);
    // One line for each of the three refused sends; closing the port adds none.
    EXPECT_EQ(f.View()->Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.View()->Line(i), QStringLiteral("Device was closed,please open a device."));
}

TEST(Sending, WriteFailureIsLogged) {
    TPortFixture f;
    f.Obj->WriteTimeoutMs = 500;
    f.Pty.closeMaster();
    f.Obj->VeskComSendData_Common(QString(4000, QLatin1Char('x')), 0);
    // A failed write adds nothing to the count.
    EXPECT_EQ(f.Obj->ComSentCount(), 0);
    EXPECT_TRUE(f.View()->Text().contains(QLatin1String("Sorry Write to device fail!!")));
}

TEST(Sending, ClosedPortWithoutAWindowShowsAMessageBox) {
    TKvComPortObj obj(nullptr, QStringLiteral("USB-SERIAL CH340 (COM7)"));
    QString text;
    TKvMessageHook old = KvSetMessageHook([&](const QString&, const QString& t) { text = t; });
    obj.VeskComSendData_Common(QStringLiteral("AT"), 0);
    // The hook writes to a local variable by reference, so it must be gone before this test
    // returns.
    KvSetMessageHook(old);
    EXPECT_EQ(text,
              QStringLiteral("USB-SERIAL CH340 (COM7), Device was closed,please open a device."));
}

TEST(PortLog, PrefixRules) {
    {
        TPortFixture f(rfAscii, false, false, true);
        // Each line inside one logged text gets its own number.
        f.Obj->Log(QStringLiteral("a\r\nb"));
        EXPECT_EQ(f.View()->Text(), QStringLiteral("00| a\r\n01| b\r\n"));
    }
    {
        // A view whose text does not end with CR LF.
        TPortFixture f(rfAscii, false, false, true);
        // The open line "rx" is ended before the note. The CR LF that ends "> x" then leaves no
        // numbered empty line, unlike in the next block, where the same text goes into an empty
        // view and "01| " appears.
        ASSERT_TRUE(f.Chunk("rx"));
        f.Obj->Log(QStringLiteral("> x\r\n"));
        f.Obj->Log(QStringLiteral("y"));
        EXPECT_EQ(f.Lines(), (QStringList{"00| rx", "01| > x", "02| y"}));
    }
    {
        TPortFixture f(rfAscii, false, false, true);
        f.Obj->Log(QStringLiteral("> x\r\n"));
        f.Obj->Log(QStringLiteral("y"));
        EXPECT_EQ(f.Lines(), (QStringList{"00| > x", "01| ", "02| y"}));
    }
    {
        TPortFixture f;
        const uint8_t b[] = {0xC4, 0xA7};
        f.Obj->LogBuff(QStringLiteral("> "), b, 2);
        // With a length of zero only the label is logged, and the bytes are not touched.
        f.Obj->LogBuff(QStringLiteral("flag"), b, 0);
        EXPECT_EQ(f.Lines(), (QStringList{"> C4 A7 ", "flag"}));
    }
}

TEST(PortLog, SaveLogRemembersItsFile) {
    QTemporaryDir dir;
    TPortFixture f;
    const QString path = dir.filePath(QStringLiteral("port.log"));
    f.Obj->Log(QStringLiteral("first"));
    // No file is known yet, so an empty name writes nothing.
    f.Obj->SaveLog(QString());
    EXPECT_FALSE(QFile::exists(path));
    f.Obj->SaveLog(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first\r\n"));
    // The same QFile is opened again below, and opening one that is still open fails.
    file.close();
    f.Obj->Log(QStringLiteral("second"));
    // An empty name now means the file saved to before; it ends up with the whole log, "first"
    // still there only once.
    f.Obj->SaveLog(QString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first\r\nsecond\r\n"));
    EXPECT_EQ(f.Obj->FullLogFileName(), path);
}

TEST(MainLog, LineNumbersStampsAndTheEmptyLastLine) {
    TKvLogView view;
    AppendMainLogTo(&view, QStringLiteral("one"), true, false, false);
    AppendMainLogTo(&view, QStringLiteral("two"), true, false, false);
    EXPECT_EQ(view.Text(), QStringLiteral("00| one\r\n01| two\r\n"));
    // The empty last line is filled by the next entry, not left above it: "three" is found at
    // index 2, right below "two".
    view.Add(QString());
    AppendMainLogTo(&view, QStringLiteral("three"), false, true, true);
    QStringList lines = view.Text().split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}/\\d\\d:\\d\\d:\\d\\d three$"))
                    .match(lines[2])
                    .hasMatch())
        << lines[2].toStdString();
    // Two digits are the least width, not a limit, and a negative number counts as zero.
    EXPECT_EQ(LineNumberText(99), QStringLiteral("99| "));
    EXPECT_EQ(LineNumberText(100), QStringLiteral("100| "));
    EXPECT_EQ(LineNumberText(123456789), QStringLiteral("123456789| "));
    EXPECT_EQ(LineNumberText(-5), QStringLiteral("00| "));
}
