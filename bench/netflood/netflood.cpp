// Network flood: a device behind ser2net sends as fast as its pseudo-terminal
// takes it; a port object on rfc2217:// shows everything. Next to it, in the
// same run, a plain socket reader of the same ser2net connection (the limit
// of this path) and the direct pseudo-terminal.
//
//   netflood [mode] [mib] [rounds]     mode: text (default), hex16, all
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"

#include "support/KvBenchPty.h"
#include "support/KvFloodData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
quint16 FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int ConnectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ser2net bridging one pseudo-terminal to a telnet(rfc2217) accepter.
struct TServer {
    QTemporaryDir Dir;
    TPty Pty;
    quint16 Port = FreePort();
    pid_t Pid = -1;
    bool Start() {
        QFile f(Dir.filePath(QStringLiteral("s.yaml")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QStringLiteral("%YAML 1.1\n---\nconnection: &c\n"
                               "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                               "  connector: serialdev,%2,115200n81,local\n"
                               "  options:\n    kickolduser: true\n")
                    .arg(Port)
                    .arg(Pty.Path)
                    .toUtf8());
        f.close();
        const QByteArray config = QFile::encodeName(f.fileName());
        char* argv[] = {const_cast<char*>("ser2net"), const_cast<char*>("-n"),
                        const_cast<char*>("-c"), const_cast<char*>(config.constData()), nullptr};
        if (posix_spawnp(&Pid, "ser2net", nullptr, nullptr, argv, environ) != 0)
            return false;
        for (int k = 0; k < 200; ++k) {
            const int fd = ConnectTo(Port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            ::usleep(25000);
        }
        return false;
    }
    ~TServer() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            int st;
            ::waitpid(Pid, &st, 0);
        }
    }
};

// The limit of the path: a socket reader that counts what ser2net sends.
double SocketMbps(TServer& s, const QByteArray& data) {
    const int fd = ConnectTo(s.Port);
    if (fd < 0)
        return 0;
    // ser2net opens the device when the connection comes: wait for its greeting.
    char buf[65536];
    ::recv(fd, buf, sizeof buf, 0);
    std::atomic<qint64> got{0};
    std::thread reader([&] {
        // Telnet escapes make the stream a little longer than the data; what
        // counts is when the last byte of the data arrived.
        while (got < data.size()) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got += n;
        }
    });
    QElapsedTimer t;
    t.start();
    WriteAll(s.Pty.Master, data.constData(), size_t(data.size()));
    reader.join();
    const double secs = double(t.nsecsElapsed()) / 1e9;
    ::close(fd);
    return double(data.size()) / 1e6 / secs;
}

// One pass of the port object over the whole data: MB/s, the largest gap of
// the window's thread, and whether the log shows exactly the data.
double PortMbps(QApplication& app, TServer& s, const QString& mode, const QByteArray& data,
                qint64* maxGapMs, bool* identical) {
    QWidget page;
    page.resize(900, 600);
    auto* view = new TKvLogView(&page);
    view->resize(900, 600);
    page.show();
    const bool text = mode == QLatin1String("text");
    TKvComPortObj obj(nullptr, QStringLiteral("Network Port (rfc2217://127.0.0.1:%1)").arg(s.Port));
    obj.SetHexModeFormatCount(16);
    obj.KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, text ? rfAscii : rfHex, view,
                          false, text, text, false, !text);
    obj.Open();
    // The connect ends on the event loop.
    while (obj.Connecting())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!obj.Connected())
        return 0;
    // The device is open once a byte sent through the port arrives.
    obj.Write("!", 1);
    char c;
    if (::read(s.Pty.Master, &c, 1) != 1)
        return 0;
    QElapsedTimer tick;
    tick.start();
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { *maxGapMs = std::max(*maxGapMs, tick.restart()); });
    timer.start();
    QElapsedTimer t;
    t.start();
    std::thread writer([&] { WriteAll(s.Pty.Master, data.constData(), size_t(data.size())); });
    while (obj.ComReceiveCount() < data.size() || !obj.ComUIHandleThread()->FSleeping.load() ||
           obj.ComUIHandleThread()->HasPendingUIWork()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 600000)
            break;
    }
    writer.join();
    obj.FlushDisplay();
    const double mbps = double(data.size()) / 1e6 / (double(t.nsecsElapsed()) / 1e9);
    timer.stop();
    QStringList lines;
    for (qsizetype i = 0; i < view->Count(); ++i)
        lines << view->Line(i);
    *identical = *identical && (text ? TextIdentical(lines, data) : HexIdentical(lines, data, 16));
    obj.Close();
    return mbps;
}

void RunMode(QApplication& app, TServer& s, const QString& mode, int mib, int rounds) {
    const qint64 bytes = qint64(mib) * 1024 * 1024;
    const QByteArray data = MakeData(mode, bytes);
    // Interleaved rounds, the best of each: other work on the machine costs
    // both paths alike.
    double socketMbps = 0, mbps = 0, ptyMbps = 0;
    qint64 maxGapMs = 0;
    bool identical = true;
    for (int r = 0; r < rounds; ++r) {
        ptyMbps = std::max(ptyMbps, RawPtyMbps(data));
        socketMbps = std::max(socketMbps, SocketMbps(s, data));
        app.processEvents();
        mbps = std::max(mbps, PortMbps(app, s, mode, data, &maxGapMs, &identical));
    }
    std::printf("netflood mode=%s mib=%d mbps=%.1f socket_mbps=%.1f pty_mbps=%.1f "
                "ratio=%.2f pty_ratio=%.3f stall_ms=%lld identical=%s\n",
                mode.toLatin1().constData(), mib, mbps, socketMbps, ptyMbps, mbps / socketMbps,
                mbps / ptyMbps, static_cast<long long>(maxGapMs), identical ? "yes" : "no");
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("text");
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    const QStringList modes =
        mode == QLatin1String("all") ? QStringList{"text", "hex16"} : QStringList{mode};
    TServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "netflood: ser2net did not start\n");
        return 1;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    for (const QString& m : modes)
        RunMode(app, server, m, mib, rounds);
    return 0;
}
