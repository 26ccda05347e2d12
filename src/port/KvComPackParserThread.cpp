#include "port/KvComPackParserThread.h"

#include "port/KvComPortObj.h"
#include "protocol/KvComProtocal.h"

#include <climits>

namespace {
constexpr int64_t kCompactBytes = 64 * 1024;
}

TComPackParserHandleThread::TComPackParserHandleThread(TKvComPortObj* owner,
                                                       TKvComProtocal* protocal)
    : TKvThread("kv-parser"), FKvComPortObj(owner), FKvComProtocal(protocal) {}

TComPackParserHandleThread::~TComPackParserHandleThread() {
    Terminate();
    WaitFor();
}

void TComPackParserHandleThread::StopReSetClear() {
    std::lock_guard<std::mutex> pass(FPassMutex);
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        if (!FSleeping.load()) {
            FSleeping.store(true);
            FKvComPortObj->ClearInternalBuff(100);
        }
        FStartIndex = 0;
    }
    FKvComProtocal->ClearPacks();
}

void TComPackParserHandleThread::Execute() {
    KvGiveWayToReaders();
    for (;;) {
        if (!SleepWhileMarked())
            return;
        std::lock_guard<std::mutex> pass(FPassMutex);
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        QByteArray& buf = FKvComPortObj->FComReceiveInternalBuffer;
        const int64_t size = buf.size();
        if (size < 10 || FStartIndex >= size) {
            FSleeping.store(true);
            continue;
        }
        int64_t before = FStartIndex;
        try {
            FStartIndex +=
                FKvComProtocal->ParserPack(buf.constData() + FStartIndex,
                                           int(std::min<int64_t>(size - FStartIndex, INT32_MAX)));
            // A type-102 packet ends the run unconsumed; step over it once.
            FStartIndex += FKvComProtocal->TakePendingStepOver();
        } catch (...) {
        }
        if (FKvComProtocal->TakeParserComplete()) {
            FKvComPortObj->ClearInternalBuff(100);
            FStartIndex = 0;
            FSleeping.store(true);
            continue;
        }
        if (FStartIndex >= size) {
            // Everything is consumed: the buffer starts again, so a stream of
            // packets that never completes a transfer does not grow it forever.
            buf.clear();
            FStartIndex = 0;
            FSleeping.store(true);
        } else {
            // Bytes already parsed or skipped are dropped once they are many:
            // noise, or packets that never complete a transfer, would
            // otherwise keep the buffer growing.
            if (FStartIndex >= kCompactBytes && size - FStartIndex <= FStartIndex) {
                buf.remove(0, qsizetype(FStartIndex));
                FStartIndex = 0;
            } else if (FStartIndex == before) {
                // An incomplete packet: wait for more bytes.
                FSleeping.store(true);
            }
        }
    }
}
