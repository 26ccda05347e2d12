// Runs one Lua 5.4 script on a thread of its own, against the ports it is
// given. The script has the standard library without the calls that start
// programs or load native code (os.execute, io.popen, package.loadlib, C
// module searchers); os.exit is the engine's exit. Stop ends any script
// within a few milliseconds, a busy loop too. The API is described in the
// README ("Scripts and reply rules").
#pragma once

#include "automation/KvScriptPort.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the engine and its ports' taps share: one lock, one wake-up, and the
// stop flag that every wait of the script looks at.
struct TKvScriptSync {
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<bool> Stop{false};
};

// The received bytes of one port that the script has not read yet. Bounded:
// past kMaxBytes the oldest go, and the next read says how many.
class TKvScriptTap {
public:
    static constexpr qsizetype kMaxBytes = 16 * 1024 * 1024;
    explicit TKvScriptTap(std::shared_ptr<TKvScriptSync> sync) : Sync(std::move(sync)) {}
    void Add(const char* data, qsizetype n);

    // Under Sync->Lock.
    const std::shared_ptr<TKvScriptSync> Sync;
    QByteArray Data;
    qsizetype Head = 0;       // Data before Head is read
    std::int64_t Base = 0;    // stream position of Data[0]
    std::int64_t Dropped = 0; // bytes dropped and not told yet
    qsizetype Unread() const { return Data.size() - Head; }
    void Consume(qsizetype n);
};

struct TKvScriptEnd {
    int Status = 0;       // exit(code), 0 at the script's end, 1 after an error
    QString Error;        // "file:line: message" after an error
    bool Stopped = false; // Stop ended it
};

class TKvLuaEngine {
public:
    TKvLuaEngine();
    // Stops the script and waits for its thread.
    ~TKvLuaEngine();
    TKvLuaEngine(const TKvLuaEngine&) = delete;
    TKvLuaEngine& operator=(const TKvLuaEngine&) = delete;

    // Before Start: the ports the script may use, the first one its default.
    // They must outlive the engine.
    void SetPorts(std::vector<TKvScriptPort*> ports);
    // log(text), on the script's thread.
    std::function<void(const QString& text)> OnLog;
    // The script ended; on the script's thread, the last thing it does.
    std::function<void(const TKvScriptEnd& end)> OnFinished;

    // What a script may allocate; past it, allocations fail with "not enough memory".
    size_t MemoryLimit = size_t(1) << 30;
    // print(...) goes to OnLog as log(...) does (where there is no standard output to see).
    bool PrintToLog = false;

    // Starts `file` with `args` (the script's `arg` and `...`); false while one runs.
    bool Start(const QString& file, const QStringList& args);
    // From any thread; returns at once.
    void Stop();
    // Waits up to `ms` (-1: without a bound) for the script's thread to end.
    bool Wait(int ms);
    bool Running() const { return FRunning.load(); }
    TKvScriptEnd End() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> d;
    std::thread FThread;
    std::atomic<bool> FRunning{false};
    mutable std::mutex FEndLock;
    std::condition_variable FEnded;
    bool FThreadDone = true;
    TKvScriptEnd FEnd;
    void Run(QString file, QStringList args);
};
