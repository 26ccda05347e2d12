// Network serial ports: addresses, the telnet stream, and the serial
// component over a real ser2net bridging pseudo-terminals.
#include "KvSer2Net.h"

#include "devices/KvLineControlPanel.h"
#include "devices/KvNetRetry.h"
#include "devices/KvNetworkPortsDialog.h"
#include "formats/KvDataDir.h"
#include "net/KvNetLink.h"
#include "net/KvTelnet.h"
#include "platform/KvDeviceEnum.h"
#include "platform/TComPort.h"
#include "port/KvComPortObj.h"
#include "sendtools/KvSendQueueBar.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvListener.h"
#include "support/KvPrint.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QToolButton>
#include <gtest/gtest.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <thread>

namespace {
// Opens a port and turns its asynchronous answer into a return value. A failure can come as an
// exception from Open or later through OnOpenEnded; both end up in the same two variables.
bool KvOpenAndWait(TComPort& port, QString* failure) {
    bool ended = false;
    QString why;
    // Set before Open, so that an answer given during the call is not missed.
    port.OnOpenEnded = [&](TComPort*, const QString& f) {
        ended = true;
        why = f;
    };
    try {
        port.Open();
    } catch (const EComPort& e) {
        ended = true;
        why = e.Message();
    }
    const bool done = QTest::qWaitFor([&] { return ended; }, 20000);
    // The handler refers to locals of this function, so it must not stay on the port after the
    // return.
    port.OnOpenEnded = nullptr;
    if (failure)
        *failure = done ? why : QStringLiteral("no answer");
    // An empty reason is not enough: the answer must have come within the wait and the port must
    // say it is connected.
    return done && why.isEmpty() && port.Connected();
}

// Both ends of a pseudo-terminal share the line settings, so the master shows what the server set
// on the slave. termios2 carries the speed as a plain number, which makes rates such as 250000
// readable.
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
    // The handlers hold this, so a receiver has to stay where it was built.
    explicit TReceiver(const QString& url) {
        Port.SetPort(url);
        Port.OnRxChar = [this](TComPort* p, int n) {
            QByteArray b(n, Qt::Uninitialized);
            // Read may return fewer bytes than announced; the array is cut to what it gave before
            // it is added.
            b.resize(p->Read(b.data(), n));
            Got += b;
        };
        Port.OnLineEnded = [this](TComPort*, const QString& why) { Ended = why; };
    }
    bool WaitFor(qsizetype n) {
        return QTest::qWaitFor([&] { return Got.size() >= n; }, KvWaitMs);
    }
    // Opens and waits for the connect to end; false (and why) when it failed.
    bool Open(QString* failure = nullptr) { return KvOpenAndWait(Port, failure); }
};

// Makes 4563 bytes: the 256 values in order, a run of 300 0xFF, 7 bytes of telnet look-alikes and
// 4000 random ones. The seed is fixed, so each run sends the same data.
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

// The address listed with "Network Ports..." and chosen in the device list,
// as a user does; its full name comes back.
QString ChooseNetworkPort(TSplitViewForm& f, const QString& url) {
    // Stands in for the dialog. The address is captured by value because the form keeps this
    // function after ChooseNetworkPort has returned.
    f.AskNetworkPorts = [url](QStringList& urls) {
        urls = QStringList{url};
        return true;
    };
    f.NetworkPortsClick();
    const QString name = KvNetworkPortName(url);
    f.ComboBoxEx1->setCurrentIndex(f.ComboBoxEx1->findText(name));
    // The handler is called directly, so the choice does not depend on the index change raising
    // it.
    f.ComboBoxEx1Change();
    return name;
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
    // The refused ones lack a port, have one outside 1 to 65535, use another scheme or none, or
    // have a space in the host. An IPv6 host loses its brackets in Host and gets them back in
    // Url().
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
        // Writing the parsed address out again must give the same text, since the URL also serves
        // as the port name.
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
    // The environment belongs to the whole process, so later tests would find these ports too.
    qunsetenv("KELVARO_EXTRA_PORTS");
}

