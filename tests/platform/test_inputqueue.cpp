// The input queue between a serial line and the window's thread, on real
// pseudo-terminals.
#include "platform/KvInputQueue.h"
#include "support/KvPty.h"
#include "support/KvWatchdog.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
int OpenForReading(const KvPty& pty) {
    return ::open(pty.slavePath().toLocal8Bit().constData(),
                  O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

QByteArray Pattern(int size) {
    QByteArray b(size, '\0');
    for (int k = 0; k < size; ++k)
        b[k] = char(k * 31 + k / 251);
    return b;
}

// Takes everything the queue gets until `want` bytes came or a wait runs dry.
QByteArray Drain(TKvInputQueue& q, qsizetype want) {
    QByteArray got;
    char buf[4096];
    while (got.size() < want && q.WaitForData(3000)) {
        const int64_t n = q.Read(buf, sizeof buf);
        got.append(buf, qsizetype(n));
    }
    return got;
}
} // namespace

TEST(InputQueue, FullQueueHoldsTheSenderBackAndLosesNothing) {
    TKvWatchdog watchdog(30);
    KvPty pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<int> notices{0};
    TKvInputQueue q([&] { ++notices; });
    constexpr int64_t kCap = 8 * 1024;
    ASSERT_TRUE(q.Start(OpenForReading(pty), kCap, nullptr));
    const QByteArray data = Pattern(512 * 1024);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // The master is non-blocking: keep offering what the line refuses.
        qsizetype done = 0;
        while (done < data.size()) {
            ssize_t n =
                ::write(pty.masterFd(), data.constData() + done, size_t(data.size() - done));
            if (n > 0)
                done += n;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        written = true;
    });
    // Nobody reads: the queue fills to its bound and the writer cannot finish.
    QElapsedTimer t;
    t.start();
    while (q.Size() < kCap && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(q.Size(), kCap);
    // Make room for one byte: the reader wakes and must take exactly that
    // byte, however much waits on the line.
    char one;
    ASSERT_EQ(q.Read(&one, 1), 1);
    EXPECT_EQ(one, data[0]);
    t.restart();
    while (q.Size() < kCap && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(q.Size(), kCap);
    EXPECT_FALSE(written.load());
    EXPECT_GE(notices.load(), 1);
    const QByteArray got = QByteArray(1, one) + Drain(q, data.size() - 1);
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_FALSE(q.Ended());
}

TEST(InputQueue, OneNoticeUntilItIsTaken) {
    TKvWatchdog watchdog(30);
    KvPty pty;
    std::atomic<int> notices{0};
    TKvInputQueue q([&] { ++notices; });
    ASSERT_TRUE(q.Start(OpenForReading(pty), 1 << 20, nullptr));
    // Writes `b` and waits until the queue holds `size` bytes. The reader gives
    // a notice right after queueing a piece and before it reads the next, so once
    // a later piece is queued every notice the earlier ones could give was given.
    auto arrive = [&](const QByteArray& b, int64_t size) {
        if (!pty.write(b))
            return false;
        QElapsedTimer t;
        t.start();
        while (q.Size() < size && t.elapsed() < 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return q.Size() == size;
    };
    ASSERT_TRUE(arrive("first", 5));
    ASSERT_TRUE(arrive("second", 11));
    ASSERT_TRUE(arrive("|", 12));
    EXPECT_EQ(notices.load(), 1);
    // Taken: the next arrival brings a new one; held: none.
    q.NoticeTaken();
    ASSERT_TRUE(arrive("third", 17));
    QElapsedTimer t;
    t.start();
    while (notices.load() < 2 && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(notices.load(), 2);
    q.HoldNotices();
    ASSERT_TRUE(arrive("fourth", 23));
    ASSERT_TRUE(arrive("|", 24));
    EXPECT_EQ(notices.load(), 2);
    EXPECT_EQ(Drain(q, 24), QByteArray("firstsecond|thirdfourth|"));
}

TEST(InputQueue, HangUpEndsTheQueueAfterWhatCameBefore) {
    auto* pty = new KvPty;
    TKvInputQueue q([] {});
    ASSERT_TRUE(q.Start(OpenForReading(*pty), 1 << 20, nullptr));
    ASSERT_TRUE(pty->write("last words"));
    ASSERT_TRUE(q.WaitForData(3000));
    // The other end goes away (the pair's own slave as well, so the line hangs up).
    delete pty;
    QElapsedTimer t;
    t.start();
    while (!q.Ended() && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(q.Ended());
    EXPECT_FALSE(q.EndReason().isEmpty());
    EXPECT_EQ(Drain(q, 10), QByteArray("last words"));
    // An ended line neither spins nor blocks a wait.
    EXPECT_FALSE(q.WaitForData(50));
}

TEST(InputQueue, StopDropsTheQueueAndAStartBeginsAfresh) {
    KvPty pty;
    TKvInputQueue q([] {});
    ASSERT_TRUE(q.Start(OpenForReading(pty), 1 << 20, nullptr));
    ASSERT_TRUE(pty.write("old"));
    ASSERT_TRUE(q.WaitForData(3000));
    q.Stop();
    EXPECT_FALSE(q.Running());
    EXPECT_EQ(q.Size(), 0);
    ASSERT_TRUE(q.Start(OpenForReading(pty), 1 << 20, nullptr));
    ASSERT_TRUE(pty.write("new"));
    EXPECT_EQ(Drain(q, 3), QByteArray("new"));
    // Clear drops what is queued; the line goes on.
    ASSERT_TRUE(pty.write("gone"));
    QElapsedTimer t;
    t.start();
    while (q.Size() < 4 && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    q.Clear();
    EXPECT_EQ(q.Size(), 0);
    ASSERT_TRUE(pty.write("kept"));
    EXPECT_EQ(Drain(q, 4), QByteArray("kept"));
}

// The reader sleeps in read() on a line: a stop must end that sleep, also
// when it comes just as the reader starts or goes back to reading.
TEST(InputQueue, AStopEndsAReaderAsleepInItsRead) {
    TKvWatchdog watchdog(60);
    KvPty pty;
    ASSERT_TRUE(pty.ok());
    TKvInputQueue q([] {});
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(q.Start(OpenForReading(pty), 1 << 20, nullptr));
        if (round % 3 == 1) {
            ASSERT_TRUE(pty.write("x"));
            ASSERT_EQ(Drain(q, 1), QByteArray("x"));
        } else if (round % 3 == 2) {
            std::this_thread::yield();
        }
        q.Stop();
        ASSERT_FALSE(q.Running());
    }
    // The line is still whole for the next start.
    ASSERT_TRUE(q.Start(OpenForReading(pty), 1 << 20, nullptr));
    ASSERT_TRUE(pty.write("after"));
    EXPECT_EQ(Drain(q, 5), QByteArray("after"));
}

TEST(InputQueue, AFilterHoldsOnlyForTheStartThatSucceeded) {
    TKvWatchdog watchdog(30);
    TKvInputQueue q([] {});
    const auto spoil = [](char* data, size_t n) {
        for (size_t k = 0; k < n; ++k)
            data[k] = 'X';
        return n;
    };
    // No descriptor to spare: the start fails before reading anything.
    int first[2];
    ASSERT_EQ(::pipe2(first, O_NONBLOCK | O_CLOEXEC), 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    QString why;
    const bool started = q.Start(first[0], 1024, &why, spoil, true);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ::close(first[1]);
    ASSERT_FALSE(started);
    EXPECT_FALSE(why.isEmpty());
    // The next start, without a filter, gets the bytes as they are.
    int second[2];
    ASSERT_EQ(::pipe2(second, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_TRUE(q.Start(second[0], 1024, &why));
    ASSERT_EQ(::write(second[1], "abc", 3), 3);
    EXPECT_EQ(Drain(q, 3), QByteArray("abc"));
    q.Stop();
    ::close(second[1]);
}

// A tap that consumes takes every byte, in order, more than the queue would
// hold; only the end brings a notice, after the last byte.
TEST(InputQueue, AConsumingTapTakesTheBytesAndOnlyTheEndIsNoticed) {
    TKvWatchdog watchdog(30);
    auto pty = std::make_unique<KvPty>();
    ASSERT_TRUE(pty->ok());
    std::atomic<int> notices{0};
    std::atomic<qsizetype> atNotice{-1};
    std::mutex m;
    QByteArray tapped;
    TKvInputQueue q([&] {
        std::lock_guard<std::mutex> g(m);
        atNotice = tapped.size();
        ++notices;
    });
    q.SetTap(
        [&](const char* data, size_t n) {
            std::lock_guard<std::mutex> g(m);
            tapped.append(data, qsizetype(n));
        },
        true);
    ASSERT_TRUE(q.Start(OpenForReading(*pty), 1024, nullptr));
    const QByteArray data = Pattern(256 * 1024);
    ASSERT_TRUE(pty->write(data));
    const auto size = [&] {
        std::lock_guard<std::mutex> g(m);
        return tapped.size();
    };
    QElapsedTimer t;
    t.start();
    while (size() < data.size() && t.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(q.Size(), 0);
    EXPECT_EQ(notices.load(), 0);
    pty.reset();
    t.restart();
    // The end is marked before its notice goes out.
    while ((!q.Ended() || notices.load() == 0) && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(q.Ended());
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(atNotice.load(), data.size());
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(tapped == data);
}
