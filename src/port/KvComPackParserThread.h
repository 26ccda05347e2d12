// The packet parser thread of a port object: parses the bytes the port has
// received into the port's ring of packets.
#pragma once

#include "platform/KvThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class TKvComPortObj;
class TKvComProtocal;

class TComPackParserHandleThread : public TKvThread {
public:
    TComPackParserHandleThread(TKvComPortObj* owner, TKvComProtocal* protocal);
    ~TComPackParserHandleThread() override;

    // Back to the initial state: sleeping, empty ring, position 0; the byte
    // buffer is discarded when the thread was running.
    void StopReSetClear();

    int64_t FStartIndex = 0; // parse position, guarded by ReceiveBufferLock

protected:
    void Execute() override;

private:
    TKvComPortObj* FKvComPortObj;
    TKvComProtocal* FKvComProtocal;
    std::mutex FPassMutex;
};
