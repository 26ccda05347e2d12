/*
 * Sorts posted work into a light and a heavy lane by how much thread time its owner used lately,
 * and runs it in short turns on the application's thread. Post files an item and, when no turn is
 * due, asks for one; Dispatch runs items with the lock released and charges each owner for the
 * time afterwards. FScheduled stays set from that first Post until Dispatch finds both lanes
 * empty, so there is one chain of turns at a time.
 */
#include "platform/KvTurnShare.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>

// Never deleted, so a port destroyed late in the program can still call Forget.
TKvTurnShare& TKvTurnShare::Instance() {
    static TKvTurnShare* share = new TKvTurnShare;
    return *share;
}

TKvTurnShare::TKvTurnShare() : FNextTurn(new QTimer(this)) {
    // The next turn comes after what the loop has waiting: events, input,
    // timers and paints. (Posted events and zero timers would run again
    // before some of those.)
    FClock.start();
    FNextTurn->setSingleShot(true);
    FNextTurn->setTimerType(Qt::PreciseTimer);
    FNextTurn->setInterval(1);
    connect(FNextTurn, &QTimer::timeout, this, [this] { Dispatch(); });
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

void TKvTurnShare::Post(const QObject* owner, std::function<void()> work) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> g(FLock);
        TLoad& load = FLoads[owner];
        // An owner with items in the heavy lane stays there even when it looks light again;
        // otherwise its new item would overtake its older ones.
        if (load.Heavy == 0 && IsLightLocked(load, FClock.elapsed())) {
            FLight.push_back({owner, std::move(work)});
        } else {
            ++load.Heavy;
            FHeavy.push_back({owner, std::move(work)});
        }
        schedule = !std::exchange(FScheduled, true);
    }
    if (schedule)
        QMetaObject::invokeMethod(
            this, [this] { Dispatch(); }, Qt::QueuedConnection);
}

bool TKvTurnShare::IsLightLocked(TLoad& load, qint64 nowMs) const {
    // The time used halves every window: a flooding owner never looks light
    // for a moment just because a window began.
    const qint64 halvings = (nowMs - load.StampMs) / WindowMs;
    if (halvings > 0) {
        // With 100 ms windows, 250 ms since the stamp make two halvings: 8 ms used become 2 ms,
        // and the stamp moves on by 200 ms.
        load.UsedNs = halvings >= 62 ? 0 : load.UsedNs >> halvings;
        load.StampMs += halvings * WindowMs;
    }
    return load.UsedNs < LightNs;
}

void TKvTurnShare::Forget(const QObject* owner) {
    std::lock_guard<std::mutex> g(FLock);
    const auto theirs = [owner](const TItem& i) { return i.Owner == owner; };
    FLight.erase(std::remove_if(FLight.begin(), FLight.end(), theirs), FLight.end());
    FHeavy.erase(std::remove_if(FHeavy.begin(), FHeavy.end(), theirs), FHeavy.end());
    FLoads.erase(owner);
}

void TKvTurnShare::Dispatch() {
    QElapsedTimer spent;
    spent.start();
    const QObject* last = nullptr;
    qint64 lastNs = 0;
    for (;;) {
        TItem item;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (last) {
                // The owner may have gone (Forget) while its work ran.
                if (auto it = FLoads.find(last); it != FLoads.end())
                    it->second.UsedNs += lastNs;
                last = nullptr;
            }
            if (FLight.empty() && FHeavy.empty()) {
                FScheduled = false;
                return;
            }
            // Checked between items only, so one long item can overrun the budget.
            if (spent.elapsed() >= BudgetMs)
                break;
            std::deque<TItem>& lane = FLight.empty() ? FHeavy : FLight;
            item = std::move(lane.front());
            lane.pop_front();
            if (&lane == &FHeavy)
                if (auto it = FLoads.find(item.Owner); it != FLoads.end())
                    --it->second.Heavy;
        }
        QElapsedTimer took;
        took.start();
        item.Work();
        last = item.Owner;
        lastNs = took.nsecsElapsed();
    }
    FNextTurn->start();
}