TEST(Telnet, StreamTakesCommandsOutAndAnswersOnce) {
    using namespace KvTelnet;
    TKvTelnetDecoder d;
    const QByteArray greeting = d.Greet();
    // IAC WILL COM-PORT comes first: the client offers the option without waiting for the server
    // to ask.
    EXPECT_TRUE(greeting.startsWith(QByteArray("\xFF\xFB\x2C")));
    // What a server says at first: SGA, ECHO, BINARY, COM-PORT; then data
    // with an escaped 0xFF and a modem state inside a subnegotiation.
    static const char kIn[] = "\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFE\x01\xFF\xFD\x00"
                              "\xFF\xFB\x00\xFF\xFD\x2C"
                              "ab\xFF\xFF"
                              "c\xFF\xFA\x2C\x6B\xB0\xFF\xF0"
                              "d\xFF\xFA\x2C\x65\xFF\xFF\xFF\xF0"
                              "e\xFF\xFD\x18";
    // The input has zero bytes inside, so its length comes from the array, less the terminating
    // zero.
    const QByteArray in(kIn, sizeof kIn - 1);
    // Cut anywhere, the result is the same.
    for (int cut = 0; cut <= in.size(); ++cut) {
        TKvTelnetDecoder dec;
        dec.Greet();
        QByteArray a = in.left(cut), b = in.mid(cut);
        QByteArray data;
        // Feed removes the commands in place and returns how many data bytes are left at the front
        // of the buffer.
        data += a.left(qsizetype(dec.Feed(a.data(), size_t(a.size()))));
        data += b.left(qsizetype(dec.Feed(b.data(), size_t(b.size()))));
        // The literal is in two parts because "\xFFcde" would be read as one long hex escape. The
        // six bytes are a, b, 0xFF, c, d, e.
        ASSERT_EQ(data, QByteArray("ab\xFF"
                                   "cde",
                                   6))
            << cut;
        // The later subnegotiation has another command, 0x65, and an escaped 0xFF as its value. It
        // must neither replace the modem state nor end early at the doubled byte.
        EXPECT_EQ(dec.ModemState(), std::optional<uint8_t>(0xB0)) << cut;
        EXPECT_TRUE(dec.ComPortAgreed());
        // WILL ECHO is refused once, DO TERMINAL-TYPE too; agreed options get no answer.
        EXPECT_EQ(dec.TakeAnswers(), QByteArray("\xFF\xFE\x01\xFF\xFC\x18", 6)) << cut;
    }
    // Data for the wire: 0xFF doubled, nothing else touched.
    EXPECT_EQ(KvTelnetEscape("\xFF\x00\xFF\xFF", 4), QByteArray("\xFF\xFF\x00\xFF\xFF\xFF\xFF", 7));
    // The rate goes high byte first: 0x0003D090 is 250000. Here the value has no 0xFF, so nothing
    // in it is doubled.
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
    // Both accepters belong to the same server but have a pseudo-terminal each, so bytes from one
    // round cannot turn up in the other.
    for (const Case& c :
         {Case{"rfc2217", s.TelnetUrl(), &s.TelnetPty}, Case{"tcp", s.RawUrl(), &s.RawPty}}) {
        SCOPED_TRACE(c.name);
        TReceiver r(c.url);
        ASSERT_TRUE(r.Open());
        // The server opens the device when the connection comes; a byte that
        // went through says it is open (what reached the device before is lost).
        r.Port.Write("!", 1);
        ASSERT_EQ(c.pty->read(1, 5000), QByteArray("!"));
        // Device to port.
        ASSERT_TRUE(c.pty->write(data));
        ASSERT_TRUE(r.WaitFor(data.size())) << r.Got.size();
        // Compared as a bool, so a failure does not print thousands of bytes.
        EXPECT_TRUE(r.Got == data);
        // Port to device.
        r.Port.Write(data.constData(), int(data.size()));
        // Over rfc2217 the 0xFF bytes are doubled on the network and must be single again at the
        // device; over tcp they have to pass untouched.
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
    // Set before the open, so it has to be sent once the connection is up. The server's own
    // configuration says 115200, so 57600 can only have come from the port.
    r.Port.SetBaudRate(br57600);
    ASSERT_TRUE(r.Open());
    // Read afresh at each poll, because the server applies a setting some time after the call
    // returns.
    auto speed = [&] { return Termios(s.TelnetPty).c_ospeed; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return speed() == 57600; }, KvWaitMs)) << speed();
    // The number is given first, so the switch to brCustom finds it in place.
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
    // The component's parity numbers are one below those of the protocol: even is 2 here and 3 in
    // the answer, space is 4 here and 5 there.
    r.Port.SetParity(2); // even
    EXPECT_TRUE(answered(KvTelnet::SET_PARITY, 3));
    // The argument is a position in the component's list, while the answer is the number of bits
    // itself: 2 becomes 7.
    r.Port.SetDataBits(2); // seven
    EXPECT_TRUE(answered(KvTelnet::SET_DATASIZE, 7));
    r.Port.SetParity(4); // space
    EXPECT_TRUE(answered(KvTelnet::SET_PARITY, 5));
    // A raw port has none of this and says so once.
    QStringList notes;
    TReceiver raw(s.RawUrl());
    raw.Port.OnNote = [&](const QString& n) { notes << n; };
    ASSERT_TRUE(raw.Open());
    // Connecting alone must not raise the note, although a raw connection has no line settings to
    // send.
    EXPECT_TRUE(notes.isEmpty());
    raw.Port.SetBaudRate(br9600);
    raw.Port.SetParity(1);
    EXPECT_FALSE(raw.Port.SetDtr(false));
    // Three calls that the raw link cannot carry out, the rate, the parity and DTR, share a single
    // note.
    EXPECT_EQ(notes.size(), 1);
}

