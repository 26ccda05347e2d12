/*
 * Runs a thread that sleeps until woken, takes the pass lock and then the buffer lock, and goes
 * back to sleep. StopReSetClear takes the two in the same order.
 */
#include "protocol/KvComPackParserThread.h"

#include "port/KvComPortObj.h"
#include "protocol/KvComProtocal.h"

TComPackParserHandleThread::TComPackParserHandleThread(TKvComPortObj* owner,
                                                       TKvComProtocal* protocal)
    : FKvComPortObj(owner), FKvComProtocal(protocal) {}

TComPackParserHandleThread::~TComPackParserHandleThread() {
    // Terminate comes first, as WaitFor would otherwise wait for a loop nobody told to end.
    Terminate();
    WaitFor();
}

void TComPackParserHandleThread::StopReSetClear() {
    // Held to the end, so no pass of Execute runs between the buffer reset and ClearPacks.
    std::lock_guard<std::mutex> pass(FPassMutex);
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        if (!FSleeping.load()) {
            FSleeping.store(true);
            FKvComPortObj->ClearInternalBuff(100);
        }
        FParsePosition = 0;
    }
    FKvComProtocal->ClearPacks();
}

void TComPackParserHandleThread::Execute() {
    for (;;) {
        while (FSleeping.load()) {
            if (!SleepUntilWoken()) return;
        }
        if (Terminated()) return;
        std::lock_guard<std::mutex> pass(FPassMutex);
        // Parsing comes with the packet exchange; until then the thread rests.
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        FSleeping.store(true);
    }
}
