// TCP listeners on 127.0.0.1 that misbehave as far ends do: one whose accept
// queue is full, so that a connect to it waits for an answer that never
// comes, and one that accepts and never reads.
#pragma once

#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

struct KvListener {
    int Fd = -1;
    quint16 Port = 0;
    std::vector<int> Held; // connections that keep the accept queue full, or accepted ones

    // `full`: listen with no room and fill the queue; otherwise accept.
    explicit KvListener(bool full) {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(Fd, full ? 0 : 16) != 0 ||
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        Port = ntohs(a.sin_port);
        if (!full)
            return;
        // Connections complete until the queue is full; the first that does
        // not has had its handshake dropped, as every later one will.
        for (int k = 0; k < 16; ++k) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 500) == 0) {
                ::close(c);
                Full = true;
                return;
            }
            Held.push_back(c);
        }
    }
    ~KvListener() {
        for (int c : Held)
            ::close(c);
        if (Fd >= 0)
            ::close(Fd);
    }
    KvListener(const KvListener&) = delete;
    KvListener& operator=(const KvListener&) = delete;

    bool Full = false;
    QString Url(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(Port);
    }
    // Takes a waiting connection (a listener that accepts) within `ms`.
    bool Accept(int ms) {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        const int c = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return false;
        Held.push_back(c);
        return true;
    }
};

// How many sockets of this machine are sending a connect to 127.0.0.1:port
// and wait for its answer (state SYN-SENT in /proc/net/tcp).
inline int KvConnectsWaitingFor(quint16 port) {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[2] == remote && cols[3] == "02")
            ++n;
    }
    return n;
}
