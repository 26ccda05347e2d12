/*
 * Carries a serial port over TCP, either as plain bytes or, for rfc2217 addresses, as a telnet
 * stream with port commands mixed into the data. TKvNetAddress parses the URL, TKvNetConnect
 * connects on a thread of its own, and the socket got from Take is meant for TKvNetLink::Adopt.
 * From then on data, commands and telnet answers all leave through SendRaw under FWriteMutex,
 * while received bytes go through Filter, which keeps the server's replies under FServerMutex. The
 * setters only send; what the server answered is read separately with ServerValue or ModemState.
 */
#include "net/KvNetLink.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace KvTelnet;

namespace {
QString SystemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A far end that goes silent (a device server switched off) is noticed like
// a hang-up: probed after 10 s of quiet every 5 s, given up after 3 probes,
// and data left unacknowledged for 30 s ends the connection.
void KeepAlive(int fd) {
    const int on = 1, idle = 10, interval = 5, count = 3;
    // TCP_USER_TIMEOUT counts in milliseconds, the keepalive options above in seconds.
    const unsigned userTimeoutMs = 30000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// Resolves and connects, bounded by `deadline`; the socket, or -1 and why.
// Readable `wake` (if any) ends the wait early.
int ConnectNow(const TKvNetAddress& a, QDeadlineTimer deadline, QString* reason, int wake = -1) {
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
        // Non-blocking, so that connect returns at once with EINPROGRESS and can be waited for
        // together with `wake`. The socket stays that way, and SendRaw's wait loop relies on it.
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
                pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
                // All addresses share one deadline: if the first uses 2900 of 3000 ms, the next
                // has 100 ms left.
                const int left = int(std::max<qint64>(0, deadline.remainingTime()));
                const int r = ::poll(p, wake >= 0 ? 2 : 1, left);
                if (r == 0) {
                    err = ETIMEDOUT;
                } else if (r < 0) {
                    err = errno;
                } else if (p[1].revents) {
                    err = ECANCELED;
                } else {
                    // Writable only means that the attempt is over. SO_ERROR tells how: 0 for
                    // connected, otherwise the reason.
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                }
            }
        }
        if (err != 0) {
            *reason = err == ETIMEDOUT ? QStringLiteral("Connection timed out") : SystemReason(err);
            ::close(fd);
            fd = -1;
            // A cancel ends the whole search; after other errors the host's next address is tried,
            // for instance IPv4 after IPv6.
            if (err == ECANCELED)
                break;
        }
    }
    ::freeaddrinfo(list);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        KeepAlive(fd);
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
    // Five digits allow up to 99999, so the range is checked before the cast to quint16 could wrap
    // it.
    const int port = m.captured(3).toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    TKvNetAddress a;
    a.Telnet = m.captured(1) == QLatin1String("rfc2217");
    a.Host = m.captured(2);
    // The brackets belong to the URL only; getaddrinfo wants the bare address. "[::1]" is kept as
    // "::1", and Url puts the brackets back.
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

std::shared_ptr<TKvNetConnect> TKvNetConnect::Start(const TKvNetAddress& address, int timeoutMs,
                                                    std::function<void()> done) {
    std::shared_ptr<TKvNetConnect> job(new TKvNetConnect);
    job->FDoneFn = std::move(done);
    // Without the pipe the connection still works: ConnectNow then polls the socket alone, and a
    // cancel takes effect through FCancelled once the attempt ends.
    if (::pipe2(job->FWake, O_NONBLOCK | O_CLOEXEC) != 0)
        job->FWake[0] = job->FWake[1] = -1;
    const QDeadlineTimer deadline(timeoutMs);
    // The thread holds its own reference to the job, so the pipe and the mutex outlive it even if
    // the caller lets go first.
    std::thread([job, address, deadline] {
        // Named as the platform names its threads (this layer lies below it).
        pthread_setname_np(pthread_self(), "kv-connect");
        QString why;
        const int fd = ConnectNow(address, deadline, &why, job->FWake[0]);
        std::lock_guard<std::mutex> g(job->FMutex);
        job->FDone = true;
        // Nobody can take the socket after a cancel, so it is closed here and the callback is not
        // run.
        if (job->FCancelled) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        job->FFd = fd;
        job->FReason = why;
        // Runs on this thread with FMutex held: the callback must not call Take or Cancel itself,
        // or it would deadlock. It should pass the news on to another thread.
        if (job->FDoneFn)
            job->FDoneFn();
    }).detach();
    return job;
}

TKvNetConnect::~TKvNetConnect() {
    if (FFd >= 0)
        ::close(FFd);
    for (int fd : FWake)
        if (fd >= 0)
            ::close(fd);
}

