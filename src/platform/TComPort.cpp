/*
 * Puts a local serial device and a network link behind one port object, with FNet deciding which
 * of the two a call goes to. Settings are kept as codes and sent to the line by the Apply methods,
 * at once when it is open and otherwise by ApplyAll when it opens. Received bytes cause a turn in
 * TKvTurnShare, which runs DataArrived; that announces a count through OnRxChar, and the handler
 * fetches the bytes with Read. Write hands a local line what it takes at once and leaves the rest
 * to a TKvWriter thread, whose results return through WriterNotice. Close ends the writer and the
 * reader before the line they use.
 */
#include "platform/TComPort.h"

#include "formats/KvCodePage.h"
#include "formats/KvIni.h"
#include "net/KvNetLink.h"
#include "platform/KvInputQueue.h"
#include "platform/KvModemLines.h"
#include "platform/KvTurnShare.h"
#include "platform/KvWriter.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMetaObject>
#include <QSerialPort>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {
// The index is the baud code, and kBaudTexts must keep the same order: code 7 is 9600 in both.
// Slot 0 stands for the custom rate and holds no rate itself.
constexpr std::array<int, 16> kBauds = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                        14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
const char* const kBaudTexts[16] = {"Custom", "110",    "300",    "600",   "1200",  "2400",
                                    "4800",   "9600",   "14400",  "19200", "38400", "56000",
                                    "57600",  "115200", "128000", "256000"};
const char* const kStopTexts[3] = {"1", "1.5", "2"};
const char* const kDataTexts[4] = {"5", "6", "7", "8"};
const char* const kParityTexts[5] = {"None", "Odd", "Even", "Mark", "Space"};
// The position is the flow code: StoreSettings indexes with FlowControl(), and LoadSettings takes
// the index found as a code.
const char* const kFlowTexts[4] = {"Hardware", "Software", "None", "Custom"};

// Gives the position of the text, which callers use as the setting's code. Case does not matter,
// and a text not in the table gives the fallback.
template <size_t N>
int IndexOfText(const char* const (&texts)[N], const QString& value, int fallback) {
    for (size_t k = 0; k < N; ++k)
        if (value.compare(QLatin1String(texts[k]), Qt::CaseInsensitive) == 0)
            return int(k);
    return fallback;
}

// Any code but hardware and software gives the settings without flow control, with RTS and DTR
// both switched on.
TComFlowSettings Preset(int code) {
    TComFlowSettings f;
    switch (code) {
    case fcHardware:
        f.OutCTSFlow = true;
        f.ControlRTS = TComFlowSettings::rtsHandshake;
        f.ControlDTR = TComFlowSettings::dtrEnable;
        break;
    case fcSoftware:
        f.XonXoffIn = f.XonXoffOut = true;
        f.ControlRTS = TComFlowSettings::rtsEnable;
        f.ControlDTR = TComFlowSettings::dtrEnable;
        break;
    default:
        f.ControlRTS = TComFlowSettings::rtsEnable;
        f.ControlDTR = TComFlowSettings::dtrEnable;
        break;
    }
    return f;
}
// Writes to a local line's descriptor until all went, the line took nothing
// for `timeoutMs` or `cancel` was set.
bool WriteLine(int fd, const char* data, size_t n, int timeoutMs, const std::atomic<bool>& cancel,
               QString* reason, size_t* unsent) {
    size_t done = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (done < n) {
#ifdef Q_OS_UNIX
        const ssize_t k = ::write(fd, data + done, n - done);
        if (k > 0) {
            done += size_t(k);
            // Progress restarts the wait, so the timeout bounds a standstill and not the whole
            // write: a slow line that keeps taking bytes may need far longer.
            deadline.setRemainingTime(timeoutMs);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (cancel.load()) {
                *reason = QStringLiteral("Cancelled");
                break;
            }
            if (deadline.hasExpired()) {
                *reason = QStringLiteral("Write timed out");
                break;
            }
            // Waits in slices of 100 ms at most, so that a cancel is noticed soon though nothing
            // wakes the poll for it. The lower bound of 1 ms keeps the loop from spinning when the
            // deadline is about to pass.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
            continue;
        }
        *reason = QString::fromLocal8Bit(std::strerror(k < 0 ? errno : EIO));
#else
        (void)fd;
        (void)data;
        (void)timeoutMs;
        (void)cancel;
        *reason = QStringLiteral("Not supported");
#endif
        // A real error ends the loop, and so does a write that took 0 bytes, which is told as an
        // I/O error. If 600 of 1000 bytes had gone by then, 400 are told as unsent.
        break;
    }
    *unsent = n - done;
    return done == n;
}