TEST(NetPort, FailuresAreToldWithinTheBoundWhileTheLoopRuns) {
    // A listener whose accept queue is full: a further connect is neither accepted nor refused, so
    // it stays pending. Without that the last case would have nothing to time out.
    KvListener full(true);
    ASSERT_TRUE(full.Full);
    constexpr int kBoundMs = 1500;
    struct Case {
        const char* name;
        QString url;
        const char* reason;
        bool hangs; // the far end never answers: the bound ends it
    };
    // The first port was just released and has no listener. The .invalid domain is reserved, so
    // that name does not resolve.
    const Case cases[] = {
        {"refused", QStringLiteral("rfc2217://127.0.0.1:%1").arg(KvFreeTcpPort()), "refused",
         false},
        {"unknown host", QStringLiteral("tcp://no-such-host.invalid:4001"), "Unknown host", false},
        {"accept queue full", full.Url("rfc2217"), "timed out", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComPort p;
        p.SetPort(c.url);
        p.NetConnectTimeoutMs = kBoundMs;
        bool ended = false;
        QString why;
        p.OnOpenEnded = [&](TComPort*, const QString& f) {
            ended = true;
            why = f;
        };
        QElapsedTimer t;
        t.start();
        p.Open();
        // Open came back at once; the answer comes through the event loop.
        EXPECT_TRUE(p.Connecting());
        EXPECT_FALSE(ended);
        // The wait is much longer than the bound under test, so an answer that comes late is still
        // collected and reported.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
        const qint64 ms = t.elapsed();
        EXPECT_FALSE(p.Connected());
        EXPECT_FALSE(p.Connecting());
        EXPECT_TRUE(why.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << why.toStdString();
        if (c.hangs) {
            // Timers may fire a little early, hence the 50 ms of slack: with a bound of 1500 an
            // end at 1450 still counts. This shows that the attempt was ended by the bound and not
            // by some quick failure.
            EXPECT_GE(ms, kBoundMs - 50);
            // The attempt's socket is gone with it.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return KvConnectsWaitingFor(full.Port) == 0; }, 10000));
        }
    }
}

TEST(NetPort, ClosingOrCancellingDuringTheConnectEndsIt) {
    KvListener full(true);
    ASSERT_TRUE(full.Full);
    enum class TEnd { Cancel, CloseWindow };
    // The two ways to give up an attempt go through different code: the button on a window that
    // stays, and the closing of the window itself.
    for (TEnd end : {TEnd::Cancel, TEnd::CloseWindow}) {
        SCOPED_TRACE(int(end));
        TWindowFixture w(0);
        TSplitViewForm& f = *w.Form;
        const QString name = ChooseNetworkPort(f, full.Url("rfc2217"));
        f.Button2Click();
        TKvComPortObj* obj = f.GetDeciceByFullName(name);
        ASSERT_TRUE(obj);
        // The click came back with the port connecting, and it shows.
        EXPECT_TRUE(obj->Connecting());
        EXPECT_TRUE(f.Button2->text().contains(ConnectingCaption(f.UILanguage)))
            << f.Button2->text().toStdString();
        // The attempt must really be on the network first. Otherwise the count of zero at the end
        // would also hold for a connect that had not started.
        ASSERT_TRUE(QTest::qWaitFor([&] { return KvConnectsWaitingFor(full.Port) == 1; }, 10000));
        // Asked for while the window is still open, so that reading the log afterwards does not
        // depend on obj.
        const QString logFile = f.PortLogFileName(obj);
        if (end == TEnd::Cancel) {
            // The button that opened the port cancels while it is connecting.
            f.Button2Click();
            EXPECT_FALSE(obj->Connecting());
            EXPECT_FALSE(obj->Connected());
            EXPECT_TRUE(f.Memo1->Text().contains(QLatin1String("Connection cancelled")));
            EXPECT_TRUE(f.Button2->text().contains(QLatin1String("Open")));
        } else {
            f.close();
            // Its log holds what the port showed.
            EXPECT_TRUE(w.ReadFile(logFile).contains(QStringLiteral("Device ") + name +
                                                     QStringLiteral(" connecting...")))
                << w.ReadFile(logFile).toStdString();
        }
        // The kernel drops the pending connect once its socket is closed, so zero means that no
        // attempt was left behind.
        EXPECT_TRUE(QTest::qWaitFor([&] { return KvConnectsWaitingFor(full.Port) == 0; }, 10000));
    }
    // The list of network ports is shared by the whole process; emptied so that the next window
    // does not start with this one.
    KvSetNetworkPorts({});
}

TEST(NetPort, TheWindowOpensItLikeALocalPortAndGetsItBack) {
    if (!TSer2Net::Available())
        GTEST_SKIP() << "ser2net is not installed";
    TSer2Net s;
    ASSERT_TRUE(s.Start());
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    // Adds to the list it is given, as the dialog would for a user who keeps the earlier entries.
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
    // Ticked before the port is opened, so the loss of the connection further down finds it set.
    // The short period lets the retry come soon after the server is back.
    f.LineControlPanel->Reopen->setChecked(true);
    f.NetRetry().PeriodMs = 200;
    f.ComboBoxEx1->setCurrentIndex(at);
    f.ComboBoxEx1Change();
    f.Button2Click();
    TKvComPortObj* obj = f.GetDeciceByFullName(name);
    ASSERT_TRUE(obj);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obj->Connected(); }, KvWaitMs))
        << f.Memo1->Text().toStdString();
    // ser2net may still be opening the device for a new connection, and a line
    // written before that is lost: it goes again until the port shows it.
    auto writeUntilShown = [&](const char* line) {
        // Up to 30 tries of a second each. A false return also covers a pseudo-terminal that could
        // not be written to.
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
    // 22 characters of text and the line end CR LF make the 24 bytes.
    EXPECT_EQ(s.TelnetPty.read(24, 5000), QByteArray("block over the network\r\n"));
    // The server goes: the port is closed like a removed device, its log saved.
    s.Stop();
    // Nothing is sent or clicked here: the port has to notice the closed connection by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !obj->Connected(); }, KvWaitMs));
    EXPECT_TRUE(f.Memo1->Text().contains(QLatin1String(" hung up: ")));
    // Read while the window is still open, so the log was saved when the line went and not by
    // closing the window.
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
    // The box is still ticked; closing by hand has to stop the retries all the same.
    EXPECT_FALSE(f.NetRetry().Active());
    // The list is kept in the configuration file.
    f.close();
    // Read after the close, when the window has written its settings. The entries are numbered
    // from 1.
    const QString ini = w.ReadFile(f.ConfigFileName());
    EXPECT_TRUE(ini.contains(QStringLiteral("[NetworkPorts]")));
    EXPECT_TRUE(ini.contains(QStringLiteral("Port1=") + s.TelnetUrl()));
}

