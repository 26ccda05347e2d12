// The serial component: one serial port with the setting codes the terminal
// uses, over QSerialPort.
#pragma once

#include "platform/KvReadPiece.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QSerialPort;
class QTimer;
class TKvIniFile;
class TKvInputQueue;
class TKvModemSource;
class TKvNetLink;
class TKvNetConnect;
class TKvWriter;

// Raised by Open, Write and WriteStr; carries the system's reason.
class EComPort : public std::runtime_error {
public:
    explicit EComPort(const QString& msg) : std::runtime_error(msg.toStdString()), FMessage(msg) {}
    QString Message() const { return FMessage; }

private:
    QString FMessage;
};

enum TKvBaudCode {
    brCustom = 0,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum TKvFlowCode { fcHardware = 0, fcSoftware = 1, fcNone = 2, fcCustom = 3 };

// The individual flow settings behind a flow control code.
struct TComFlowSettings {
    enum TRts { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
    enum TDtr { dtrDisable, dtrEnable, dtrHandshake };
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TRts ControlRTS = rtsDisable;
    TDtr ControlDTR = dtrDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    char XonChar = 17;
    char XoffChar = 19;
    bool operator==(const TComFlowSettings&) const = default;
};

class TComPort : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultQueueSize = 2 * 1024 * 1024;

    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    QString Port() const { return FPort; }
    void SetPort(const QString& port) { FPort = port; }

    // Baud rate code 0..15; code 0 runs at the custom rate.
    int BaudRate() const { return FBaudCode; }
    void SetBaudRate(int code);
    int CustomBaudRate() const { return FCustomBaud; }
    void SetCustomBaudRate(int rate);
    // The rate in bits per second that the code stands for.
    int EffectiveBaudRate() const;
    static int BaudOfCode(int code);

    int DataBits() const { return FDataBits; } // 0 = 5 .. 3 = 8
    void SetDataBits(int code);
    int StopBits() const { return FStopBits; } // 0 = 1, 1 = 1.5, 2 = 2
    void SetStopBits(int code);
    int Parity() const { return FParity; } // 0 none, 1 odd, 2 even, 3 mark, 4 space
    void SetParity(int code);
    // Reads fcCustom when the individual settings match no preset.
    int FlowControl() const;
    void SetFlowControl(int code);
    TComFlowSettings FlowSettings() const { return FFlow; }
    void SetFlowSettings(const TComFlowSettings& f);

    // DTR and RTS as the user wants them: a line the flow control enables is
    // raised only while its wish is on. Stored with the settings. False when
    // the device refuses (the port stays open; LastError tells why).
    bool Dtr() const { return FDtrOn; }
    bool SetDtr(bool on);
    bool Rts() const { return FRtsOn; }
    bool SetRts(bool on);
    // Holds the line in the break state, or ends it.
    bool SetBreak(bool on);
    // The modem status lines of the open device; none when it is closed.
    std::unique_ptr<TKvModemSource> ModemSource() const;

    qint64 InputQueueSize() const { return FInQueue; }
    qint64 OutputQueueSize() const { return FOutQueue; }
    void SetBuffer(qint64 input, qint64 output);

    // Raises EComPort with the system's reason when the port cannot be opened.
    // A network port (rfc2217:// or tcp://) connects on a thread of its own:
    // Open returns at once with Connecting() true, and OnOpenEnded tells on
    // the owner's thread, within NetConnectTimeoutMs, how it went. Open does
    // nothing while the port is open or connecting; Close ends a connect.
    void Open();
    int NetConnectTimeoutMs = 5000;
    bool Connecting() const { return bool(FConnect); }
    // The connect Open started ended: `failure` is empty when the port opened.
    std::function<void(TComPort* sender, const QString& failure)> OnOpenEnded;
    void Close();
    bool Connected() const;
    // The reason of the last failure, for messages.
    QString LastError() const { return FLastError; }

    // Received-bytes event: fired on the thread that owns the port with the
    // number of bytes waiting.
    std::function<void(TComPort* sender, int count)> OnRxChar;
    bool EventsEnabled = true;
    // While RxHold answers true, fewer than RxGatherBytes waiting bytes are
    // held back for up to RxGatherMs before OnRxChar fires.
    //
    // Holding joins pieces that came apart into one event, but not their
    // times: the input queue notes when each piece was read, and Read hands
    // those times on (LastReadPieces). A rule that ends a row at a pause in
    // the data measures the gaps between those times, so a pause longer than
    // the hold still shows inside one event, and a pause is never taken from
    // the moments the events fire. Without the input queue (where the port
    // object reads by itself) the times are those of the reads.
    std::function<bool()> RxHold;
    // While RxPaused answers true no bytes are delivered: they wait in the
    // port's buffer (and then the system's), which holds the sender back.
    std::function<bool()> RxPaused;
    int RxGatherBytes = 64 * 1024;
    // Bytes one event hands over at most; the rest follows in the next, so
    // that a full queue never keeps the window's thread for long.
    qint64 RxEventBytes = 256 * 1024;
    int RxGatherMs = 2;

