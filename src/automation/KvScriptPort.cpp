/*
 * Passes a port's received bytes to the attached script tap, which holds the unread ones in a
 * bounded buffer. Received holds FTapLock while Add takes Sync->Lock, so code needing both must
 * take them in that order.
 */
#include "automation/KvScriptPort.h"

#include "automation/KvLuaEngine.h"

TKvScriptPort::~TKvScriptPort() = default;

void TKvScriptPort::Received(const char* data, qsizetype n) {
    std::lock_guard<std::mutex> l(FTapLock);
    if (FTap && n > 0)
        FTap->Add(data, n);
}

void TKvScriptPort::Attach(std::shared_ptr<TKvScriptTap> tap) {
    std::lock_guard<std::mutex> l(FTapLock);
    FTap = std::move(tap);
}

void TKvScriptTap::Add(const char* data, qsizetype n) {
    {
        std::lock_guard<std::mutex> l(Sync->Lock);
        if (n > kMaxBytes) {
            Dropped += n - kMaxBytes;
            data += n - kMaxBytes;
            n = kMaxBytes;
        }
        // n is at most kMaxBytes here, so over never exceeds Unread() and Head stays inside Data.
        const qsizetype over = Unread() + n - kMaxBytes;
        if (over > 0) {
            // A script that does not read loses the oldest bytes, not memory.
            Dropped += over;
            Head += over;
        }
        // Read bytes are removed in bulk, since each removal moves the rest.
        if (Head > 0 && (Head >= Data.size() / 2 || Data.size() + n > 2 * kMaxBytes)) {
            Data.remove(0, Head);
            Base += Head;
            Head = 0;
        }
        Data.append(data, n);
    }
    Sync->Wake.notify_all();
}

// Takes no lock itself, though Add changes the same fields under Sync->Lock.
void TKvScriptTap::Consume(qsizetype n) {
    Head += std::min(n, Unread());
    if (Head == Data.size()) {
        Base += Head;
        Data.clear();
        Head = 0;
    }
}
