// Network serial ports: addresses, the telnet stream, and the serial
// component over a real ser2net bridging pseudo-terminals.
#include "KvSer2Net.h"

#include "devices/KvLineControlPanel.h"
#include "devices/KvNetRetry.h"
#include "net/KvNetLink.h"
#include "net/KvTelnet.h"
#include "platform/KvDataDir.h"
#include "platform/KvDeviceEnum.h"
#include "platform/TComPort.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {
struct termios2 Termios(const KvPty& pty) {
    struct termios2 t {};
    ::ioctl(pty.masterFd(), TCGETS2, &t);
    return t;
}

// A serial component that keeps what it receives.
struct TReceiver {
    TComPort Port;
    QByteArray Got;
    QString Ended;
    explicit TReceiver(const QString& url) {
        Port.SetPort(url);
        Port.OnRxChar = [this](TComPort* p, int n) {
            QByteArray b(n, Qt::Uninitialized);
            b.resize(p->Read(b.data(), n));
            Got += b;
        };
        Port.OnLineEnded = [this](TComPort*, const QString& why) { Ended = why; };
    }
    bool WaitFor(qsizetype n) {
        return QTest::qWaitFor([&] { return Got.size() >= n; }, KvWaitMs);
    }
};

QByteArray AllBytesAndRuns() {
    QByteArray b;
    for (int k = 0; k < 256; ++k)
        b += char(k);
    b += QByteArray(300, char(0xFF));
    b += "\xFF\xFA\xFF\xF0\xFF\xFD\x2C"; // what would look like telnet commands
    QRandomGenerator rng(9);
    for (int k = 0; k < 4000; ++k)
        b += char(rng.bounded(256));
    return b;
}
} // namespace

TEST(NetAddress, UrlsAndNames) {
    struct Case {
        const char* url;
        bool ok;
        bool telnet;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"rfc2217://192.168.1.20:4001", true, true, "192.168.1.20", 4001},
        {"tcp://rack-7.lab:2000", true, false, "rack-7.lab", 2000},
        {"rfc2217://[fe80::1]:7000", true, true, "fe80::1", 7000},
        {"rfc2217://host", false, false, "", 0},
        {"rfc2217://host:0", false, false, "", 0},
        {"rfc2217://host:70000", false, false, "", 0},
        {"telnet://host:23", false, false, "", 0},
        {"/dev/ttyUSB0", false, false, "", 0},
        {"tcp://ho st:1", false, false, "", 0},
    };
    for (const Case& c : cases) {
        const auto a = TKvNetAddress::Parse(QLatin1String(c.url));
        ASSERT_EQ(a.has_value(), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(a->Telnet, c.telnet) << c.url;
        EXPECT_EQ(a->Host, QLatin1String(c.host)) << c.url;
        EXPECT_EQ(a->Port, c.port) << c.url;
        EXPECT_EQ(a->Url(), QLatin1String(c.url));
        // The device list's name, and the port name taken back out of it.
        const QString name = KvNetworkPortName(QLatin1String(c.url));
        EXPECT_EQ(name, QStringLiteral("Network Port (") + QLatin1String(c.url) + u')');
        EXPECT_EQ(ExtractPortName(name), QLatin1String(c.url));
        // Its settings file name has no folder in it.
        const QString file = KvSafeFileName(name);
        EXPECT_FALSE(file.contains(u'/') || file.contains(u':')) << file.toStdString();
    }
    qputenv("KELVARO_EXTRA_PORTS",
            "/tmp/a:rfc2217://10.0.0.2:4001:tcp://[::1]:7:/dev/ttyS9:tcp://h:1");
    EXPECT_EQ(KvExtraPortEntries(), (QStringList{"/tmp/a", "rfc2217://10.0.0.2:4001",
                                                 "tcp://[::1]:7", "/dev/ttyS9", "tcp://h:1"}));
    qunsetenv("KELVARO_EXTRA_PORTS");
}

