// The input queue between a serial line and the window's thread, on real
// pseudo-terminals.
#include "platform/KvInputQueue.h"
#include "support/KvPty.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <atomic>
#include <fcntl.h>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(q.Size(), kCap);
    EXPECT_FALSE(written.load());
    EXPECT_GE(notices.load(), 1);
    const QByteArray got = Drain(q, data.size());
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_FALSE(q.Ended());
}

TEST(InputQueue, OneNoticeUntilItIsTaken) {
    KvPty pty;
    std::atomic<int> notices{0};
    TKvInputQueue q([&] { ++notices; });
    ASSERT_TRUE(q.Start(OpenForReading(pty), 1 << 20, nullptr));
    ASSERT_TRUE(pty.write("first"));
    ASSERT_TRUE(q.WaitForData(3000));
    ASSERT_TRUE(pty.write("second"));
    QElapsedTimer t;
    t.start();
    while (q.Size() < 11 && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(notices.load(), 1);
    // Taken: the next arrival brings a new one; held: none.
    q.NoticeTaken();
    ASSERT_TRUE(pty.write("third"));
    t.restart();
    while (notices.load() < 2 && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(notices.load(), 2);
    q.HoldNotices();
    ASSERT_TRUE(pty.write("fourth"));
    t.restart();
    while (q.Size() < 22 && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(notices.load(), 2);
    EXPECT_EQ(Drain(q, 22), QByteArray("firstsecondthirdfourth"));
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
