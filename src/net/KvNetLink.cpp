#include "net/KvNetLink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace KvTelnet;

namespace {
QString SystemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// What a connecting thread leaves for the one that waits; either may go first.
struct TConnectJob {
    std::mutex Mutex;
    bool Done = false;
    bool Abandoned = false;
    int Fd = -1;
    QString Reason;
};

// Resolves and connects, bounded by `deadline`; the socket, or -1 and why.
int ConnectNow(const TKvNetAddress& a, QDeadlineTimer deadline, QString* reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray host = a.Host.toUtf8();
    const QByteArray port = QByteArray::number(a.Port);
    const int gai = ::getaddrinfo(host.constData(), port.constData(), &hints, &list);
    if (gai != 0) {
        *reason = QStringLiteral("Unknown host ") + a.Host + QStringLiteral(": ") +
                  QString::fromLocal8Bit(gai_strerror(gai));
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      ai->ai_protocol);
        if (fd < 0) {
            *reason = SystemReason(errno);
            continue;
        }
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                const int left = int(std::max<qint64>(0, deadline.remainingTime()));
                const int r = ::poll(&p, 1, left);
                if (r == 0) {
                    err = ETIMEDOUT;
                } else if (r < 0) {
                    err = errno;
                } else {
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                }
            }
        }
        if (err != 0) {
            *reason = err == ETIMEDOUT ? QStringLiteral("Connection timed out") : SystemReason(err);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}
} // namespace

std::optional<TKvNetAddress> TKvNetAddress::Parse(const QString& url) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(rfc2217|tcp)://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+):([0-9]{1,5})$)"));
    const QRegularExpressionMatch m = form.match(url.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int port = m.captured(3).toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    TKvNetAddress a;
    a.Telnet = m.captured(1) == QLatin1String("rfc2217");
    a.Host = m.captured(2);
    if (a.Host.startsWith(QLatin1Char('[')))
        a.Host = a.Host.mid(1, a.Host.size() - 2);
    a.Port = quint16(port);
    return a;
}

QString TKvNetAddress::Url() const {
    const QString host =
        Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + Host + QLatin1Char(']') : Host;
    return (Telnet ? QStringLiteral("rfc2217://") : QStringLiteral("tcp://")) + host +
           QLatin1Char(':') + QString::number(Port);
}

bool KvIsNetworkPort(const QString& name) {
    return name.startsWith(QLatin1String("rfc2217://")) || name.startsWith(QLatin1String("tcp://"));
}

TKvNetLink::TKvNetLink(const TKvNetAddress& address) : FAddress(address) {}

TKvNetLink::~TKvNetLink() {
    Close();
}

bool TKvNetLink::Connect(int timeoutMs, QString* reason) {
    Close();
    auto job = std::make_shared<TConnectJob>();
    const QDeadlineTimer deadline(timeoutMs);
    const TKvNetAddress address = FAddress;
    std::thread([job, address, deadline] {
        QString why;
        const int fd = ConnectNow(address, deadline, &why);
        std::lock_guard<std::mutex> g(job->Mutex);
        job->Done = true;
        job->Fd = fd;
        job->Reason = why;
        // Nobody waits any more: the socket is not needed.
        if (job->Abandoned && fd >= 0)
            ::close(fd);
    }).detach();
    auto done = [&] {
        std::lock_guard<std::mutex> g(job->Mutex);
        return job->Done;
    };
    // The window goes on drawing and receiving meanwhile; only the user's
    // input waits, so no second command can start on this port.
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (done() || deadline.hasExpired())
                loop.quit();
        });
        tick.start(5);
        if (!done())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        while (!done() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(job->Mutex);
    if (!job->Done) {
        job->Abandoned = true;
        if (reason)
            *reason = QStringLiteral("Connection timed out");
        return false;
    }
    if (job->Fd < 0) {
        if (reason)
            *reason = job->Reason;
        return false;
    }
    FFd = job->Fd;
    FDecoder = TKvTelnetDecoder();
    FModemState = -1;
    if (FAddress.Telnet) {
        QByteArray hello = FDecoder.Greet();
        // Every modem line change is to be told.
        hello += KvComPortCommand(SET_MODEMSTATE_MASK, QByteArray(1, char(0xFF)));
        if (!SendRaw(hello, timeoutMs, reason)) {
            Close();
            return false;
        }
    }
    return true;
}

