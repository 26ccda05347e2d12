/*
 * Sends queued byte arrays in order from one thread, through a function the owner supplies. Queue
 * adds a piece and wakes the thread; Run sends the front piece in slices without holding the lock
 * and lowers FQueued after each. A failed send or a cancel empties the queue and leaves a record
 * for TakeFailures, while Stop leaves none.
 */
#include "platform/KvWriter.h"
#include "platform/KvThread.h"

#include <algorithm>
#include <utility>

namespace {
// A piece goes in slices, so that a cancel or a stop is heard between them.
constexpr size_t kSlice = 64 * 1024;
} // namespace

TKvWriter::TKvWriter(TSend send, std::function<void()> notice)
    : FSend(std::move(send)), FNotice(std::move(notice)) {
    FThread = std::thread([this] {
        KvNameThread("kv-writer");
        Run();
    });
}

TKvWriter::~TKvWriter() {
    Stop();
}

bool TKvWriter::Queue(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return true;
    {
        std::lock_guard<std::mutex> g(FMutex);
        // FQueued still holds the unsent part of the piece under way: with 20 MiB there, 12 MiB
        // more fit and 13 MiB are refused.
        if (FStop || FQueued + bytes.size() > kLimit)
            return false;
        FPieces.push_back(bytes);
        FQueued += bytes.size();
    }
    FWake.notify_one();
    return true;
}

int64_t TKvWriter::Queued() const {
    std::lock_guard<std::mutex> g(FMutex);
    return FQueued;
}

void TKvWriter::Cancel(const QString& reason) {
    {
        std::lock_guard<std::mutex> g(FMutex);
        // Without this, the flag could outlive an empty queue and drop bytes queued just
        // afterwards.
        if (FQueued == 0)
            return;
        FCancelReason = reason;
    }
    FCancel = true;
    FWake.notify_one();
}

std::vector<TKvWriter::TFailure> TKvWriter::TakeFailures() {
    std::lock_guard<std::mutex> g(FMutex);
    return std::exchange(FFailures, {});
}

void TKvWriter::Stop() {
    {
        std::lock_guard<std::mutex> g(FMutex);
        FStop = true;
    }
    // Interrupts a send under way; FStop is already set, so Run returns before it would record a
    // cancel.
    FCancel = true;
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
    std::lock_guard<std::mutex> g(FMutex);
    FPieces.clear();
    FQueued = 0;
}

void TKvWriter::Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || FCancel || !FPieces.empty(); });
        if (FStop)
            return;
        if (FCancel || FPieces.empty()) {
            // A cancel that came while nothing was being written.
            if (FQueued > 0)
                FFailures.push_back({FCancelReason, FQueued, true});
            FPieces.clear();
            FQueued = 0;
            FCancel = false;
            if (!FFailures.empty()) {
                // The notice runs unlocked, so that its handler may call Queued or TakeFailures.
                lock.unlock();
                FNotice();
                lock.lock();
            }
            continue;
        }
        const QByteArray piece = FPieces.front();
        lock.unlock();
        size_t done = 0;
        QString reason;
        size_t unsent = 0;
        bool ok = true;
        while (ok && done < size_t(piece.size()) && !FCancel) {
            const size_t n = std::min(kSlice, size_t(piece.size()) - done);
            ok = FSend(piece.constData() + done, n, FCancel, &reason, &unsent);
            // A failed slice may have gone in part: 65536 bytes with 40000 unsent advance by
            // 25536. The min keeps an unsent count above n from wrapping around.
            done += ok ? n : n - std::min(n, unsent);
            lock.lock();
            FQueued -= ok ? int64_t(n) : int64_t(n - std::min(n, unsent));
            lock.unlock();
            // The amount shown follows.
            if (ok)
                FNotice();
        }
        lock.lock();
        if (FStop)
            return;
        // FQueued still includes the unsent rest of this piece, so the record below covers it
        // together with the pieces behind it.
        FPieces.pop_front();
        if (ok && !FCancel)
            continue;
        // A failure or a cancel: nothing after it goes, and it is told once.
        if (!ok && !FCancel)
            FFailures.push_back({reason, FQueued, false});
        else
            FFailures.push_back({FCancelReason, FQueued, true});
        FPieces.clear();
        FQueued = 0;
        FCancel = false;
        lock.unlock();
        FNotice();
        lock.lock();
    }
}
