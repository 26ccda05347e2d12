// Reply rules on a port's receive path: the matcher is fed on the thread that
// receives (one at a time), and the replies go out on the port's thread after
// their delay. The owner says how to send and hears what happened, to put it
// in the port's log in its own words.
#pragma once

#include "automation/KvReplyMatcher.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

class TKvReplyAgent {
public:
    // `context` is the object on whose thread the replies are sent and the
    // callbacks run (the port's); none run after it or the agent is gone.
    // The agent is made and destroyed on that thread.
    explicit TKvReplyAgent(QObject* context);
    ~TKvReplyAgent();
    TKvReplyAgent(const TKvReplyAgent&) = delete;
    TKvReplyAgent& operator=(const TKvReplyAgent&) = delete;

    // Set before the first Feed; on the context's thread.
    // Sends a reply; gives an empty string, or why it failed.
    std::function<QString(const QByteArray& bytes)> Send;
    // A rule's reply went out (or failed: `failure` says why).
    std::function<void(int rule, const QByteArray& bytes, const QString& failure)> OnReplied;
    // A rule fired more than 20 times in a second and is off until SetRules.
    std::function<void(int rule)> OnSwitchedOff;

    // From any thread. Gives one line per rule that cannot be used.
    QStringList SetRules(const std::vector<TKvReplyRule>& rules);
    // The received bytes, as they come; from the receiving thread.
    void Feed(const char* data, qsizetype n);
    // A new session (the port reopened): rules that fire once are armed again.
    void Reset();

private:
    QPointer<QObject> FContext;
    std::mutex FLock;
    TKvReplyMatcher FMatcher;
    bool FActive = false;
    // Alive while the agent is: a reply queued after its end is dropped.
    std::shared_ptr<TKvReplyAgent*> FSelf;
    std::vector<TKvReplyDue> FDue;
    std::vector<int> FOff;
};
