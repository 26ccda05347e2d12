// The programs' command line: read before any window or display exists, and
// the device it names opened once the window is up.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class TSplitViewForm;

class TKvCommandLine {
public:
    enum class TAction { Run, ShowHelp, ShowVersion, Fail };

    // `program` names the program in the help and version texts.
    explicit TKvCommandLine(const QString& program);

    // `args` as the program got them, its own path first.
    TAction Parse(const QStringList& args);

    QString ErrorText() const { return FError; }
    QString HelpText() const;
    QString VersionText() const;

    // Empty when not given.
    QString DataDir() const { return FDataDir; }
    QString Device() const { return FDevice; }
    // 0: the device's own stored rate.
    int BaudRate() const { return FBaudRate; }
    QString Workspace() const { return FWorkspace; }

    // Makes --data-dir the data directory of this process; call it before the
    // window is built.
    void ApplyDataDir() const;

    // Chooses the device in the window's list, sets the baud rate and presses
    // the open button, as a user would. A device that is not listed gets the
    // usual failure lines in the main log.
    void OpenDevice(TSplitViewForm& form) const;
    // Opens the ports of the workspace named, if one was.
    void OpenWorkspace(TSplitViewForm& form) const;

private:
    QString FProgram;
    QCommandLineParser FParser;
    QString FError;
    QString FDataDir;
    QString FDevice;
    int FBaudRate = 0;
    QString FWorkspace;
};
