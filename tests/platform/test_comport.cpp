// The serial component on real pseudo-terminals.
#include "platform/TComPort.h"
#include "support/KvPty.h"

#include "support/KvPrint.h"
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Pty is declared before Port, so it exists when the constructor asks for its slave path, and it
// is destroyed after Port, so the port goes while its pseudo-terminal is still there.
struct TOpenPort {
    KvPty Pty;
    TComPort Port;
    TOpenPort() {
        Port.SetPort(Pty.slavePath());
        Port.Open();
    }
};
} // namespace

TEST(ComPort, ReceivedBytesEventCarriesTheWaitingCount) {
    TOpenPort p;
    ASSERT_TRUE(p.Port.Connected());
    QByteArray got;
    int events = 0;
    p.Port.OnRxChar = [&](TComPort* sender, int count) {
        EXPECT_EQ(sender, &p.Port);
        ++events;
        // The handler takes exactly the announced count, so Read must fill the buffer in one call;
        // a shorter result would mean the event promised bytes that were not waiting.
        QByteArray b(count, '\0');
        EXPECT_EQ(p.Port.Read(b.data(), count), count);
        got += b;
    };
    // The length 7 is given because the data holds a NUL: without it the QByteArray would end
    // after "hello".
    ASSERT_TRUE(p.Pty.write(QByteArray("hello\x00\xFF", 7)));
    // qWaitFor runs the event loop, where the arrivals are delivered. The bytes may come in one
    // event or several, so the test waits for the total and asks for at least one event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 7; }, 3000));
    EXPECT_EQ(got, QByteArray("hello\x00\xFF", 7));
    EXPECT_GE(events, 1);
}

TEST(ComPort, HeldArrivalsAreGatheredButNeverLost) {
    TOpenPort p;
    ASSERT_TRUE(p.Port.Connected());
    QByteArray got;
    int events = 0;
    bool hold = true;
    p.Port.RxHold = [&] { return hold; };
    p.Port.OnRxChar = [&](TComPort*, int count) {
        ++events;
        QByteArray b(count, '\0');
        EXPECT_EQ(p.Port.Read(b.data(), count), count);
        got += b;
    };
    // A small arrival is held back, then delivered when the gathering time is over.
    ASSERT_TRUE(p.Pty.write("ping"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return got == "ping"; }, 3000));
    // The four bytes of "ping" must come as one event while RxHold answers true.
    EXPECT_EQ(events, 1);
    // A large one goes on in whole pieces, none of it lost.
    QByteArray big(300 * 1024, '\0');
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats. A
    // lost or swapped piece then shifts the data and shows in the comparison.
    for (int k = 0; k < big.size(); ++k)
        big[k] = char(k * 7);
    got.clear();
    ASSERT_TRUE(p.Pty.write(big));
    // Waiting for at least the full size lets surplus bytes end the wait too, so that the
    // comparison reports them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= big.size(); }, 10000));
    EXPECT_EQ(got, big);
    // Without holding, every arrival is delivered as it comes.
    hold = false;
    got.clear();
    ASSERT_TRUE(p.Pty.write("pong"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return got == "pong"; }, 3000));
}

TEST(ComPort, ReadStrGivesOneCharacterPerByte) {
    TOpenPort p;
    QString text;
    p.Port.OnRxChar = [&](TComPort*, int count) {
        QString s;
        p.Port.ReadStr(s, count);
        text += s;
    };
    // These bytes are not valid UTF-8: 0xE9 would begin a sequence of three. Each byte must become
    // the character of the same number, so 0x80 reads as U+0080.
    ASSERT_TRUE(p.Pty.write(QByteArray("A\xE9\x80", 3)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text.size() == 3; }, 3000));
    EXPECT_EQ(text[0].unicode(), 0x41);
    EXPECT_EQ(text[1].unicode(), 0xE9);
    EXPECT_EQ(text[2].unicode(), 0x80);
}

