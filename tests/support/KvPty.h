// A pseudo-terminal pair for tests: the port under test opens the slave path,
// the test plays the device on the master.
#pragma once

#include <QByteArray>
#include <QString>

class KvPty {
public:
    KvPty();
    ~KvPty();
    KvPty(const KvPty&) = delete;
    KvPty& operator=(const KvPty&) = delete;

    bool ok() const { return FMaster >= 0; }
    QString slavePath() const { return FSlavePath; }
    int masterFd() const { return FMaster; }

    // Writes everything to the master; false when the master refuses.
    bool write(const QByteArray& data);
    // Reads what the port sent until `count` bytes arrived or `timeoutMs` passed.
    QByteArray read(int count, int timeoutMs = 2000);
    // Reads whatever arrives until nothing comes for `quietMs`; to show that
    // nothing more was sent, readSent.
    QByteArray readAll(int quietMs = 200);
    // Everything the port under test has written so far, and nothing after:
    // a marker goes out through the pair's own slave behind what the port
    // wrote, and the master is read up to it. For writes that are complete
    // when they return.
    QByteArray readSent(int timeoutMs = 5000);
    void closeMaster();
    // The output speed the kernel holds for the slave, read through the master.
    unsigned slaveSpeed() const;

private:
    int FMaster = -1;
    int FSlave = -1;
    QString FSlavePath;
};