TEST(NetPort, AWaitingPortIsNoLongerProbedOnceOpenedOrUnticked) {
    if (!TSer2Net::Available())
        GTEST_SKIP() << "ser2net is not installed";
    enum class TEnd { OpenByHand, Untick };
    for (TEnd end : {TEnd::OpenByHand, TEnd::Untick}) {
        SCOPED_TRACE(int(end));
        // Each round has a server of its own, because the first one leaves it running and the
        // second leaves it stopped.
        TSer2Net s;
        ASSERT_TRUE(s.Start());
        TWindowFixture w(0);
        TSplitViewForm& f = *w.Form;
        const QString name = ChooseNetworkPort(f, s.TelnetUrl());
        f.LineControlPanel->Reopen->setChecked(true);
        // No round of probes comes by itself while the test runs.
        f.NetRetry().PeriodMs = 600000;
        f.Button2Click();
        TKvComPortObj* obj = f.GetDeciceByFullName(name);
        ASSERT_TRUE(obj);
        ASSERT_TRUE(QTest::qWaitFor([&] { return obj->Connected(); }, 10000));
        s.Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !obj->Connected(); }, 10000));
        // Shows that the port really is waiting; without this the checks for an inactive retry
        // below would prove nothing.
        ASSERT_TRUE(f.NetRetry().Active());
        ASSERT_TRUE(f.NetRetry().Waiting().contains(s.TelnetUrl()));
        if (end == TEnd::OpenByHand) {
            ASSERT_TRUE(s.Start());
            // The server is already back, so this open can succeed. If the address were still
            // waiting, a probe could compete with the connection being made here.
            f.Button2Click();
            // From the moment the open starts, not once it is done.
            EXPECT_FALSE(f.NetRetry().Active());
            ASSERT_TRUE(QTest::qWaitFor([&] { return obj->Connected(); }, 10000));
            EXPECT_FALSE(f.NetRetry().Active());
            // That line belongs to the automatic reopening. Its absence shows that the click made
            // the connection.
            EXPECT_FALSE(f.Memo1->Text().contains(QLatin1String(" Was Reopened.")));
        } else {
            f.LineControlPanel->Reopen->setChecked(false);
            // Both the timer and the list of waiting addresses have to go. An address left in the
            // list could be probed again once another port starts the retry.
            EXPECT_FALSE(f.NetRetry().Active());
            EXPECT_TRUE(f.NetRetry().Waiting().isEmpty());
        }
    }
    KvSetNetworkPorts({});
}