// The modem lines a network server tells, for the line-control indicators.
class TNetModemSource : public TKvModemSource {
public:
    explicit TNetModemSource(const TKvNetLink* link) : FLink(link) {}
    std::optional<TKvModemState> Read(QString*) override {
        // Nothing is known until the server has sent a state; the reason is then left as the
        // caller passed it.
        const std::optional<uint8_t> ms = FLink->ModemState();
        if (!ms)
            return std::nullopt;
        TKvModemState s;
        s.Cts = *ms & KvTelnet::MS_CTS;
        s.Dsr = *ms & KvTelnet::MS_DSR;
        s.Dcd = *ms & KvTelnet::MS_DCD;
        s.Ri = *ms & KvTelnet::MS_RI;
        return s;
    }
    // The server tells the state once it has agreed to the option.
    bool KeepWatching() const override { return true; }

private:
    // Borrowed from the port, which deletes it in Close; a source must no longer be read after
    // that.
    const TKvNetLink* FLink;
};
} // namespace

TComPort::TComPort(QObject* parent)
    : QObject(parent), FSerial(new QSerialPort(this)), FGatherTimer(new QTimer(this)),
      FConnectTimer(new QTimer(this)) {
    FFlow = Preset(fcNone);
    connect(FSerial, &QSerialPort::readyRead, this, &TComPort::DataArrived);
    // Where the serial port reads by itself, a vanished device shows as a
    // resource error.
    connect(FSerial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError && IsOpen() && !FInput)
            ReportLineEnded(FSerial->errorString());
    });
    // The bound holds even where resolving the name takes long.
    FConnectTimer->setSingleShot(true);
    connect(FConnectTimer, &QTimer::timeout, this, [this] { ConnectEnded(FConnectSerial, true); });
    FGatherTimer->setSingleShot(true);
    FGatherTimer->setTimerType(Qt::PreciseTimer);
    connect(FGatherTimer, &QTimer::timeout, this, [this] {
        // Set only while this call runs, so that DataArrived hands over what has gathered instead
        // of holding it once more.
        FGatherDue = true;
        if (IsOpen())
            DataArrived();
        FGatherDue = false;
    });
#ifdef Q_OS_UNIX
    // The notice comes from the reader thread; the event fires on ours, in
    // its turn among the other ports'.
    FInput = std::make_unique<TKvInputQueue>([this] {
        TKvTurnShare::Instance().Post(this, [this] {
            if (IsOpen())
                DataArrived();
        });
    });
#endif
}

TComPort::~TComPort() {
    Close();
    // Comes after Close, so that work posted up to then is dropped too; each such item holds a
    // pointer to this port.
    TKvTurnShare::Instance().Forget(this);
}

bool TComPort::IsOpen() const {
    return FNet ? FNet->Connected() : FSerial->isOpen();
}

// Passes on the result of a link's setter and adds the note for raw TCP. FNet must be set.
// ConnectEnded clears FNetNoteTold for each new connection, and FApplyingAll keeps the settings
// sent on opening from causing the note.
bool TComPort::NetSetting(bool sent) {
    // A raw TCP link has no settings: said once an open, when the user asks.
    if (!sent && !FNet->Address().Telnet && !FApplyingAll && !FNetNoteTold) {
        FNetNoteTold = true;
        FLastError = QStringLiteral("settings and line control are not available on tcp://");
        if (OnNote)
            OnNote(QStringLiteral("Settings and line control are not available on a raw TCP "
                                  "port (tcp://); use rfc2217:// for them."));
    }
    return sent;
}

// Gives 0 for code 0 and for codes outside the table, so a caller can tell that there is no fixed
// rate.
int TComPort::BaudOfCode(int code) {
    return code >= 1 && code <= 15 ? kBauds[size_t(code)] : 0;
}

// A code outside the table counts as custom, which also keeps the index in range: 13 gives 115200,
// 20 gives FCustomBaud.
int TComPort::EffectiveBaudRate() const {
    return FBaudCode == brCustom || FBaudCode > 15 || FBaudCode < 0 ? FCustomBaud
                                                                    : kBauds[size_t(FBaudCode)];
}

// Like the other setters, keeps the value even when the port is closed; the apply step then does
// nothing, and the value goes out with ApplyAll at the next opening.
void TComPort::SetBaudRate(int code) {
    FBaudCode = code;
    ApplyBaud();
}

void TComPort::SetCustomBaudRate(int rate) {
    FCustomBaud = rate;
    ApplyBaud();
}

// Takes a code and not the number of bits: 0 to 3 mean 5 to 8. Another value is kept but not sent
// to the line.
void TComPort::SetDataBits(int code) {
    FDataBits = code;
    ApplyDataBits();
}

void TComPort::SetStopBits(int code) {
    FStopBits = code;
    ApplyStopBits();
}

void TComPort::SetParity(int code) {
    FParity = code;
    ApplyParity();
}