TEST(Telnet, StreamTakesCommandsOutAndAnswersOnce) {
    using namespace KvTelnet;
    TKvTelnetDecoder d;
    const QByteArray greeting = d.Greet();
    EXPECT_TRUE(greeting.startsWith(QByteArray("\xFF\xFB\x2C")));
    // What a server says at first: SGA, ECHO, BINARY, COM-PORT; then data
    // with an escaped 0xFF and a modem state inside a subnegotiation.
    static const char kIn[] = "\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFE\x01\xFF\xFD\x00"
                              "\xFF\xFB\x00\xFF\xFD\x2C"
                              "ab\xFF\xFF"
                              "c\xFF\xFA\x2C\x6B\xB0\xFF\xF0"
                              "d\xFF\xFA\x2C\x65\xFF\xFF\xFF\xF0"
                              "e\xFF\xFD\x18";
    const QByteArray in(kIn, sizeof kIn - 1);
    // Cut anywhere, the result is the same.
    for (int cut = 0; cut <= in.size(); ++cut) {
        TKvTelnetDecoder dec;
        dec.Greet();
        QByteArray a = in.left(cut), b = in.mid(cut);
        QByteArray data;
        data += a.left(qsizetype(dec.Feed(a.data(), size_t(a.size()))));
        data += b.left(qsizetype(dec.Feed(b.data(), size_t(b.size()))));
        ASSERT_EQ(data, QByteArray("ab\xFF"
                                   "cde",
                                   6))
            << cut;
        EXPECT_EQ(dec.ModemState(), std::optional<uint8_t>(0xB0)) << cut;
        EXPECT_TRUE(dec.ComPortAgreed());
        // WILL ECHO is refused once, DO TERMINAL-TYPE too; agreed options get no answer.
        EXPECT_EQ(dec.TakeAnswers(), QByteArray("\xFF\xFE\x01\xFF\xFC\x18", 6)) << cut;
    }
    // Data for the wire: 0xFF doubled, nothing else touched.
    EXPECT_EQ(KvTelnetEscape("\xFF\x00\xFF\xFF", 4), QByteArray("\xFF\xFF\x00\xFF\xFF\xFF\xFF", 7));
    EXPECT_EQ(KvComPortCommand(SET_BAUDRATE, QByteArray("\x00\x03\xD0\x90", 4)),
              QByteArray("\xFF\xFA\x2C\x01\x00\x03\xD0\x90\xFF\xF0", 10));
}

TEST(NetPort, EveryByteValueBothWays) {
    if (!TSer2Net::Available())
        GTEST_SKIP() << "ser2net is not installed";
    TSer2Net s;
    ASSERT_TRUE(s.Start());
    const QByteArray data = AllBytesAndRuns();
    struct Case {
        const char* name;
        QString url;
        KvPty* pty;
    };
    for (const Case& c :
         {Case{"rfc2217", s.TelnetUrl(), &s.TelnetPty}, Case{"tcp", s.RawUrl(), &s.RawPty}}) {
        SCOPED_TRACE(c.name);
        TReceiver r(c.url);
        ASSERT_NO_THROW(r.Port.Open());
        ASSERT_TRUE(r.Port.Connected());
        // The server opens the device when the connection comes; a byte that
        // went through says it is open (what reached the device before is lost).
        r.Port.Write("!", 1);
        ASSERT_EQ(c.pty->read(1, 5000), QByteArray("!"));
        // Device to port.
        ASSERT_TRUE(c.pty->write(data));
        ASSERT_TRUE(r.WaitFor(data.size())) << r.Got.size();
        EXPECT_TRUE(r.Got == data);
        // Port to device.
        r.Port.Write(data.constData(), int(data.size()));
        EXPECT_TRUE(c.pty->read(int(data.size()), 10000) == data);
        r.Port.Close();
    }
}

TEST(NetPort, SettingsReachTheFarLine) {
    if (!TSer2Net::Available())
        GTEST_SKIP() << "ser2net is not installed";
    TSer2Net s;
    ASSERT_TRUE(s.Start());
    TReceiver r(s.TelnetUrl());
    r.Port.SetBaudRate(br57600);
    ASSERT_NO_THROW(r.Port.Open());
    auto speed = [&] { return Termios(s.TelnetPty).c_ospeed; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return speed() == 57600; }, KvWaitMs)) << speed();
    r.Port.SetCustomBaudRate(250000);
    r.Port.SetBaudRate(brCustom);
    EXPECT_TRUE(QTest::qWaitFor([&] { return speed() == 250000; }, KvWaitMs)) << speed();
    r.Port.SetStopBits(2); // two
    EXPECT_TRUE(QTest::qWaitFor([&] { return Termios(s.TelnetPty).c_cflag & CSTOPB; }, KvWaitMs));
    // A pseudo-terminal keeps eight bits and no parity whatever it is told:
    // what the server answers says the setting arrived.
    auto answered = [&](uint8_t command, char value) {
        return QTest::qWaitFor(
            [&] { return r.Port.NetLink()->ServerValue(command) == QByteArray(1, value); },
            KvWaitMs);
    };
    r.Port.SetParity(2); // even
    EXPECT_TRUE(answered(KvTelnet::SET_PARITY, 3));
    r.Port.SetDataBits(2); // seven
    EXPECT_TRUE(answered(KvTelnet::SET_DATASIZE, 7));
    r.Port.SetParity(4); // space
    EXPECT_TRUE(answered(KvTelnet::SET_PARITY, 5));
    // A raw port has none of this and says so once.
    QStringList notes;
    TReceiver raw(s.RawUrl());
    raw.Port.OnNote = [&](const QString& n) { notes << n; };
    ASSERT_NO_THROW(raw.Port.Open());
    EXPECT_TRUE(notes.isEmpty());
    raw.Port.SetBaudRate(br9600);
    raw.Port.SetParity(1);
    EXPECT_FALSE(raw.Port.SetDtr(false));
    EXPECT_EQ(notes.size(), 1);
}