TEST(NetPort, ATimedOutWriteLeavesTheTelnetStreamInStep) {
    constexpr int kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        QByteArray data; // escaped pairs start at an even or an odd offset
    };
    // A timed-out write can stop anywhere. After an odd number of payload bytes a pair is split in
    // the first row and whole in the second; after an even number it is the other way round.
    // Doubled, the 16 MiB become 32 MiB, enough to stall on a server that does not read.
    const Case cases[] = {
        {"pairs from the start", QByteArray(16 * kMiB, char(0xFF))},
        {"pairs after one byte", QByteArray("A") + QByteArray(16 * kMiB, char(0xFF))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvListener server(false);
        TComPort p;
        p.SetPort(server.Url("rfc2217"));
        p.WriteTimeoutMs = 300;
        QString ended;
        p.OnLineEnded = [&](TComPort*, const QString& why) { ended = why; };
        ASSERT_TRUE(KvOpenAndWait(p, nullptr));
        ASSERT_TRUE(server.Accept(5000));
        // The descriptor stays with the listener; the reader thread below just borrows it.
        const int fd = server.Held.back();
        // The server reads nothing until the write has timed out.
        QString why;
        // Keeps the first reason, so a later failure cannot hide the timeout.
        p.OnWriteFailed = [&](TComPort*, const QString& reason, qint64, bool) {
            if (why.isEmpty())
                why = reason;
        };
        p.Write(c.data.constData(), int(c.data.size()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !why.isEmpty(); }, 20000));
        ASSERT_TRUE(why.contains(QLatin1String("timed out"))) << why.toStdString();
        QByteArray wire;
        // Started after the timeout, so the write really had stalled. The thread ends at the end
        // of the stream, on an error or after 20 silent seconds. Until it is joined, wire belongs
        // to it alone.
        std::thread reader([&] {
            char buf[65536];
            for (;;) {
                pollfd pf{fd, POLLIN, 0};
                if (::poll(&pf, 1, 20000) <= 0)
                    return;
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    return;
                wire.append(buf, n);
            }
        });
        // Two outcomes are accepted. Either the stream is left at a point where more data can
        // follow, or the connection is given up and reported. The reason text tells which one it
        // was.
        if (!why.contains(QLatin1String("dropped"))) {
            p.Write("BC", 2);
            // Closing with bytes still queued could lose "BC", so the queue has to empty first.
            // The close then gives the reader its end of stream.
            ASSERT_TRUE(QTest::qWaitFor([&] { return p.QueuedBytes() == 0; }, 20000));
            p.Close();
            reader.join();
            // What the server reads: the data, and "BC" as data after it.
            TKvTelnetDecoder d;
            // The wire also holds the client's greeting, so it is decoded the way a telnet server
            // would do it.
            const qsizetype n = qsizetype(d.Feed(wire.data(), size_t(wire.size())));
            const QByteArray data = wire.left(n);
            // If a pair had been left half sent, its lone 0xFF would join with the 'B', and the
            // decoder would take that as a command and not as data.
            ASSERT_TRUE(data.endsWith("BC")) << data.right(8).toHex().toStdString();
            // The timeout may cut off the tail of the data, but what did arrive has to be an
            // unbroken beginning of it.
            EXPECT_TRUE(c.data.startsWith(data.chopped(2)));
            EXPECT_TRUE(ended.isEmpty());
        } else {
            // Given up: the server's session ends with it, and the port says so.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 10000));
            p.Close();
            reader.join();
        }
    }
}

