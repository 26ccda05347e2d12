#include "platform/KvInputQueue.h"
#include "platform/KvThread.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr size_t kChunk = 64 * 1024;
// A queue emptied from the front is compacted once this much lies unused.
constexpr size_t kCompactAt = 256 * 1024;
// Reads this close to the start of the piece before join it: a trickle of
// single bytes keeps a record a millisecond, not one a byte. A pause shorter
// than this never ends a row, so joining hides none that does.
constexpr int64_t kJoinUs = 1000;

QString SystemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Ends a reader's blocking read() with EINTR: a handler that does nothing,
// installed without SA_RESTART.
int InterruptSignal() {
    static const int sig = [] {
        const int s = SIGRTMIN + 4;
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(s, &sa, nullptr);
        return s;
    }();
    return sig;
}

// A blocking read returns at once with nothing while the line's minimum is 0,
// as the serial port object sets it: the reader asks for one byte. (With 0 it
// still works, through poll.)
void SetReadMinimum(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0 || (t.c_lflag & ICANON) || t.c_cc[VMIN] != 0 || t.c_cc[VTIME] != 0)
        return;
    t.c_cc[VMIN] = 1;
    ::tcsetattr(fd, TCSANOW, &t);
}
} // namespace

TKvInputQueue::TKvInputQueue(std::function<void()> notice) : FNotice(std::move(notice)) {}

TKvInputQueue::~TKvInputQueue() {
    Stop();
    for (int& fd : FWake)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

bool TKvInputQueue::Start(int fd, int64_t capacity, QString* error, TFilter filter, bool stream) {
    Stop();
    if (FWake[0] < 0 && ::pipe2(FWake, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error)
            *error = SystemReason(errno);
        FWake[0] = FWake[1] = -1;
        ::close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(FMutex);
        FCapacity = std::max<int64_t>(1, capacity);
        FEnded = false;
        FEndReason.clear();
        FWaitingForRoom = false;
    }
    FNoticePending.store(false);
    FStop.store(false);
    FFd = fd;
    FFilter = std::move(filter);
    FStream = stream;
    // A stream's descriptor shares its mode with the connection's own.
    FBlocking = false;
    if (!stream) {
        const int flags = ::fcntl(fd, F_GETFL);
        FBlocking = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        if (FBlocking) {
            InterruptSignal();
            SetReadMinimum(fd);
        }
    }
    FDone.store(false);
    FThread = std::thread([this] {
        KvNameThread("kv-reader");
        Run();
        std::lock_guard<std::mutex> g(FMutex);
        FDone.store(true);
        FArrived.notify_all();
    });
    return true;
}

void TKvInputQueue::Stop() {
    if (FThread.joinable()) {
        FStop.store(true);
        WakeReader();
        InterruptReader();
        FThread.join();
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FFilter = nullptr;
    FStream = false;
    std::lock_guard<std::mutex> g(FMutex);
    FBuf.clear();
    FHead = 0;
    FPieces.clear();
    FWaitingForRoom = false;
    FArrived.notify_all();
}

void TKvInputQueue::WakeReader() {
    if (FWake[1] < 0)
        return;
    const char b = 1;
    // A full pipe already holds a wake-up.
    ssize_t r = ::write(FWake[1], &b, 1);
    (void)r;
}

void TKvInputQueue::InterruptReader() {
    if (!FBlocking)
        return;
    // A signal that comes just before the reader enters read() is missed:
    // it is sent again until the reader is out.
    std::unique_lock<std::mutex> g(FMutex);
    while (!FDone.load()) {
        ::pthread_kill(FThread.native_handle(), InterruptSignal());
        FArrived.wait_for(g, std::chrono::milliseconds(1));
    }
}

void TKvInputQueue::SetCapacity(int64_t capacity) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(FMutex);
        FCapacity = std::max<int64_t>(1, capacity);
        wake = FWaitingForRoom && SizeLocked() < FCapacity;
    }
    if (wake)
        WakeReader();
}

int64_t TKvInputQueue::Size() const {
    std::lock_guard<std::mutex> g(FMutex);
    return SizeLocked();
}

