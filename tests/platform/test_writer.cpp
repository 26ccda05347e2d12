// The writer thread of a port: bytes queued without waiting, and a far end
// that takes nothing told with what did not go.
#include "platform/KvWriter.h"
#include "support/KvWatchdog.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Writes to a non-blocking socket until all went, nothing went for
// `timeoutMs`, or `cancel` was set.
bool SendAll(int fd, const char* data, size_t n, int timeoutMs, const std::atomic<bool>& cancel,
             QString* reason, size_t* unsent) {
    size_t done = 0;
    QElapsedTimer idle;
    idle.start();
    while (done < n) {
        const ssize_t k = ::send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            done += size_t(k);
            idle.restart();
            continue;
        }
        if (cancel.load()) {
            *reason = QStringLiteral("Cancelled");
            break;
        }
        if (idle.elapsed() >= timeoutMs) {
            *reason = QStringLiteral("Write timed out");
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    *unsent = n - done;
    return done == n;
}

qint64 DrainAll(int fd) {
    qint64 total = 0;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        total += n;
    return total;
}
} // namespace

TEST(Writer, AFarEndThatTakesNothingIsToldWithWhatDidNotGo) {
    TKvWatchdog watchdog(60);
    enum class TEnd { Timeout, Cancel };
    for (TEnd end : {TEnd::Timeout, TEnd::Cancel}) {
        SCOPED_TRACE(int(end));
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::mutex m;
        std::condition_variable told;
        bool noticed = false;
        const int timeout = end == TEnd::Timeout ? 1500 : 600000;
        TKvWriter w(
            [&](const char* d, size_t n, const std::atomic<bool>& cancel, QString* why,
                size_t* unsent) { return SendAll(sv[0], d, n, timeout, cancel, why, unsent); },
            [&] {
                std::lock_guard<std::mutex> g(m);
                noticed = true;
                told.notify_all();
            });
        // Eight blocks of 1 MiB go into the queue at once; the far end reads nothing.
        const QByteArray block(1024 * 1024, 'x');
        const QByteArray tooMuch(int(TKvWriter::kLimit), 'y');
        for (int k = 0; k < 8; ++k)
            ASSERT_TRUE(w.Queue(block));
        // More than the bound is refused, not waited for.
        EXPECT_FALSE(w.Queue(tooMuch));
        if (end == TEnd::Cancel)
            w.Cancel(QStringLiteral("Cancelled by the user"));
        // Notices come as the amount goes down; the failure comes in one of them.
        std::vector<TKvWriter::TFailure> failures;
        {
            std::unique_lock<std::mutex> g(m);
            ASSERT_TRUE(told.wait_for(g, std::chrono::seconds(30), [&] {
                if (noticed)
                    failures = w.TakeFailures();
                noticed = false;
                return !failures.empty();
            }));
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_GT(failures[0].Unsent, 0);
        EXPECT_EQ(failures[0].Cancelled, end == TEnd::Cancel);
        EXPECT_TRUE(failures[0].Reason.contains(
            QLatin1String(end == TEnd::Cancel ? "by the user" : "timed out")));
        EXPECT_EQ(w.Queued(), 0);
        // What went and what did not make up all that was queued.
        w.Stop();
        ::shutdown(sv[0], SHUT_WR);
        EXPECT_EQ(DrainAll(sv[1]) + failures[0].Unsent, 8 * block.size());
        ::close(sv[0]);
        ::close(sv[1]);
    }
}