    // The other end hung up or the device went away while the port was
    // open; fired once, on the owner's thread from the event loop, after
    // every byte received before the end was delivered. The port stays
    // open until its owner closes it.
    std::function<void(TComPort* sender, const QString& reason)> OnLineEnded;
    // Something the user should hear about the port, for its log.
    std::function<void(const QString& line)> OnNote;
    // Tells OnNote what the network link has to say now; for an owner whose
    // tap takes the bytes (received bytes bring the notes otherwise).
    void TakeNotes();

    // Bytes received and not yet read.
    qint64 BytesWaiting() const;
    // Hands up to `most` of them to the received-bytes handler in one event
    // now, whatever holds them back otherwise, and gives the count handed
    // over (0 inside an event): for an owner that must show every byte read
    // before it says the port went.
    qint64 DeliverWaiting(qint64 most);
    // Waits up to `ms` for received bytes and fires the received-bytes event
    // for them at once; for waits that cannot return to the event loop.
    bool WaitForReadyRead(int ms);

    // Sees every received byte once, in order, as it comes off the line: on
    // the input queue's reader thread (else in Read). It must never wait for
    // the owner's thread. Set while the port is closed. With `consume` the
    // tap takes the bytes instead of Read: for an owner that writes what it
    // receives on the reader thread itself (Read gives nothing then).
    void SetReceiveTap(std::function<void(const char* data, qsizetype n)> tap,
                       bool consume = false);

    int Read(void* buffer, int count);
    // The bytes of the last Read in the pieces they were read from the line in.
    const std::vector<TKvReadPiece>& LastReadPieces() const { return FLastPieces; }
    int ReadStr(QString& s, int count);
    int ReadUnicodeString(QString& s, int count);
    // Both queue the bytes for a writer thread and come back at once, so that
    // a device or server that takes nothing never holds the caller up. They
    // raise EComPort when the port is closed or the queue is full; a write
    // that fails later is told through OnWriteFailed.
    int Write(const void* buffer, int count);
    int WriteStr(const QString& s);
    // How long a write may make no headway before it counts as failed.
    int WriteTimeoutMs = 5000;
    // Bytes queued and not written yet.
    qint64 QueuedBytes() const;
    // Drops what is queued; told through OnWriteFailed as cancelled.
    void CancelQueued();
    // A queued write failed (or was cancelled): why, and how many bytes did
    // not go, those queued after it included. On the owner's thread.
    std::function<void(TComPort* sender, const QString& reason, qint64 unsent, bool cancelled)>
        OnWriteFailed;

    // The basic settings in INI form under `section` of `fileName`.
    void StoreSettings(const QString& fileName, const QString& section = QString()) const;
    void LoadSettings(const QString& fileName, const QString& section = QString());
    // The same within a file being read or written (the caller updates it).
    void StoreSettings(TKvIniFile& ini, const QString& section) const;
    void LoadSettings(const TKvIniFile& ini, const QString& section);

    QSerialPort* SerialPort() const { return FSerial; }
    // The network link of an open network port, else none.
    const TKvNetLink* NetLink() const { return FNet.get(); }

signals:
    // The port was opened, or closed after being open.
    void ConnectedChanged(bool connected);
    // The bytes queued for writing changed.
    void QueuedChanged(qint64 queued);

private:
    QSerialPort* FSerial;
    QString FPort = QStringLiteral("COM1");
    int FBaudCode = br9600;
    int FCustomBaud = 9600;
    int FDataBits = 3;
    int FStopBits = 0;
    int FParity = 0;
    TComFlowSettings FFlow;
    bool FDtrOn = true;
    bool FRtsOn = true;
    qint64 FInQueue = kDefaultQueueSize;
    qint64 FOutQueue = kDefaultQueueSize;
    QString FLastError;
    bool FInEvent = false;
    bool FInWrite = false;
    bool FRxPending = false;
    QTimer* FGatherTimer;
    bool FGatherDue = false;
    bool FEndReported = false;
    // The network link of a network port while it is open.
    std::unique_ptr<TKvNetLink> FNet;
    bool FNetNoteTold = false;
    bool FApplyingAll = false;
    bool IsOpen() const;
    void OpenNetwork();
    // The connect under way, and a count that tells its answer from a late
    // one of an attempt already given up.
    std::shared_ptr<TKvNetConnect> FConnect;
    quint64 FConnectSerial = 0;
    QTimer* FConnectTimer;
    std::unique_ptr<TKvWriter> FWriter;
    std::atomic<int> FWriteTimeout{5000};
    std::atomic<bool> FWriterNoticed{false};
    void WriterNotice();
    void ConnectEnded(quint64 serial, bool timedOut);
    bool NetSetting(bool sent);
    std::vector<TKvReadPiece> FLastPieces;
    std::function<void(const char*, qsizetype)> FReceiveTap;
    bool FTapConsumes = false;
    // Where the system queues only a little, received bytes wait here.
    std::unique_ptr<TKvInputQueue> FInput;

    void ApplyAll();
    void ApplyBaud();
    void ApplyDataBits();
    void ApplyStopBits();
    void ApplyParity();
    void ApplyFlow();
    void DataArrived();
    void FirePending();
    void OpenInputQueue();
    void ReportLineEnded(const QString& reason);
};