// The code is not stored but found by comparing FFlow with the presets. DTR is left out, and of
// RTS only handshake or not counts, so settings without flow control still read as fcNone when RTS
// is in toggle mode. A mixture such as CTS with XON/XOFF reads as fcCustom.
int TComPort::FlowControl() const {
    for (int code : {fcHardware, fcSoftware, fcNone}) {
        TComFlowSettings p = Preset(code);
        if (p.OutCTSFlow == FFlow.OutCTSFlow && p.OutDSRFlow == FFlow.OutDSRFlow &&
            (p.ControlRTS == TComFlowSettings::rtsHandshake) ==
                (FFlow.ControlRTS == TComFlowSettings::rtsHandshake) &&
            p.XonXoffIn == FFlow.XonXoffIn && p.XonXoffOut == FFlow.XonXoffOut)
            return code;
    }
    return fcCustom;
}

// fcCustom has no preset, so it and unknown codes change nothing; custom settings come in through
// SetFlowSettings.
void TComPort::SetFlowControl(int code) {
    if (code == fcHardware || code == fcSoftware || code == fcNone) {
        FFlow = Preset(code);
        ApplyFlow();
    }
}

void TComPort::SetFlowSettings(const TComFlowSettings& f) {
    FFlow = f;
    ApplyFlow();
}

void TComPort::SetBuffer(qint64 input, qint64 output) {
    // Bounds more than the buffers: one receive event announces at most this many bytes.
    FInQueue = input;
    FOutQueue = output;
    if (IsOpen())
        FSerial->setReadBufferSize(FInQueue);
    if (FInput)
        FInput->SetCapacity(FInQueue);
}

bool TComPort::Connected() const {
    return IsOpen();
}

