// Network ports waiting to be opened again: their servers are tried every few
// seconds off the window's thread, and the window hears of the ones that answer.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class TKvNetRetry : public QObject {
    Q_OBJECT
public:
    explicit TKvNetRetry(QObject* parent = nullptr);
    ~TKvNetRetry() override;

    // The addresses to try; the timer runs only while there are some.
    void SetWaiting(const QStringList& urls);
    QStringList Waiting() const { return FUrls; }
    bool Active() const { return FTimer.isActive(); }
    int PeriodMs = 3000;
    int ProbeTimeoutMs = 2000;
    // Runs on the window's thread for a server that answered.
    std::function<void(const QString& url)> OnReachable;

private:
    QStringList FUrls;
    // The same for the probing thread: a port opened meanwhile is not probed,
    // as a probe's connection can throw the user's out of a server.
    mutable std::mutex FMutex;
    QStringList FWanted;
    bool Wanted(const QString& url) const;
    QTimer FTimer;
    std::thread FProbe;
    std::atomic<bool> FProbing{false};
    void Try();
};