TEST(ComPort, WriteStrSendsLowBytesOfEachCharacter) {
    TOpenPort p;
    // U+0141 is cut to its low byte 0x41, the letter A, so five characters make five bytes. As
    // UTF-8 that character would take two bytes and the result would be 6.
    EXPECT_EQ(p.Port.WriteStr(QStringLiteral("AT\u0141\r\n")), 5);
    EXPECT_EQ(p.Pty.read(5), QByteArray("AT\x41\r\n"));
    // A raw write goes by the given length, so the leading NUL is sent like the other bytes.
    const char raw[] = {0x00, 0x7F, char(0xFF)};
    EXPECT_EQ(p.Port.Write(raw, 3), 3);
    EXPECT_EQ(p.Pty.read(3), QByteArray(raw, 3));
}

TEST(ComPort, OpenFailureCarriesTheSystemReason) {
    TComPort port;
    port.SetPort(QStringLiteral("/dev/kelvaro-no-such-device"));
    try {
        port.Open();
        FAIL() << "open succeeded";
    } catch (const EComPort& e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
    // A failed Open must leave the port closed, not half open.
    EXPECT_FALSE(port.Connected());
}

TEST(ComPort, WriteFailsLoudlyWhenTheLineIsGone) {
    TOpenPort p;
    p.Port.WriteTimeoutMs = 1000;
    p.Pty.closeMaster();
    QByteArray big(64 * 1024, 'x');
    // Both a large and a two-byte write must throw. The short one would fit easily in a buffer and
    // could otherwise pass for sent.
    EXPECT_THROW(p.Port.Write(big.constData(), int(big.size())), EComPort);
    EXPECT_THROW(p.Port.WriteStr(QStringLiteral("AT")), EComPort);
}

TEST(ComPort, CustomBaudRateReachesTheLine) {
    TOpenPort p;
    // SetCustomBaudRate gives the number and brCustom selects it; EffectiveBaudRate then answers
    // with 250000.
    p.Port.SetCustomBaudRate(250000);
    p.Port.SetBaudRate(brCustom);
    EXPECT_EQ(p.Port.EffectiveBaudRate(), 250000);
    termios2 tio{};
    // Line settings belong to the terminal, not to a descriptor, so a second open of the slave
    // sees what the port has set. O_NOCTTY keeps the terminal from becoming the controlling one of
    // the test process.
    int fd = ::open(p.Pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, TCGETS2, &tio), 0);
    ::close(fd);
    // termios2 carries the speed as a plain number, which a rate without a B constant such as
    // 250000 needs.
    EXPECT_EQ(tio.c_ospeed, 250000u);
    p.Port.SetBaudRate(br115200);
    EXPECT_EQ(p.Port.SerialPort()->baudRate(), 115200);
}

// The reader sleeps in its read while a read waits for at least a byte; a
// change of the line's settings must leave that minimum alone.
TEST(ComPort, SettingsChangedWhileOpenKeepTheReaderWaitingForBytes) {
    TOpenPort p;
    ASSERT_TRUE(p.Port.Connected());
    QByteArray got;
    p.Port.OnRxChar = [&](TComPort*, int count) {
        QByteArray b(count, '\0');
        b.resize(p.Port.Read(b.data(), count));
        got += b;
    };
    // Reads VMIN through a fresh descriptor. EXPECT is used because the ASSERT macros return
    // without a value, which a lambda returning int does not allow.
    const auto readMinimum = [&] {
        termios2 tio{};
        const int fd = ::open(p.Pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ioctl(fd, TCGETS2, &tio), 0);
        ::close(fd);
        return int(tio.c_cc[VMIN]);
    };
    EXPECT_EQ(readMinimum(), 1);
    p.Port.SetBaudRate(br115200);
    p.Port.SetParity(2);
    p.Port.SetFlowControl(fcNone);
    // With a minimum of 0 and no read timer, a blocking read would return at once with nothing
    // instead of sleeping.
    EXPECT_EQ(readMinimum(), 1);
    ASSERT_TRUE(p.Pty.write("after the change"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 16; }, 3000));
    EXPECT_EQ(got, QByteArray("after the change"));
}

TEST(ComPort, RefusedSettingsNeverCloseThePort) {
    TOpenPort p;
    p.Port.SetDataBits(0);
    p.Port.SetFlowControl(fcHardware);
    p.Port.SetParity(2);
    EXPECT_TRUE(p.Port.Connected());
    // The requested values stay readable from the port, and the write below shows that the line
    // still works.
    EXPECT_EQ(p.Port.DataBits(), 0);
    EXPECT_EQ(p.Port.FlowControl(), fcHardware);
    EXPECT_EQ(p.Port.WriteStr(QStringLiteral("x")), 1);
    EXPECT_EQ(p.Pty.read(1), QByteArray("x"));
}