// A setting the device refuses (a pseudo-terminal takes no data bits but 8)
// is kept as asked and never closes the port.
void TComPort::ApplyBaud() {
    // Asked before IsOpen, so that a network port whose link is down does not fall through to the
    // serial object.
    if (FNet) {
        if (IsOpen())
            NetSetting(FNet->SetBaud(EffectiveBaudRate()));
        return;
    }
    if (IsOpen() && !FSerial->setBaudRate(EffectiveBaudRate()))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyDataBits() {
    static const QSerialPort::DataBits bits[4] = {QSerialPort::Data5, QSerialPort::Data6,
                                                  QSerialPort::Data7, QSerialPort::Data8};
    if (FNet) {
        // The link takes the number of bits itself: code 3 is sent as 8.
        if (IsOpen() && FDataBits >= 0 && FDataBits < 4)
            NetSetting(FNet->SetDataSize(5 + FDataBits));
        return;
    }
    if (IsOpen() && FDataBits >= 0 && FDataBits < 4 && !FSerial->setDataBits(bits[FDataBits]))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyStopBits() {
    static const QSerialPort::StopBits stops[3] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    if (FNet) {
        if (IsOpen())
            NetSetting(FNet->SetStopBits(FStopBits));
        return;
    }
    if (IsOpen() && FStopBits >= 0 && FStopBits < 3 && !FSerial->setStopBits(stops[FStopBits]))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyParity() {
    static const QSerialPort::Parity parities[5] = {
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    if (FNet) {
        if (IsOpen())
            NetSetting(FNet->SetParity(FParity));
        return;
    }
    if (IsOpen() && FParity >= 0 && FParity < 5 && !FSerial->setParity(parities[FParity]))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyFlow() {
    if (!IsOpen())
        return;
    if (FNet) {
        // The link gets a single code, so detailed settings that match no preset go out as
        // fcCustom. RTS and DTR follow as last asked for, whatever modes FFlow gives them.
        NetSetting(FNet->SetFlow(FlowControl()));
        NetSetting(FNet->SetRts(FRtsOn));
        NetSetting(FNet->SetDtr(FDtrOn));
        return;
    }
    // QSerialPort knows one mode for both directions, so either half of RTS/CTS selects hardware
    // control, and that wins over XON/XOFF: OutCTSFlow together with XonXoffIn gives
    // HardwareControl.
    QSerialPort::FlowControl fc = QSerialPort::NoFlowControl;
    if (FFlow.ControlRTS == TComFlowSettings::rtsHandshake || FFlow.OutCTSFlow)
        fc = QSerialPort::HardwareControl;
    else if (FFlow.XonXoffIn || FFlow.XonXoffOut)
        fc = QSerialPort::SoftwareControl;
    if (!FSerial->setFlowControl(fc))
        FLastError = FSerial->errorString();
    // Under hardware control the driver moves RTS, and QSerialPort refuses to set it by hand.
    // Otherwise the line goes on only when both the mode and the last SetRts say so; DTR below
    // follows the same rule.
    if (fc != QSerialPort::HardwareControl && FFlow.ControlRTS != TComFlowSettings::rtsToggle)
        FSerial->setRequestToSend(FFlow.ControlRTS == TComFlowSettings::rtsEnable && FRtsOn);
    if (FFlow.ControlDTR != TComFlowSettings::dtrHandshake)
        FSerial->setDataTerminalReady(FFlow.ControlDTR == TComFlowSettings::dtrEnable && FDtrOn);
    // Line-control refusals on a pseudo-terminal are not failures of the port.
    FSerial->clearError();
}

// The wish is remembered, so on a closed port this succeeds and ApplyFlow carries it out later. In
// a mode other than dtrEnable or handshake the line is switched off even when `on` is true, and
// that still counts as success.
bool TComPort::SetDtr(bool on) {
    FDtrOn = on;
    if (FNet)
        return !IsOpen() || NetSetting(FNet->SetDtr(on));
    if (!IsOpen() || FFlow.ControlDTR == TComFlowSettings::dtrHandshake)
        return true;
    const bool ok =
        FSerial->setDataTerminalReady(FFlow.ControlDTR == TComFlowSettings::dtrEnable && on);
    if (!ok)
        FLastError = FSerial->errorString();
    FSerial->clearError();
    return ok;
}

bool TComPort::SetRts(bool on) {
    FRtsOn = on;
    if (FNet)
        return !IsOpen() || NetSetting(FNet->SetRts(on));
    // Asks the serial object and not FFlow.ControlRTS alone, because ApplyFlow also turns hardware
    // control on for OutCTSFlow.
    if (!IsOpen() || FSerial->flowControl() == QSerialPort::HardwareControl ||
        FFlow.ControlRTS == TComFlowSettings::rtsToggle)
        return true;
    const bool ok =
        FSerial->setRequestToSend(FFlow.ControlRTS == TComFlowSettings::rtsEnable && on);
    if (!ok)
        FLastError = FSerial->errorString();
    FSerial->clearError();
    return ok;
}

// Unlike DTR and RTS, a break is not remembered: a closed port answers false, and a later opening
// does not bring it back.
bool TComPort::SetBreak(bool on) {
    if (!IsOpen())
        return false;
    if (FNet)
        return NetSetting(FNet->SetBreak(on));
    const bool ok = FSerial->setBreakEnabled(on);
    if (!ok)
        FLastError = FSerial->errorString();
    FSerial->clearError();
    return ok;
}

// Null when the port is closed or the link is raw TCP. The source only borrows the descriptor or
// the link, so its user must let go of it when ConnectedChanged(false) comes.
std::unique_ptr<TKvModemSource> TComPort::ModemSource() const {
    if (!IsOpen())
        return nullptr;
    if (FNet)
        return FNet->Address().Telnet ? std::make_unique<TNetModemSource>(FNet.get()) : nullptr;
    return std::make_unique<TKvTtyModemSource>(int(FSerial->handle()));
}

void TComPort::ApplyAll() {
    FApplyingAll = true;
    ApplyBaud();
    ApplyDataBits();
    ApplyStopBits();
    ApplyParity();
    ApplyFlow();
    FApplyingAll = false;
    // A setting the device refused stays in FLastError, but the serial object starts without an
    // error.
    FSerial->clearError();
}

// A local device is open on return, or EComPort is thrown. A network port only begins to connect
// here, and the outcome comes later through OnOpenEnded. A port already open or connecting is left
// as it is.
void TComPort::Open() {
    if (IsOpen() || Connecting())
        return;
    if (KvIsNetworkPort(FPort)) {
        OpenNetwork();
        return;
    }
    FSerial->setPortName(FPort);
    FSerial->setReadBufferSize(FInQueue);
    // With an input queue the port object only writes; the queue reads.
    if (!FSerial->open(FInput ? QIODevice::WriteOnly : QIODevice::ReadWrite)) {
        FLastError = FSerial->errorString();
        FSerial->clearError();
        throw EComPort(FLastError);
    }
    // The settings go in before the reader starts, so that the queue does not begin reading at the
    // device's former rate. ConnectedChanged comes last: OpenInputQueue may still close the port
    // and throw, and listeners then hear of no connection.
    ApplyAll();
    FEndReported = false;
    if (FInput)
        OpenInputQueue();
    emit ConnectedChanged(true);
}

void TComPort::OpenNetwork() {
    const std::optional<TKvNetAddress> address = TKvNetAddress::Parse(FPort);
    if (!address) {
        FLastError = QStringLiteral("Not a network port: ") + FPort;
        throw EComPort(FLastError);
    }
    if (!FInput) {
        FLastError = QStringLiteral("Network ports are not supported on this system");
        throw EComPort(FLastError);
    }
    // Tells attempts apart. If attempt 4 is closed and attempt 5 starts, a queued end of 4 is
    // still delivered, and ConnectEnded ignores it because the numbers differ.
    const quint64 serial = ++FConnectSerial;
    // Runs on the connecting thread, never after Close cancelled it.
    FConnect = TKvNetConnect::Start(*address, NetConnectTimeoutMs, [this, serial] {
        QMetaObject::invokeMethod(
            this, [this, serial] { ConnectEnded(serial, false); }, Qt::QueuedConnection);
    });
    // Half a second longer than the attempt's own limit, so that the attempt can normally give its
    // own reason first.
    FConnectTimer->start(NetConnectTimeoutMs + 500);
}

void TComPort::ConnectEnded(quint64 serial, bool timedOut) {
    // Both the attempt and the timer may call this. The first takes FConnect away below, so the
    // second finds it empty and returns; the same holds after Close.
    if (serial != FConnectSerial || !FConnect)
        return;
    FConnectTimer->stop();
    std::shared_ptr<TKvNetConnect> job = std::move(FConnect);
    QString reason = QStringLiteral("Connection timed out");
    int fd = -1;
    if (timedOut)
        job->Cancel();
    else
        fd = job->Take(&reason);
    const std::optional<TKvNetAddress> address = TKvNetAddress::Parse(FPort);
    // The port was named again meanwhile: its connection is not wanted.
    if (!address && fd >= 0) {
        ::close(fd);
        fd = -1;
        reason = QStringLiteral("Not a network port: ") + FPort;
    }
    auto link = std::make_unique<TKvNetLink>(address.value_or(TKvNetAddress()));
    bool ok = fd >= 0 && link->Adopt(fd, &reason);
#ifdef Q_OS_UNIX
    if (ok) {
        // The reader takes a descriptor of its own, as it does for a local line.
        const int rfd = ::fcntl(link->Fd(), F_DUPFD_CLOEXEC, 0);
        // Stays valid when the link moves into FNet below, since only the owning pointer changes
        // hands and not the object. The reader keeps using it, so the link has to outlive the
        // reader.
        TKvNetLink* raw = link.get();
        if (rfd < 0)
            reason = QString::fromLocal8Bit(std::strerror(errno));
        ok = rfd >= 0 && FInput->Start(
                             rfd, FInQueue, &reason,
                             [raw](char* data, size_t n) { return raw->Filter(data, n); }, true);
    }
#endif
    // The link is dropped here without having become FNet, so the port stays closed. OnOpenEnded
    // gets the reason, while an empty text means success.
    if (!ok) {
        FLastError = reason;
        if (OnOpenEnded)
            OnOpenEnded(this, reason);
        return;
    }
    // The reader already runs, but its notices are handled on this thread and so cannot come
    // between these lines. ApplyAll needs FNet in place, as it sends nothing to a port that is not
    // open.
    FNet = std::move(link);
    FNetNoteTold = false;
    FEndReported = false;
    ApplyAll();
    emit ConnectedChanged(true);
    if (OnOpenEnded)
        OnOpenEnded(this, QString());
}

void TComPort::ReportLineEnded(const QString& reason) {
    if (FEndReported)
        return;
    // The same end can be found again by each later DataArrived; only the first is passed on until
    // the next opening clears the mark.
    FEndReported = true;
    // Not from inside the receive event or a wait for bytes: the owner
    // closes the port in answer, which its callers up the stack must not see.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (IsOpen() && OnLineEnded)
                OnLineEnded(this, reason);
        },
        Qt::QueuedConnection);
}

void TComPort::OpenInputQueue() {
#ifdef Q_OS_UNIX
    // The same device opened again for reading; the exclusive mark the port
    // object set would refuse that, so it is lifted for the moment.
    QString path = FPort;
    // A bare name is looked up under /dev, so ttyUSB0 becomes /dev/ttyUSB0; absolute paths and
    // those starting with ./ or ../ are used as given.
    if (!path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("./")) &&
        !path.startsWith(QLatin1String("../")))
        path = QStringLiteral("/dev/") + path;
    const int wfd = int(FSerial->handle());
    ::ioctl(wfd, TIOCNXCL);
    // O_NOCTTY keeps the device from becoming the program's controlling terminal, O_NONBLOCK keeps
    // the open from waiting for a carrier, and O_CLOEXEC keeps the descriptor from programs
    // started later.
    const int rfd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, because the ioctl that restores the exclusive mark may overwrite errno.
    const int err = errno;
    ::ioctl(wfd, TIOCEXCL);
    QString reason;
    if (rfd < 0)
        reason = QString::fromLocal8Bit(std::strerror(err));
    if (rfd < 0 || !FInput->Start(rfd, FInQueue, &reason)) {
        // The writing side is open already; closing it keeps the port from staying open without a
        // reader.
        FSerial->close();
        FSerial->clearError();
        FLastError = reason;
        throw EComPort(FLastError);
    }
#endif
}

qint64 TComPort::BytesWaiting() const {
    if (FInput)
        return FInput->Size();
    return IsOpen() ? FSerial->bytesAvailable() : 0;
}

// Fires one receive event at once, without the pause and gathering checks of DataArrived. The
// result is the count announced, not what the handler read, and no event is posted for the rest:
// with 10000 bytes waiting and `most` 4096, at most 4096 are announced and the caller must ask
// again.
qint64 TComPort::DeliverWaiting(qint64 most) {
    if (FInEvent || FInWrite || !OnRxChar || !IsOpen())
        return 0;
    const qint64 waiting = std::min(BytesWaiting(), most);
    if (waiting <= 0)
        return 0;
    const int count = int(std::min<qint64>({waiting, FInQueue, RxEventBytes}));
    FInEvent = true;
    OnRxChar(this, count);
    FInEvent = false;
    return count;
}

bool TComPort::WaitForReadyRead(int ms) {
    if (!IsOpen())
        return false;
    if (!FInput)
        return FSerial->waitForReadyRead(ms);
    if (!FInput->WaitForData(ms))
        return false;
    // Someone is waiting for these bytes, so they are not held for gathering. A paused receiver
    // still leaves them in the queue, and the result is true all the same.
    FGatherDue = true;
    DataArrived();
    FGatherDue = false;
    return true;
}

void TComPort::Close() {
    // The writer goes first: it uses the line.
    if (FWriter) {
        // What still waits to be sent is dropped without a call of OnWriteFailed. A WriterNotice
        // already on its way finds no writer and returns.
        FWriter->Stop();
        FWriter.reset();
        emit QueuedChanged(0);
    }
    if (FConnect) {
        FConnect->Cancel();
        FConnect.reset();
        FConnectTimer->stop();
    }
    // Told before the device goes, so that whatever reads its lines stops first.
    if (IsOpen())
        emit ConnectedChanged(false);
    if (FInput)
        FInput->Stop();
    // Goes only after the writer and the reader were stopped, since both hold a plain pointer to
    // it. From here on IsOpen asks the serial object.
    FNet.reset();
    if (IsOpen())
        FSerial->close();
    FSerial->clearError();
    // A turn posted earlier may still come, and it checks IsOpen for itself; clearing the mark
    // lets the next opening post its own.
    FRxPending = false;
    FGatherTimer->stop();
}

void TComPort::DataArrived() {
    // Events of one port never overlap, and none fires inside a write.
    if (FInEvent || FInWrite) {
        // The arrival is not lost: a later turn looks again, once the event under way has
        // returned.
        FirePending();
        return;
    }
    // Arrivals from here on bring a new notice, unless the timer below
    // is sure to come back for them.
    if (FInput)
        FInput->NoticeTaken();
    TakeNotes();
    qint64 waiting = BytesWaiting();
    // The end is told only when the queue is empty, so that the last bytes before it are still
    // delivered.
    if (waiting <= 0 && FInput && FInput->Ended()) {
        ReportLineEnded(FInput->EndReason());
        return;
    }
    if (waiting <= 0 || !OnRxChar || !EventsEnabled)
        return;
    // While the receiver is full the bytes stay with the line; it is asked
    // again shortly.
    if (RxPaused && RxPaused()) {
        // The timer will ask again, so the reader need not send notices until then.
        if (!FGatherTimer->isActive())
            FGatherTimer->start(1);
        if (FInput)
            FInput->HoldNotices();
        return;
    }
    // Small arrivals wait a moment for the ones behind them, so that a
    // flood is handled in large pieces; the wait ends with the timer.
    if (!FGatherDue && waiting < RxGatherBytes && RxHold && RxHold()) {
        // A running timer is not started anew; otherwise a steady trickle of small arrivals would
        // push its end out again and again.
        if (!FGatherTimer->isActive())
            FGatherTimer->start(RxGatherMs);
        if (FInput)
            FInput->HoldNotices();
        return;
    }
    FGatherTimer->stop();
    // The smallest of the three counts: with 100000 bytes waiting, a queue of 65536 and events of
    // 16384, the handler is told 16384, and the rest gets a turn of its own.
    int count = int(std::min<qint64>({waiting, FInQueue, RxEventBytes}));
    FInEvent = true;
    OnRxChar(this, count);
    FInEvent = false;
    // The handler may have closed the port.
    if (!IsOpen())
        return;
    // Posted and not looped, so that other ports, input and painting get their turns between two
    // pieces of a flood. Bytes the handler left unread are announced again the same way.
    if (BytesWaiting() > 0)
        FirePending();
    else if (FInput && FInput->Ended())
        ReportLineEnded(FInput->EndReason());
}

void TComPort::TakeNotes() {
    if (FNet && OnNote)
        if (const QString note = FNet->TakeNote(); !note.isEmpty())
            OnNote(note);
}

void TComPort::FirePending() {
    if (FRxPending)
        return;
    FRxPending = true;
    TKvTurnShare::Instance().Post(this, [this] {
        // Cleared before the call, so that DataArrived can post the next turn when bytes remain.
        FRxPending = false;
        if (IsOpen())
            DataArrived();
    });
}

void TComPort::SetReceiveTap(std::function<void(const char*, qsizetype)> tap, bool consume) {
    FReceiveTap = tap;
    // Needs a tap as well, so that removing the tap while `consume` is true does not make Read
    // throw bytes away.
    FTapConsumes = consume && tap;
    if (FInput) {
        if (tap)
            FInput->SetTap([tap](const char* data, size_t n) { tap(data, qsizetype(n)); }, consume);
        else
            FInput->SetTap({});
    }
}

int TComPort::Read(void* buffer, int count) {
    // Describes the latest Read only, so the piece times must be fetched before the next one; a
    // call that reads nothing leaves it empty.
    FLastPieces.clear();
    if (count <= 0 || !IsOpen())
        return 0;
    if (FInput)
        return int(FInput->Read(static_cast<char*>(buffer), count, &FLastPieces));
    qint64 n = FSerial->read(static_cast<char*>(buffer), count);
    if (n > 0) {
        // Without an input queue the time is that of this read, not of the bytes' arrival.
        const int64_t now = KvNowUs();
        FLastPieces.push_back({n, now, now});
        if (FReceiveTap)
            FReceiveTap(static_cast<const char*>(buffer), qsizetype(n));
        // The tap has had the bytes, so the caller is told that nothing came, although they are
        // gone from the line.
        if (FTapConsumes) {
            FLastPieces.clear();
            return 0;
        }
    }
    return n < 0 ? 0 : int(n);
}

int TComPort::ReadStr(QString& s, int count) {
    QByteArray b(std::max(count, 0), Qt::Uninitialized);
    int n = Read(b.data(), count);
    // Latin-1 gives one character for each byte, so the text keeps the byte values: 0xE9 becomes
    // U+00E9.
    s = QString::fromLatin1(b.constData(), n);
    return n;
}

int TComPort::ReadUnicodeString(QString& s, int count) {
    QByteArray b(std::max(count, 0), Qt::Uninitialized);
    int n = Read(b.data(), count);
    s = KvAnsiDecode(b.constData(), n);
    return n;
}

// The result is `count` once every byte was written or queued, so it does not mean that all have
// gone; a later failure comes through OnWriteFailed. Throws EComPort when the port is closed, when
// the line fails at once or when the queue is full.
int TComPort::Write(const void* buffer, int count) {
    if (count <= 0)
        return 0;
    if (!IsOpen())
        throw EComPort(QStringLiteral("Port is not open"));
    const char* bytes = static_cast<const char*>(buffer);
    size_t left = size_t(count);
#ifdef Q_OS_UNIX
    // What a local line takes at once goes now, in order with anything else
    // written to it; only the rest waits for the writer.
    if (!FNet && QueuedBytes() == 0) {
        const int fd = int(FSerial->handle());
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // The descriptor no longer blocks, so a full line ends this loop instead of holding up the
        // window. If it takes 4096 of 10000 bytes, the other 5904 go to the writer.
        while (left > 0) {
            const ssize_t k = ::write(fd, bytes, left);
            if (k > 0) {
                bytes += k;
                left -= size_t(k);
            } else if (k < 0 && errno == EINTR) {
                continue;
            } else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                // Pieces taken by earlier passes of the loop have gone all the same, so a caller
                // that repeats the whole buffer may send them twice.
                FLastError = QString::fromLocal8Bit(std::strerror(errno));
                throw EComPort(FLastError);
            } else {
                break;
            }
        }
        if (left == 0) {
            if (BytesWaiting() > 0)
                FirePending();
            return count;
        }
    }
#endif
    // The writer thread reads this copy, so a new WriteTimeoutMs counts from the next Write that
    // gets this far.
    FWriteTimeout = WriteTimeoutMs;
    // Made when first needed and kept until Close. It holds the link or descriptor of this
    // opening, which is why it must not live on into the next one.
    if (!FWriter) {
        TKvNetLink* net = FNet.get();
        const int fd = net ? -1 : int(FSerial->handle());
        FWriter = std::make_unique<TKvWriter>(
            [this, net, fd](const char* data, size_t n, const std::atomic<bool>& cancel,
                            QString* reason, size_t* unsent) {
                if (net)
                    return net->Write(data, n, FWriteTimeout.load(), reason, unsent, &cancel);
                return WriteLine(fd, data, n, FWriteTimeout.load(), cancel, reason, unsent);
            },
            [this] {
                // One notice on its way at a time; it reads the state then.
                if (!FWriterNoticed.exchange(true))
                    QMetaObject::invokeMethod(
                        this, [this] { WriterNotice(); }, Qt::QueuedConnection);
            });
    }
    if (!FWriter->Queue(QByteArray(bytes, qsizetype(left)))) {
        FLastError = QStringLiteral("The send queue is full: %1 bytes wait to be sent")
                         .arg(FWriter->Queued());
        throw EComPort(FLastError);
    }
    emit QueuedChanged(FWriter->Queued());
    if (BytesWaiting() > 0)
        FirePending();
    return count;
}

// Includes the piece being written, so Write goes back to writing directly only when the last
// queued byte has gone.
qint64 TComPort::QueuedBytes() const {
    return FWriter ? FWriter->Queued() : 0;
}

void TComPort::CancelQueued() {
    if (FWriter)
        FWriter->Cancel(QStringLiteral("Cancelled"));
}

void TComPort::WriterNotice() {
    // Cleared before the failures are taken: one that comes in afterwards then posts a new notice.
    // Cleared later, that failure could stay unnoticed.
    FWriterNoticed = false;
    if (!FWriter)
        return;
    for (const TKvWriter::TFailure& f : FWriter->TakeFailures()) {
        FLastError = f.Reason;
        if (OnWriteFailed)
            OnWriteFailed(this, f.Reason, f.Unsent, f.Cancelled);
    }
    emit QueuedChanged(FWriter->Queued());
}

int TComPort::WriteStr(const QString& s) {
    QByteArray b = KvTextToLowBytes(s);
    return Write(b.constData(), int(b.size()));
}

// Saves the file itself; the overload below only changes the object it is given and leaves saving
// to its caller.
void TComPort::StoreSettings(const QString& fileName, const QString& section) const {
    TKvIniFile ini(fileName);
    StoreSettings(ini, section);
    ini.UpdateFile();
}

void TComPort::StoreSettings(TKvIniFile& ini, const QString& section) const {
    ini.WriteString(section, QStringLiteral("Port"), FPort);
    // A code outside the table is stored as Custom together with FCustomBaud, which is the rate
    // EffectiveBaudRate uses for it.
    int code = FBaudCode >= 0 && FBaudCode <= 15 ? FBaudCode : 0;
    ini.WriteString(section, QStringLiteral("BaudRate"), QLatin1String(kBaudTexts[code]));
    if (code == brCustom)
        ini.WriteInteger(section, QStringLiteral("CustomBaudRate"), FCustomBaud);
    if (FStopBits >= 0 && FStopBits < 3)
        ini.WriteString(section, QStringLiteral("StopBits"), QLatin1String(kStopTexts[FStopBits]));
    if (FDataBits >= 0 && FDataBits < 4)
        ini.WriteString(section, QStringLiteral("DataBits"), QLatin1String(kDataTexts[FDataBits]));
    if (FParity >= 0 && FParity < 5)
        ini.WriteString(section, QStringLiteral("Parity"), QLatin1String(kParityTexts[FParity]));
    ini.WriteString(section, QStringLiteral("FlowControl"),
                    QLatin1String(kFlowTexts[FlowControl()]));
    ini.WriteBool(section, QStringLiteral("DTR"), FDtrOn);
    ini.WriteBool(section, QStringLiteral("RTS"), FRtsOn);
}

void TComPort::LoadSettings(const QString& fileName, const QString& section) {
    LoadSettings(TKvIniFile(fileName), section);
}

// Changes only what the section holds and leaves the rest as it was. A text that is not recognised
// gives 9600 baud, 1 stop bit, 8 data bits or no parity. On an open port the settings apply at
// once, but a new port name counts from the next opening.
void TComPort::LoadSettings(const TKvIniFile& ini, const QString& section) {
    auto has = [&](const char* key) { return ini.ValueExists(section, QLatin1String(key)); };
    auto text = [&](const char* key) {
        return ini.ReadString(section, QLatin1String(key), QString());
    };
    if (has("Port"))
        FPort = text("Port");
    if (has("BaudRate")) {
        FBaudCode = IndexOfText(kBaudTexts, text("BaudRate"), br9600);
        if (FBaudCode == brCustom)
            FCustomBaud = ini.ReadInteger(section, QStringLiteral("CustomBaudRate"), 9600);
    }
    if (has("StopBits"))
        FStopBits = IndexOfText(kStopTexts, text("StopBits"), 0);
    if (has("DataBits"))
        FDataBits = IndexOfText(kDataTexts, text("DataBits"), 3);
    if (has("Parity"))
        FParity = IndexOfText(kParityTexts, text("Parity"), 0);
    if (has("FlowControl")) {
        // The file holds only the word for custom flow control and not its details, so Custom,
        // like an unknown text, leaves the present flow settings alone.
        int fc = IndexOfText(kFlowTexts, text("FlowControl"), fcCustom);
        if (fc != fcCustom)
            FFlow = Preset(fc);
    }
    FDtrOn = ini.ReadBool(section, QStringLiteral("DTR"), FDtrOn);
    FRtsOn = ini.ReadBool(section, QStringLiteral("RTS"), FRtsOn);
    if (IsOpen())
        ApplyAll();
}