// Once this returns, the callback can no longer start, as both sides hold FMutex. A name lookup in
// progress is not interrupted; its result is discarded later.
void TKvNetConnect::Cancel() {
    std::lock_guard<std::mutex> g(FMutex);
    FCancelled = true;
    FDoneFn = nullptr;
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (FWake[1] >= 0) {
        const char b = 1;
        // The byte is never read, so the pipe stays readable and also ends a wait that begins only
        // after the cancel.
        ssize_t r = ::write(FWake[1], &b, 1);
        (void)r;
    }
}

int TKvNetConnect::Take(QString* reason) {
    std::lock_guard<std::mutex> g(FMutex);
    if (!FDone || FCancelled) {
        if (reason)
            *reason = QStringLiteral("Connection cancelled");
        return -1;
    }
    const int fd = FFd;
    // The caller owns the socket from here on; the destructor would close it otherwise.
    FFd = -1;
    // FReason may hold the failure of an earlier address although a later one connected, so it is
    // handed out only without a socket.
    if (fd < 0 && reason)
        *reason = FReason;
    return fd;
}

// Takes ownership of `fd`, even on failure, when it is closed here. Decoder and modem state start
// afresh, so that half a telnet sequence from the previous connection cannot affect this one.
bool TKvNetLink::Adopt(int fd, QString* reason) {
    Close();
    FFd = fd;
    FDecoder = TKvTelnetDecoder();
    FModemState = -1;
    if (FAddress.Telnet) {
        QByteArray hello = FDecoder.Greet();
        // Every modem line change is to be told.
        hello += KvComPortCommand(SET_MODEMSTATE_MASK, QByteArray(1, char(0xFF)));
        // A fresh socket's send buffer takes this at once.
        if (!SendRaw(hello, 1000, reason)) {
            Close();
            return false;
        }
    }
    return true;
}

// Waits for a running SendRaw through FWriteMutex, so the descriptor is not closed in the middle
// of a send. Calling it again does nothing.
void TKvNetLink::Close() {
    std::lock_guard<std::mutex> g(FWriteMutex);
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

// Returns how many bytes of `data` remain as data; a raw link keeps all of them. May block for up
// to a second while sending answers.
size_t TKvNetLink::Filter(char* data, size_t n) {
    if (!FAddress.Telnet)
        return n;
    const size_t kept = FDecoder.Feed(data, n);
    const QByteArray answers = FDecoder.TakeAnswers();
    if (!answers.isEmpty())
        SendRaw(answers, 1000, nullptr);
    if (const std::optional<uint8_t> ms = FDecoder.ModemState())
        FModemState = *ms;
    if (FDecoder.TakeSubOverrun()) {
        std::lock_guard<std::mutex> g(FServerMutex);
        FNote = QStringLiteral("The server sent a telnet sub-negotiation of more than %1 bytes "
                               "without its end; what follows is taken as data (is it a raw "
                               "TCP server? then use tcp://).")
                    .arg(TKvTelnetDecoder::kMaxSubBytes);
    }
    // A later reply to the same command replaces the earlier one.
    for (auto& [command, value] : FDecoder.TakeReplies()) {
        std::lock_guard<std::mutex> g(FServerMutex);
        FServerValues[command] = value;
    }
    return kept;
}

bool TKvNetLink::SendRaw(const QByteArray& bytes, int timeoutMs, QString* reason, TCut cut,
                         size_t* sent, const std::atomic<bool>* cancel) {
    // Held for the whole message, so that an answer sent by Filter cannot land inside an escaped
    // pair or a command from another thread.
    std::lock_guard<std::mutex> g(FWriteMutex);
    if (sent)
        *sent = 0;
    if (FFd < 0) {
        if (reason)
            *reason = QStringLiteral("Port is not open");
        return false;
    }
    const size_t size = size_t(bytes.size());
    size_t done = 0;
    int err = 0;
    // Sends up to `target`; false when the deadline came first or the socket failed.
    auto sendUntil = [&](size_t target, QDeadlineTimer deadline, bool heedCancel) {
        while (done < target) {
            // MSG_NOSIGNAL makes a closed connection return EPIPE instead of raising SIGPIPE,
            // which would end the process.
            const ssize_t k = ::send(FFd, bytes.constData() + done, target - done, MSG_NOSIGNAL);
            if (k > 0) {
                done += size_t(k);
                continue;
            }
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (deadline.hasExpired() || (heedCancel && cancel && cancel->load()))
                    return false;
                pollfd pf{FFd, POLLOUT, 0};
                // Waits at most 100 ms at a time, so that a cancel is noticed soon, and at least 1
                // ms, so that the loop does not spin.
                const int wait = int(std::max<qint64>(1, deadline.remainingTime()));
                ::poll(&pf, 1, std::min(wait, 100));
                continue;
            }
            err = k < 0 ? errno : EPIPE;
            return false;
        }
        return true;
    };
    if (sendUntil(size, QDeadlineTimer(timeoutMs), true)) {
        if (sent)
            *sent = size;
        return true;
    }
    if (err != 0) {
        if (reason)
            *reason = SystemReason(err);
        if (sent)
            *sent = done;
        return false;
    }
    // Out of time. A telnet stream cut inside an escaped 0xFF or a command
    // would make the server read the next data as a command: the rest of it
    // goes first, and if even that cannot, the connection is given up.
    size_t end = done;
    // With nothing sent yet the stream is still between commands, and the message can be dropped
    // whole.
    if (cut == TCut::Whole && done > 0) {
        end = size;
    } else if (cut == TCut::Escaped) {
        // Skips escaped pairs to see whether the cut fell inside one. For 41 FF FF 42 with 2 bytes
        // sent, the FF at index 1 lacks its partner, so `end` becomes 3; with 3 sent it stays 3.
        for (size_t i = 0; i < done; ++i)
            if (uint8_t(bytes[qsizetype(i)]) == IAC && ++i == done)
                end = done + 1;
    }
    QString why =
        cancel && cancel->load() ? QStringLiteral("Cancelled") : QStringLiteral("Write timed out");
    // A cancel is not heeded here, since stopping now would leave the sequence cut. FWriteMutex is
    // held, so Close would deadlock; shutdown makes later sends fail instead.
    if (end > done && !sendUntil(end, QDeadlineTimer(kFinishMs), false)) {
        ::shutdown(FFd, SHUT_RDWR);
        why += QStringLiteral("; the connection was dropped to keep the telnet stream in step");
    }
    if (reason)
        *reason = why;
    if (sent)
        *sent = done;
    return false;
}