void TKvNetLink::Close() {
    std::lock_guard<std::mutex> g(FWriteMutex);
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

size_t TKvNetLink::Filter(char* data, size_t n) {
    if (!FAddress.Telnet)
        return n;
    const size_t kept = FDecoder.Feed(data, n);
    const QByteArray answers = FDecoder.TakeAnswers();
    if (!answers.isEmpty())
        SendRaw(answers, 1000, nullptr);
    if (const std::optional<uint8_t> ms = FDecoder.ModemState())
        FModemState = *ms;
    for (auto& [command, value] : FDecoder.TakeReplies()) {
        std::lock_guard<std::mutex> g(FServerMutex);
        FServerValues[command] = value;
    }
    return kept;
}

bool TKvNetLink::SendRaw(const QByteArray& bytes, int timeoutMs, QString* reason) {
    std::lock_guard<std::mutex> g(FWriteMutex);
    if (FFd < 0) {
        if (reason)
            *reason = QStringLiteral("Port is not open");
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t k = ::send(FFd, p, left, MSG_NOSIGNAL);
        if (k > 0) {
            p += k;
            left -= size_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{FFd, POLLOUT, 0};
            const int wait = int(std::max<qint64>(0, deadline.remainingTime()));
            if (wait == 0 || ::poll(&pf, 1, std::min(wait, 100)) < 0) {
                if (deadline.hasExpired()) {
                    if (reason)
                        *reason = QStringLiteral("Write timed out");
                    return false;
                }
            }
            continue;
        }
        if (reason)
            *reason = SystemReason(k < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

bool TKvNetLink::Write(const char* data, size_t n, int timeoutMs, QString* reason) {
    if (!FAddress.Telnet)
        return SendRaw(QByteArray::fromRawData(data, qsizetype(n)), timeoutMs, reason);
    return SendRaw(KvTelnetEscape(data, n), timeoutMs, reason);
}

bool TKvNetLink::Command(uint8_t command, const QByteArray& value) {
    if (!FAddress.Telnet || FFd < 0)
        return false;
    return SendRaw(KvComPortCommand(command, value), 1000, nullptr);
}

bool TKvNetLink::SetBaud(int rate) {
    QByteArray v(4, '\0');
    v[0] = char((rate >> 24) & 0xFF);
    v[1] = char((rate >> 16) & 0xFF);
    v[2] = char((rate >> 8) & 0xFF);
    v[3] = char(rate & 0xFF);
    return Command(SET_BAUDRATE, v);
}

bool TKvNetLink::SetDataSize(int bits) {
    return Command(SET_DATASIZE, QByteArray(1, char(bits)));
}

bool TKvNetLink::SetParity(int code) {
    return code >= 0 && code <= 4 && Command(SET_PARITY, QByteArray(1, char(code + 1)));
}

bool TKvNetLink::SetStopBits(int code) {
    static const char values[3] = {1, 3, 2};
    return code >= 0 && code <= 2 && Command(SET_STOPSIZE, QByteArray(1, values[code]));
}

bool TKvNetLink::SetFlow(int code) {
    // Hardware 0, software 1, none 2; a custom mix goes as none.
    const uint8_t v = code == 0 ? FLOW_HARDWARE : code == 1 ? FLOW_XONXOFF : FLOW_NONE;
    return Command(SET_CONTROL, QByteArray(1, char(v)));
}

bool TKvNetLink::SetDtr(bool on) {
    return Command(SET_CONTROL, QByteArray(1, char(on ? DTR_ON : DTR_OFF)));
}

bool TKvNetLink::SetRts(bool on) {
    return Command(SET_CONTROL, QByteArray(1, char(on ? RTS_ON : RTS_OFF)));
}

bool TKvNetLink::SetBreak(bool on) {
    return Command(SET_CONTROL, QByteArray(1, char(on ? BREAK_ON : BREAK_OFF)));
}

std::optional<uint8_t> TKvNetLink::ModemState() const {
    const int s = FModemState.load();
    return s < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(s));
}

bool TKvNetLink::Reachable(const TKvNetAddress& address, int timeoutMs) {
    QString reason;
    const int fd = ConnectNow(address, QDeadlineTimer(timeoutMs), &reason);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray TKvNetLink::ServerValue(uint8_t command) const {
    std::lock_guard<std::mutex> g(FServerMutex);
    const auto it = FServerValues.find(command);
    return it == FServerValues.end() ? QByteArray() : it->second;
}