TEST(Telnet, ASubNegotiationWithoutEndGivesWayToDataOnce) {
    using namespace KvTelnet;
    const QByteArray open("\xFF\xFA\x2C", 3);
    const QByteArray close("\xFF\xF0", 2);
    // The bound counts the option byte as well as the bytes after it, but not the opening IAC SB.
    const int bound = TKvTelnetDecoder::kMaxSubBytes;
    struct Case {
        const char* name;
        QByteArray in;
        QByteArray data;
        bool told;
    };
    // In the first row the option byte and bound - 2 more stay one below the bound. In the second,
    // bound - 1 of the bound + 100 bytes complete it, which leaves 101 as data.
    const Case cases[] = {
        {"ended within the bound", open + QByteArray(bound - 2, 'x') + close + "tail",
         QByteArray("tail"), false},
        {"never ended", open + QByteArray(bound + 100, 'x') + "tail", QByteArray(101, 'x') + "tail",
         true},
        // The option byte and bound - 1 more fill it: the next byte is data.
        {"never ended, twice",
         open + QByteArray(bound - 1, 'x') + "a" + open + QByteArray(bound - 1, 'y') + "b",
         QByteArray("ab"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKvTelnetDecoder d;
        // A copy, since Feed rewrites its buffer and the table is const.
        QByteArray in = c.in;
        const size_t n = d.Feed(in.data(), size_t(in.size()));
        EXPECT_EQ(in.left(qsizetype(n)), c.data);
        EXPECT_EQ(d.TakeSubOverrun(), c.told);
        // Asking clears the mark, so a second overrun within the same Feed is told together with
        // the first.
        EXPECT_FALSE(d.TakeSubOverrun());
    }
    // The port's log hears of it once.
    KvListener server(false);
    TReceiver r(server.Url("rfc2217"));
    QStringList notes;
    r.Port.OnNote = [&](const QString& n) { notes << n; };
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(server.Accept(5000));
    // Two overruns around six bytes of data. They are written directly to the server's end of the
    // connection, so nothing escapes or completes them on the way.
    const QByteArray raw =
        open + QByteArray(bound - 1, 'x') + "hello" + open + QByteArray(bound - 1, 'y') + "!";
    ASSERT_EQ(::write(server.Held.back(), raw.constData(), size_t(raw.size())), raw.size());
    ASSERT_TRUE(r.WaitFor(6));
    EXPECT_EQ(r.Got, QByteArray("hello!"));
    // One note for two overruns: a server that keeps doing this does not fill the log.
    EXPECT_EQ(notes.size(), 1) << notes.join(u'\n').toStdString();
}

TEST(NetPort, AConnectionWatchesForAFarEndThatWentSilent) {
    KvListener server(false);
    TComPort p;
    p.SetPort(server.Url("tcp"));
    ASSERT_TRUE(KvOpenAndWait(p, nullptr));
    const int fd = p.NetLink()->Fd();
    // Starts from -1, so an option that cannot be read fails the comparison and is not taken for
    // zero.
    auto option = [fd](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        ::getsockopt(fd, level, name, &v, &len);
        return v;
    };
    struct Case {
        const char* name;
        int level, option, value;
    };
    // After 10 idle seconds the kernel sends probes 5 seconds apart and gives up after 3 without
    // an answer, so a silent far end is found in about 10 + 3 * 5 = 25 seconds.
    const Case cases[] = {
        {"keepalive", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"idle", IPPROTO_TCP, TCP_KEEPIDLE, 10},
        {"interval", IPPROTO_TCP, TCP_KEEPINTVL, 5},
        {"probes", IPPROTO_TCP, TCP_KEEPCNT, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(option(c.level, c.option), c.value) << c.name;
    // Keepalive works on an idle connection; this limit covers data that was sent and not
    // acknowledged. Zero would mean the system's own, much longer default.
    EXPECT_GT(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
}

TEST(NetAddress, EachAddressHasALogFileOfItsOwn) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    // The pairs differ in the scheme alone, and the IPv6 ones are full of characters a file name
    // has to replace. If two addresses gave the same name, their ports would share a log.
    const QStringList urls{"rfc2217://127.0.0.1:4001", "tcp://127.0.0.1:4001",
                           "rfc2217://[fe80::1]:4001", "tcp://[fe80::1]:4001"};
    f.AskNetworkPorts = [&](QStringList& list) {
        list = urls;
        return true;
    };
    f.NetworkPortsClick();
    QStringList logs;
    for (const QString& url : urls) {
        // The objects exist as soon as the addresses are listed; none of the ports is opened here.
        TKvComPortObj* obj = f.GetDeciceByFullName(KvNetworkPortName(url));
        ASSERT_TRUE(obj) << url.toStdString();
        logs << f.PortLogFileName(obj);
    }
    logs.removeDuplicates();
    // A duplicate removed above would make the list shorter than that of the addresses.
    EXPECT_EQ(logs.size(), urls.size()) << logs.join(u'\n').toStdString();
    KvSetNetworkPorts({});
}

TEST(NetPort, ALargeSendToAServerThatDoesNotReadLeavesTheWindowAnswering) {
    enum class TEnd { Timeout, Cancel };
    for (TEnd end : {TEnd::Timeout, TEnd::Cancel}) {
        SCOPED_TRACE(int(end));
        // It accepts the connection but nothing here reads from it, so the data backs up into the
        // port's queue.
        KvListener server(false);
        TWindowFixture w(0);
        TSplitViewForm& f = *w.Form;
        const QString name = ChooseNetworkPort(f, server.Url("tcp"));
        f.Button2Click();
        TKvComPortObj* obj = f.GetDeciceByFullName(name);
        ASSERT_TRUE(obj);
        ASSERT_TRUE(QTest::qWaitFor([&] { return obj->Connected(); }, 10000));
        ASSERT_TRUE(server.Accept(5000));
        // Half a second lets the timeout come during the test. Ten minutes keeps it away in the
        // other round, so that the cancel button is what ends the sending.
        obj->WriteTimeoutMs = end == TEnd::Timeout ? 500 : 600000;
        // Eight presses of a block of 1 MiB: each comes back with the bytes queued.
        QString block;
        // 16384 lines of 63 characters and a line feed: 16384 * 64 = 1048576 bytes.
        for (int k = 0; k < 16384; ++k)
            block += QString(63, QLatin1Char('x')) + QLatin1Char('\n');
        f.Memo2->setPlainText(block);
        // A press that waited for its bytes to leave would hold up the event loop here, as the
        // server does not take them.
        for (int k = 0; k < 8; ++k)
            f.Button8Click();
        auto* bar = f.findChild<TKvSendQueueBar*>();
        ASSERT_TRUE(bar);
        // A slow (sanitized) build may spend the short timeout on the presses
        // themselves, so what waits is looked at where nothing can end it.
        if (end == TEnd::Cancel) {
            EXPECT_GT(obj->QueuedBytes(), 0);
            EXPECT_FALSE(f.Memo1->Text().contains(QLatin1String("Sorry Write to device fail!!")));
            EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, KvWaitMs));
            // The amount in the bar is what waits.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("(\\d+)")).match(bar->Amount->text());
            ASSERT_TRUE(m.hasMatch()) << bar->Amount->text().toStdString();
            EXPECT_GT(m.captured(1).toLongLong(), 0);
            // Has to drop what is queued without closing the port; the message in the window tells
            // that it did.
            bar->CancelButton->click();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return f.Memo1->Text().contains(QLatin1String("Sending cancelled: ")); },
                10000));
        } else {
            // Both texts are awaited: the general failure line and the reason that goes with it.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return f.Memo1->Text().contains(
                               QLatin1String("Sorry Write to device fail!!")) &&
                           f.Memo1->Text().contains(QLatin1String("Write timed out: "));
                },
                20000));
        }
        // Whichever way the sending ended, nothing may stay behind, or old bytes would go out
        // ahead of the next send.
        EXPECT_EQ(obj->QueuedBytes(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, KvWaitMs));
        // Closes the port while its server and window still exist; both are destroyed at the end
        // of the round.
        f.Button2Click();
    }
    KvSetNetworkPorts({});
}