TEST(NetPort, FailuresAreToldWithinTheBound) {
    struct Case {
        const char* name;
        QString url;
        const char* reason;
    };
    const Case cases[] = {
        {"refused", QStringLiteral("rfc2217://127.0.0.1:%1").arg(KvFreeTcpPort()), "refused"},
        {"unknown host", QStringLiteral("tcp://no-such-host.invalid:4001"), "Unknown host"},
    };
    for (const Case& c : cases) {
        TComPort p;
        p.SetPort(c.url);
        p.NetConnectTimeoutMs = 3000;
        QElapsedTimer t;
        t.start();
        QString why;
        try {
            p.Open();
        } catch (const EComPort& e) {
            why = e.Message();
        }
        EXPECT_FALSE(p.Connected()) << c.name;
        EXPECT_LT(t.elapsed(), 10000) << c.name;
        EXPECT_TRUE(why.contains(QLatin1String(c.reason), Qt::CaseInsensitive) ||
                    why.contains(QLatin1String("timed out")))
            << c.name << ": " << why.toStdString();
    }
}

TEST(NetPort, TheWindowOpensItLikeALocalPortAndGetsItBack) {
    if (!TSer2Net::Available())
        GTEST_SKIP() << "ser2net is not installed";
    TSer2Net s;
    ASSERT_TRUE(s.Start());
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    f.AskNetworkPorts = [&](QStringList& urls) {
        urls << s.TelnetUrl();
        return true;
    };
    f.NetworkPortsClick();
    const QString name = KvNetworkPortName(s.TelnetUrl());
    const int at = f.ComboBoxEx1->findText(name);
    ASSERT_GE(at, 0);
    // After the local devices.
    for (int k = 0; k < f.ComboBoxEx1->count(); ++k)
        if (f.ComboBoxEx1->itemText(k).contains(QLatin1String("Serial Port ("))) {
            EXPECT_LT(k, at) << f.ComboBoxEx1->itemText(k).toStdString();
        }
    f.LineControlPanel->Reopen->setChecked(true);
    f.NetRetry().PeriodMs = 200;
    f.ComboBoxEx1->setCurrentIndex(at);
    f.ComboBoxEx1Change();
    f.Button2Click();
    TKvComPortObj* obj = f.GetDeciceByFullName(name);
    ASSERT_TRUE(obj && obj->Connected()) << f.Memo1->Text().toStdString();
    // ser2net may still be opening the device for a new connection, and a line
    // written before that is lost: it goes again until the port shows it.
    auto writeUntilShown = [&](const char* line) {
        for (int k = 0; k < 30; ++k) {
            if (!s.TelnetPty.write(QByteArray(line) + "\r\n"))
                return false;
            if (QTest::qWaitFor([&] { return f.Memo1->Text().contains(QLatin1String(line)); },
                                1000))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(writeUntilShown("far away")) << f.Memo1->Text().toStdString();
    f.Memo2->setPlainText(QStringLiteral("block over the network"));
    f.Button8Click();
    EXPECT_EQ(s.TelnetPty.read(24, 5000), QByteArray("block over the network\r\n"));
    // The server goes: the port is closed like a removed device, its log saved.
    s.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !obj->Connected(); }, KvWaitMs));
    EXPECT_TRUE(f.Memo1->Text().contains(QLatin1String(" hung up: ")));
    EXPECT_TRUE(w.ReadFile(f.PortLogFileName(obj)).contains(QLatin1String("far away")));
    // It comes back: the port follows.
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return obj->Connected(); }, KvWaitMs))
        << f.Memo1->Text().toStdString();
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Device ") + name +
                                         QStringLiteral(" Was Reopened.")));
    EXPECT_TRUE(writeUntilShown("again")) << f.Memo1->Text().toStdString();
    // Closed by hand, nothing is tried any more.
    f.Button2Click();
    EXPECT_FALSE(obj->Connected());
    EXPECT_FALSE(f.NetRetry().Active());
    // The list is kept in the configuration file.
    f.close();
    const QString ini = w.ReadFile(f.ConfigFileName());
    EXPECT_TRUE(ini.contains(QStringLiteral("[NetworkPorts]")));
    EXPECT_TRUE(ini.contains(QStringLiteral("Port1=") + s.TelnetUrl()));
}
