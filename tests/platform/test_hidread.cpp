// The system HID backend's device handle, opened on a pseudo-terminal in place
// of a hidraw node (no HID hardware here): both are character devices read and
// written report by report.
#include "platform/KvHidBackend.h"
#include "support/KvPty.h"
#include "support/KvWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(HidrawHandle, ReadWaitsUntilAReportAWakeOrTheEnd) {
    // Every read here waits for good: a lost wake-up would hang it.
    TKvWatchdog watchdog;
    KvPty pty;
    QString error;
    std::unique_ptr<IKvHidHandle> h =
        KvHidapiBackend()->Open(pty.slavePath().toStdString(), &error);
    ASSERT_NE(h, nullptr) << error.toStdString();
    uint8_t buf[64] = {};

    // A wake reaches a read already waiting, or the next one: never lost.
    std::atomic<int> got{-2};
    std::thread reader([&] { got = h->Read(buf, sizeof buf, -1); });
    h->Wake();
    reader.join();
    EXPECT_EQ(got.load(), 0);
    h->Wake();
    EXPECT_EQ(h->Read(buf, sizeof buf, -1), 0);

    ASSERT_TRUE(pty.write(QByteArray("\x01\x02\x03", 3)));
    ASSERT_EQ(h->Read(buf, sizeof buf, -1), 3);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(h->Read(buf, sizeof buf, 0), 0);

    // Writes go to the device as they are.
    ASSERT_EQ(h->Write(reinterpret_cast<const uint8_t*>("\x7E\x00"), 2), 2);
    EXPECT_EQ(pty.read(2), QByteArray("\x7E\x00", 2));

    // The device goes away.
    pty.closeMaster();
    EXPECT_EQ(h->Read(buf, sizeof buf, -1), -1);
    EXPECT_FALSE(h->LastError().isEmpty());
}

TEST(HidrawHandle, OpeningAMissingNodeTellsWhy) {
    QString error;
    EXPECT_EQ(KvHidapiBackend()->Open("/nonexistent/hidraw99", &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}
