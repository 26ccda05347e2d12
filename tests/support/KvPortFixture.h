// A port object opened on a pseudo-terminal, its log view placed on a page.
#pragma once

#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "support/KvPty.h"
#include "support/KvSettle.h"

#include <QTest>
#include <QWidget>

#include <memory>

// A port object opened on a pseudo-terminal, its log view placed on a page.
struct TPortFixture {
    KvPty Pty;
    QWidget Page;
    std::unique_ptr<TKvComPortObj> Obj;
    int Callbacks = 0;

    explicit TPortFixture(int receiveFormat = rfAscii, bool date = false, bool time = false,
                          bool lineNumber = false) {
        Obj = std::make_unique<TKvComPortObj>(nullptr, QStringLiteral("Virtual Serial Port (") +
                                                           Pty.slavePath() + QStringLiteral(")"));
        auto* view = new TKvLogView(&Page);
        view->resize(600, 300);
        Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, receiveFormat, view, date,
                               time, lineNumber, false, true);
        Obj->SetCallBackFun([this](int32_t) { ++Callbacks; });
        Page.resize(640, 320);
        Page.show();
        Obj->Open();
    }
    TKvLogView* View() const { return Obj->LogMemo(); }
    QStringList Lines() const {
        QStringList out;
        for (qsizetype i = 0; i < View()->Count(); ++i)
            out << View()->Line(i);
        return out;
    }
    // Sends one chunk and waits until the port has taken it.
    bool Chunk(const QByteArray& b) {
        int64_t before = Obj->ComReceiveCount();
        if (!Pty.write(b))
            return false;
        return QTest::qWaitFor([&] { return Obj->ComReceiveCount() >= before + b.size(); }, 3000);
    }
    // Waits until n bytes were received and the display thread has shown them.
    bool WaitShown(int64_t n) {
        return QTest::qWaitFor(
            [&] {
                return Obj->ComReceiveCount() >= n && Obj->ComUIHandleThread()->FSleeping.load() &&
                       !Obj->ComUIHandleThread()->HasPendingUIWork();
            },
            10000);
    }
};