bool TKvNetLink::Write(const char* data, size_t n, int timeoutMs, QString* reason, size_t* unsent,
                       const std::atomic<bool>* cancel) {
    size_t sent = 0;
    bool ok;
    if (!FAddress.Telnet) {
        // fromRawData does not copy; `data` has to stay valid only until SendRaw returns.
        ok = SendRaw(QByteArray::fromRawData(data, qsizetype(n)), timeoutMs, reason, TCut::Data,
                     &sent, cancel);
    } else {
        const QByteArray escaped = KvTelnetEscape(data, n);
        ok = SendRaw(escaped, timeoutMs, reason, TCut::Escaped, &sent, cancel);
        // Each doubled 0xFF that went is one byte of the data; half of one is none.
        size_t bytes = 0;
        // Turns escaped bytes back into data bytes: of 41 FF FF 42, 3 sent bytes count as 2, and 2
        // sent bytes as 1.
        for (size_t i = 0; i < sent; ++i)
            if (uint8_t(escaped[qsizetype(i)]) != IAC || ++i < sent)
                ++bytes;
        sent = bytes;
    }
    if (unsent)
        *unsent = n - std::min(n, sent);
    return ok;
}

// True means that the command was sent, not that the server accepted it. On a raw TCP link this,
// and so every setter below, returns false.
bool TKvNetLink::Command(uint8_t command, const QByteArray& value) {
    if (!FAddress.Telnet || FFd < 0)
        return false;
    return SendRaw(KvComPortCommand(command, value), 1000, nullptr);
}

bool TKvNetLink::SetBaud(int rate) {
    // The rate goes as four bytes, highest first: 115200 is 00 01 C2 00.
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
    // Codes 0 to 4 go as 1 to 5, because 0 asks the server for its current setting in RFC 2217.
    return code >= 0 && code <= 4 && Command(SET_PARITY, QByteArray(1, char(code + 1)));
}

bool TKvNetLink::SetStopBits(int code) {
    // Indexed by code: one, one and a half and two stop bits, which RFC 2217 numbers 1, 3 and 2.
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
    // Negative until the server has reported its modem lines on this connection.
    const int s = FModemState.load();
    return s < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(s));
}

// Makes a real connection and closes it at once, without a telnet greeting. Blocks the calling
// thread meanwhile.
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
    // Empty when the server has not answered this command.
    return it == FServerValues.end() ? QByteArray() : it->second;
}

QString TKvNetLink::TakeNote() {
    std::lock_guard<std::mutex> g(FServerMutex);
    // Each note is handed out once; the next call returns an empty string until Filter sets
    // another.
    return std::exchange(FNote, QString());
}