int64_t TKvInputQueue::Read(char* dst, int64_t max, std::vector<TKvReadPiece>* pieces) {
    if (pieces)
        pieces->clear();
    if (max <= 0)
        return 0;
    bool wake = false;
    int64_t n;
    {
        std::lock_guard<std::mutex> g(FMutex);
        n = std::min(max, SizeLocked());
        if (n > 0)
            std::memcpy(dst, FBuf.data() + FHead, size_t(n));
        FHead += size_t(n);
        for (int64_t left = n; left > 0 && !FPieces.empty();) {
            TKvReadPiece& front = FPieces.front();
            const int64_t take = std::min(left, front.Bytes);
            if (pieces)
                pieces->push_back({take, front.FirstUs, front.LastUs});
            front.Bytes -= take;
            left -= take;
            if (front.Bytes == 0)
                FPieces.pop_front();
        }
        if (FHead == FBuf.size()) {
            FBuf.clear();
            FHead = 0;
        } else if (FHead >= kCompactAt && FHead * 2 >= FBuf.size()) {
            FBuf.erase(FBuf.begin(), FBuf.begin() + std::ptrdiff_t(FHead));
            FHead = 0;
        }
        wake = FWaitingForRoom && SizeLocked() < FCapacity;
    }
    if (wake)
        WakeReader();
    return n;
}

void TKvInputQueue::Clear() {
    bool wake;
    {
        std::lock_guard<std::mutex> g(FMutex);
        FBuf.clear();
        FHead = 0;
        FPieces.clear();
        wake = FWaitingForRoom;
    }
    if (wake)
        WakeReader();
}

bool TKvInputQueue::WaitForData(int ms) {
    std::unique_lock<std::mutex> g(FMutex);
    FArrived.wait_for(g, std::chrono::milliseconds(std::max(ms, 0)),
                      [this] { return SizeLocked() > 0 || FEnded || !FThread.joinable(); });
    return SizeLocked() > 0;
}

bool TKvInputQueue::Ended() const {
    std::lock_guard<std::mutex> g(FMutex);
    return FEnded;
}

QString TKvInputQueue::EndReason() const {
    std::lock_guard<std::mutex> g(FMutex);
    return FEndReason;
}

void TKvInputQueue::Run() {
    std::vector<char> chunk(kChunk);
    for (;;) {
        int64_t room;
        bool ended;
        {
            if (FStop.load())
                return;
            std::lock_guard<std::mutex> g(FMutex);
            room = FCapacity - SizeLocked();
            FWaitingForRoom = room <= 0;
            ended = FEnded;
        }
        pollfd fds[2] = {{room > 0 && !ended ? FFd : -1, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (fds[1].revents) {
            char sink[64];
            while (::read(FWake[0], sink, sizeof sink) > 0) {
            }
        }
        if (fds[0].fd < 0 || fds[0].revents == 0)
            continue;
        // Read until the line is empty: under a flood one poll serves many reads.
        bool gotAny = false;
        QString endReason;
        bool end = false;
        for (;;) {
            if (FStop.load())
                return;
            const size_t want = size_t(std::min<int64_t>(int64_t(kChunk), room));
            ssize_t n = ::read(FFd, chunk.data(), want);
            // A short read emptied the line: the next read would only say so,
            // or, blocking, sleeps until more comes.
            const bool drained = !FBlocking && n >= 0 && size_t(n) < want;
            if (n > 0 && FFilter) {
                n = ssize_t(FFilter(chunk.data(), size_t(n)));
                if (n == 0) {
                    gotAny = true;
                    if (drained)
                        break;
                    continue;
                }
            }
            if (n > 0 && FTapConsumes) {
                FTap(chunk.data(), size_t(n));
                gotAny = true;
                if (drained)
                    break;
                continue;
            }
            if (n > 0) {
                const int64_t now = KvNowUs();
                {
                    std::lock_guard<std::mutex> g(FMutex);
                    FBuf.insert(FBuf.end(), chunk.data(), chunk.data() + n);
                    if (!FPieces.empty() && now - FPieces.back().FirstUs < kJoinUs) {
                        FPieces.back().Bytes += n;
                        FPieces.back().LastUs = now;
                    } else {
                        FPieces.push_back({n, now, now});
                    }
                    room = FCapacity - SizeLocked();
                }
                // Behind the queue: whatever the tap starts on the owner's
                // thread finds these bytes waiting there.
                if (FTap)
                    FTap(chunk.data(), size_t(n));
                FArrived.notify_all();
                gotAny = true;
                if (!FNoticePending.exchange(true))
                    FNotice();
                if (room <= 0 || drained)
                    break;
                continue;
            }
            if (n == 0) {
                // No data is not an end on a raw line; a hang-up is, and the
                // end of a stream.
                if (FStream) {
                    end = true;
                    endReason = QStringLiteral("The connection was closed");
                } else if (!gotAny && (fds[0].revents & (POLLHUP | POLLERR))) {
                    end = true;
                    endReason = QStringLiteral("The line was hung up");
                }
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                end = true;
                endReason = SystemReason(errno);
            }
            break;
        }
        if (end) {
            {
                std::lock_guard<std::mutex> g(FMutex);
                FEnded = true;
                FEndReason = endReason;
            }
            FArrived.notify_all();
            // The owner learns of the end through the same notice as of data.
            FNoticePending.store(true);
            FNotice();
        }
    }
}
