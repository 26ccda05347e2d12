// A real ser2net on 127.0.0.1 bridging a pseudo-terminal: one RFC 2217
// (telnet) accepter and one raw TCP accepter, each over a pty of its own.
#pragma once

#include "support/KvChild.h"
#include "support/KvPty.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

// A TCP port nobody listens on now.
inline quint16 KvFreeTcpPort() {
    // The address keeps port 0, which makes the kernel choose a free port at the bind; getsockname
    // then tells which one.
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

// Makes a real connection and drops it at once, so a listening server sees a short-lived client.
inline bool KvCanConnect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The pseudo-terminals and port numbers belong to the object, not to the running server. Stop
// followed by Start therefore brings the server back at the same addresses, which the reconnect
// test relies on.
struct TSer2Net {
    QTemporaryDir Dir;
    KvPty TelnetPty; // behind rfc2217://
    KvPty RawPty;    // behind tcp://
    quint16 TelnetPort = KvFreeTcpPort();
    quint16 RawPort = KvFreeTcpPort();
    std::unique_ptr<KvChild> Server;

    static bool Available() { return QFile::exists(QStringLiteral("/usr/sbin/ser2net")); }
    QString TelnetUrl() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(TelnetPort); }
    QString RawUrl() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(RawPort); }

    bool Start() {
        const QString config = Dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // One YAML entry per accepter. With kickolduser a new client displaces the one before, so
        // a connection left from the KvCanConnect probe does not keep the test's own client out.
        auto connection = [](const char* name, const QString& accepter, const QString& pty) {
            return QStringLiteral("connection: &%1\n"
                                  "  accepter: %2\n"
                                  "  connector: serialdev,%3,115200n81,local\n"
                                  "  options:\n"
                                  "    kickolduser: true\n")
                .arg(QLatin1String(name), accepter, pty);
        };
        const QString yaml =
            QStringLiteral("%YAML 1.1\n---\n") +
            connection("telnet", QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(TelnetPort),
                       TelnetPty.slavePath()) +
            connection("raw", QStringLiteral("tcp,127.0.0.1,%1").arg(RawPort), RawPty.slavePath());
        f.write(yaml.toUtf8());
        // Closing flushes the text to disk before the server reads it.
        f.close();
        Server = std::make_unique<KvChild>();
        // With -n the server does not detach, so the child started here is the process that Stop
        // has to end.
        if (!Server->start(QStringLiteral("/usr/sbin/ser2net"),
                           {QStringLiteral("-n"), QStringLiteral("-c"), config,
                            QStringLiteral("-P"), Dir.filePath(QStringLiteral("pid"))}))
            return false;
        // A started process may not be listening yet, so both ports are tried for up to ten
        // seconds.
        return QTest::qWaitFor([&] { return KvCanConnect(TelnetPort) && KvCanConnect(RawPort); },
                               10000);
    }
    // Does nothing without a server, so the destructor may follow an explicit Stop. A server that
    // ignores the polite request for five seconds is killed, and the last wait collects the
    // process.
    void Stop() {
        if (!Server)
            return;
        Server->terminate();
        if (!Server->waitForFinished(5000))
            Server->kill();
        Server->waitForFinished(5000);
        Server.reset();
    }
    ~TSer2Net() { Stop(); }
};
