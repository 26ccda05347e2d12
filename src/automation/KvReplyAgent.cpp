/*
 * Matches received bytes against the reply rules on the receiving thread and hands the results to
 * the context's thread. Feed runs the matcher under the lock, takes out the due replies and
 * cut-off notices, and posts both as one queued call. That call sends each reply at once or after
 * its delay, finding the agent through a shared cell that the destructor empties.
 */
#include "automation/KvReplyAgent.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

TKvReplyAgent::TKvReplyAgent(QObject* context)
    : FContext(context), FSelf(std::make_shared<TKvReplyAgent*>(this)) {}

TKvReplyAgent::~TKvReplyAgent() {
    // Replies still waiting for their delay find no agent and are dropped.
    *FSelf = nullptr;
}

QStringList TKvReplyAgent::SetRules(const std::vector<TKvReplyRule>& rules) {
    QStringList problems;
    std::lock_guard<std::mutex> l(FLock);
    FMatcher.SetRules(rules, &problems);
    FActive = FMatcher.Active();
    return problems;
}

void TKvReplyAgent::Reset() {
    std::lock_guard<std::mutex> l(FLock);
    FMatcher.Reset();
    // Fire-once rules are on again, so an idle matcher can become active here.
    FActive = FMatcher.Active();
}

void TKvReplyAgent::Feed(const char* data, qsizetype n) {
    std::vector<TKvReplyDue> due;
    std::vector<int> off;
    {
        std::lock_guard<std::mutex> l(FLock);
        if (!FActive)
            return;
        FMatcher.Feed(data, n, FDue, &FOff);
        // This read may have used up or cut off the last rule that was on.
        FActive = FMatcher.Active();
        if (FDue.empty() && FOff.empty())
            return;
        due.swap(FDue);
        off.swap(FOff);
    }
    QObject* context = FContext.data();
    if (!context)
        return;
    // Weak: the agent may go while a reply waits.
    std::weak_ptr<TKvReplyAgent*> self = FSelf;
    // Queued even when Feed runs on the context's thread, so Send and the callbacks run without
    // FLock and may call SetRules or Reset.
    QMetaObject::invokeMethod(
        context,
        [self, context, due = std::move(due), off = std::move(off)] {
            for (const TKvReplyDue& d : due) {
                auto send = [self, d] {
                    const auto s = self.lock();
                    TKvReplyAgent* agent = s ? *s : nullptr;
                    if (!agent || !agent->Send)
                        return;
                    const QString failure = agent->Send(d.Bytes);
                    if (agent->OnReplied)
                        agent->OnReplied(d.Rule, d.Bytes, failure);
                };
                // A reply without delay overtakes an earlier one of the same read that has a
                // delay.
                if (d.DelayMs > 0)
                    QTimer::singleShot(d.DelayMs, Qt::PreciseTimer, context, send);
                else
                    send();
            }
            const auto s = self.lock();
            TKvReplyAgent* agent = s ? *s : nullptr;
            for (int rule : off)
                if (agent && agent->OnSwitchedOff)
                    agent->OnSwitchedOff(rule);
        },
        Qt::QueuedConnection);
}
