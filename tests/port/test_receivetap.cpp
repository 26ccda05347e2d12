// The receive tap of a port object: every byte once, in order, off the
// window's thread, in every display format; a listener removed is never
// called again.
#include "port/KvComPortObj.h"
#include "support/KvPortFixture.h"
#include "support/KvWait.h"

#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>

TEST(ReceiveTap, SeesEveryByteOnceInOrderOffTheWindowThread) {
    for (const int format : {int(rfAscii), int(rfHex), int(rfGraphic), int(rfProtocol)}) {
        SCOPED_TRACE(ReceiveFormatNames[format]);
        TPortFixture p(format);
        ASSERT_TRUE(p.Obj->Connected());
        std::mutex lock;
        QByteArray heard;
        bool onWindowThread = false;
        QThread* window = QThread::currentThread();
        const int handle = p.Obj->ReceiveTap().Add([&](const char* data, qsizetype n) {
            std::lock_guard<std::mutex> l(lock);
            heard.append(data, n);
            onWindowThread |= QThread::currentThread() == window;
        });
        QByteArray sent;
        for (int k = 0; sent.size() < 200 * 1024; ++k)
            sent += QByteArray::number(k) + (k % 7 ? " " : "\r\n");
        ASSERT_TRUE(p.Pty.write(sent));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> l(lock);
                return heard.size() >= sent.size();
            },
            KvWaitMs));
        p.Obj->ReceiveTap().Remove(handle);
        {
            std::lock_guard<std::mutex> l(lock);
            EXPECT_TRUE(heard == sent) << heard.size() << " of " << sent.size();
            EXPECT_FALSE(onWindowThread);
            heard.clear();
        }
        // Gone: the bytes that follow reach the port, not the listener.
        const int64_t before = p.Obj->ComReceiveCount();
        ASSERT_TRUE(p.Pty.write("after\r\n"));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return p.Obj->ComReceiveCount() >= before + 7; }, KvWaitMs));
        std::lock_guard<std::mutex> l(lock);
        EXPECT_TRUE(heard.isEmpty());
    }
}
