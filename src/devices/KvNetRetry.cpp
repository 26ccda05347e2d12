/*
 * A timer tick starts a probing thread unless one is still running; it tries the waiting servers
 * in turn and queues the answers back to this object's thread. FUrls belongs to that thread;
 * FWanted is its copy under FMutex, which the probe reads before each server.
 */
#include "devices/KvNetRetry.h"
#include "platform/KvThread.h"

#include "net/KvNetLink.h"

#include <QMetaObject>

TKvNetRetry::TKvNetRetry(QObject* parent) : QObject(parent) {
    connect(&FTimer, &QTimer::timeout, this, [this] { Try(); });
}

TKvNetRetry::~TKvNetRetry() {
    FTimer.stop();
    if (FProbe.joinable())
        FProbe.join();
}

void TKvNetRetry::SetWaiting(const QStringList& urls) {
    FUrls = urls;
    {
        std::lock_guard<std::mutex> g(FMutex);
        FWanted = urls;
    }
    // A running timer is not restarted, so changing the list does not put off the next round.
    if (FUrls.isEmpty())
        FTimer.stop();
    else if (!FTimer.isActive())
        FTimer.start(PeriodMs);
}

void TKvNetRetry::Try() {
    // One round at a time; a slow server does not pile rounds up.
    if (FProbing.load())
        return;
    // The last round has ended but its thread is still joinable; assigning over it would end the
    // program.
    if (FProbe.joinable())
        FProbe.join();
    FProbing = true;
    const QStringList urls = FUrls;
    const int timeout = ProbeTimeoutMs;
    FProbe = std::thread([this, urls, timeout] {
        KvNameThread("kv-netprobe");
        QStringList answered;
        for (const QString& url : urls)
            if (const std::optional<TKvNetAddress> a = TKvNetAddress::Parse(url))
                if (Wanted(url) && TKvNetLink::Reachable(*a, timeout))
                    answered << url;
        // The window's thread hears of them; this object outlives the thread.
        QMetaObject::invokeMethod(
            this,
            [this, answered] {
                // The list may have changed while the call was queued.
                for (const QString& url : answered)
                    if (FUrls.contains(url) && OnReachable)
                        OnReachable(url);
            },
            Qt::QueuedConnection);
        FProbing = false;
    });
}

bool TKvNetRetry::Wanted(const QString& url) const {
    std::lock_guard<std::mutex> g(FMutex);
    return FWanted.contains(url);
}
