// Waits that end when a port's worker threads and the window's event queue
// have caught up, for checks that something did not happen.
#pragma once

#include "port/KvComPackParserThread.h"
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// Runs everything posted to the user-interface thread before this call: a
// marker goes behind it in the same queue and is waited for.
inline bool KvRunPostedEvents() {
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        qApp, [ran] { *ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return *ran; }, 10000);
}

// The port's display thread has shown everything received so far: nothing
// staged, nothing rendered and waiting for the window.
inline bool KvDisplaySettled(TKvComPortObj* obj) {
    return QTest::qWaitFor(
        [&] {
            return obj->ComUIHandleThread()->FSleeping.load() &&
                   !obj->ComUIHandleThread()->HasPendingUIWork();
        },
        10000);
}

// The port's packet parser has looked at every byte received so far, and
// what it handed to the window has run.
inline bool KvParserSettled(TKvComPortObj* obj) {
    return QTest::qWaitFor([&] { return obj->ComPackParserThread()->FSleeping.load(); }, 10000) &&
           KvRunPostedEvents();
}