TEST(ComPort, FlowControlReadsCustomWhenNoPresetMatches) {
    TComPort port;
    EXPECT_EQ(port.FlowControl(), fcNone);
    port.SetFlowControl(fcSoftware);
    EXPECT_EQ(port.FlowControl(), fcSoftware);
    TComFlowSettings f = port.FlowSettings();
    // Software flow control with OutCTSFlow added fits none of the presets, so FlowControl must
    // answer fcCustom.
    f.OutCTSFlow = true;
    port.SetFlowSettings(f);
    EXPECT_EQ(port.FlowControl(), fcCustom);
}

TEST(ComPort, SettingsFileRoundTrip) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("dev.ini"));
    TComPort a;
    // This port is never opened, so the device need not exist; the settings only travel through
    // the file into b.
    a.SetPort(QStringLiteral("/dev/ttyUSB3"));
    a.SetCustomBaudRate(250000);
    a.SetBaudRate(brCustom);
    a.SetDataBits(2);
    a.SetStopBits(2);
    a.SetParity(4);
    a.SetFlowControl(fcHardware);
    a.StoreSettings(file);

    TComPort b;
    b.LoadSettings(file);
    EXPECT_EQ(b.Port(), QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(b.BaudRate(), int(brCustom));
    EXPECT_EQ(b.CustomBaudRate(), 250000);
    EXPECT_EQ(b.DataBits(), 2);
    EXPECT_EQ(b.StopBits(), 2);
    EXPECT_EQ(b.Parity(), 4);
    EXPECT_EQ(b.FlowControl(), int(fcHardware));

    // Unknown texts read as the defaults; missing keys keep the current value.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // "fast" and "3" are unknown and give br9600 and 0. The lower-case key and the capitals in
    // EVEN still give 2, and DataBits is absent, so c keeps its 1.
    f.write("[]\r\nBaudRate=fast\r\nparity=EVEN\r\nStopBits=3\r\n");
    f.close();
    TComPort c;
    c.SetDataBits(1);
    c.LoadSettings(file);
    EXPECT_EQ(c.BaudRate(), int(br9600));
    EXPECT_EQ(c.Parity(), 2);
    EXPECT_EQ(c.StopBits(), 0);
    EXPECT_EQ(c.DataBits(), 1);
}

TEST(ComPort, OneEventHandsOverABoundedPieceAndTheRestFollows) {
    TOpenPort p;
    p.Port.RxEventBytes = 1000;
    QByteArray got;
    int largest = 0;
    p.Port.OnRxChar = [&](TComPort*, int count) {
        largest = std::max(largest, count);
        QByteArray b(count, '\0');
        EXPECT_EQ(p.Port.Read(b.data(), count), count);
        got += b;
    };
    QByteArray big(64 * 1024, '\0');
    for (int k = 0; k < big.size(); ++k)
        big[k] = char(k * 13);
    ASSERT_TRUE(p.Pty.write(big));
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= big.size(); }, 10000));
    EXPECT_EQ(got, big);
    // With at most 1000 bytes an event, the 65536 bytes need at least 66 events, so the handler
    // must be called again without new data being written.
    EXPECT_LE(largest, 1000);
}

TEST(ComPort, WaitForReadyReadDeliversWithoutTheEventLoop) {
    TOpenPort p;
    QByteArray got;
    p.Port.OnRxChar = [&](TComPort*, int count) {
        QByteArray b(count, '\0');
        p.Port.Read(b.data(), count);
        got += b;
    };
    // Nothing has been written yet, so the wait runs out and answers false.
    EXPECT_FALSE(p.Port.WaitForReadyRead(20));
    ASSERT_TRUE(p.Pty.write("ack"));
    QElapsedTimer t;
    t.start();
    // No event loop runs here: OnRxChar is called from within WaitForReadyRead. The loop allows
    // for "ack" coming in pieces and gives up after three seconds.
    while (got.size() < 3 && t.elapsed() < 3000)
        p.Port.WaitForReadyRead(10);
    EXPECT_EQ(got, QByteArray("ack"));
}
