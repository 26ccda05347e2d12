// `kelvaro run`: opens the ports, runs a Lua script against them, and ends
// with the script's status: exit(code), 0 at its end, 1 after an error (its
// "file:line: message" on standard error), 128 + the signal after SIGINT or
// SIGTERM.
#pragma once

#include "cli/KvCliSession.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QSocketNotifier;
class TKvComScriptPort;
class TKvLuaEngine;
struct TKvScriptEnd;

struct TKvCliRunJob {
    QString Script;
    QStringList Args;
    QStringList Ports; // as the user named them; the first is the default
    QString DataDir;
    TKvCliLine Line;
    QByteArray LineEnd = QByteArrayLiteral("\r\n");
    bool Show = false; // what the ports receive goes to standard output
};

class TKvCliRun : public QObject {
public:
    explicit TKvCliRun(TKvCliRunJob job);
    ~TKvCliRun() override;
    int Run();

    int OutFd = 1;
    int ErrFd = 2;

private:
    struct TPort;
    TKvCliRunJob FJob;
    std::vector<std::unique_ptr<TPort>> FPorts;
    std::unique_ptr<TKvLuaEngine> FEngine; // after the ports: it goes first
    QSocketNotifier* FSignals = nullptr;
    int FConnecting = 0;
    int FSignal = 0;
    bool FEnding = false;
    int FStatus = 0;

    void Say(const QString& line);
    void Write(int fd, const QByteArray& bytes);
    bool OpenPorts();
    void StartScript();
    void Finished(const TKvScriptEnd& end);
    void Exit(int status);
};
