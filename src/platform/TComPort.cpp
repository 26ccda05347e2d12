#include "platform/TComPort.h"

#include "platform/KvCodePage.h"
#include "platform/KvIni.h"
#include "platform/KvInputQueue.h"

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
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {
constexpr std::array<int, 16> kBauds = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                        14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
const char* const kBaudTexts[16] = {"Custom", "110",    "300",    "600",   "1200",  "2400",
                                    "4800",   "9600",   "14400",  "19200", "38400", "56000",
                                    "57600",  "115200", "128000", "256000"};
const char* const kStopTexts[3] = {"1", "1.5", "2"};
const char* const kDataTexts[4] = {"5", "6", "7", "8"};
const char* const kParityTexts[5] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const kFlowTexts[4] = {"Hardware", "Software", "None", "Custom"};

template <size_t N>
int IndexOfText(const char* const (&texts)[N], const QString& value, int fallback) {
    for (size_t k = 0; k < N; ++k)
        if (value.compare(QLatin1String(texts[k]), Qt::CaseInsensitive) == 0)
            return int(k);
    return fallback;
}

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
} // namespace

TComPort::TComPort(QObject* parent)
    : QObject(parent), FSerial(new QSerialPort(this)), FGatherTimer(new QTimer(this)) {
    FFlow = Preset(fcNone);
    connect(FSerial, &QSerialPort::readyRead, this, &TComPort::DataArrived);
    // Where the serial port reads by itself, a vanished device shows as a
    // resource error.
    connect(FSerial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError && FSerial->isOpen() && !FInput)
            ReportLineEnded(FSerial->errorString());
    });
    FGatherTimer->setSingleShot(true);
    FGatherTimer->setTimerType(Qt::PreciseTimer);
    connect(FGatherTimer, &QTimer::timeout, this, [this] {
        FGatherDue = true;
        if (FSerial->isOpen())
            DataArrived();
        FGatherDue = false;
    });
#ifdef Q_OS_UNIX
    // The notice comes from the reader thread; the event fires on ours.
    FInput = std::make_unique<TKvInputQueue>([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (FSerial->isOpen())
                    DataArrived();
            },
            Qt::QueuedConnection);
    });
#endif
}

TComPort::~TComPort() {
    Close();
}

int TComPort::BaudOfCode(int code) {
    return code >= 1 && code <= 15 ? kBauds[size_t(code)] : 0;
}

int TComPort::EffectiveBaudRate() const {
    return FBaudCode == brCustom || FBaudCode > 15 || FBaudCode < 0 ? FCustomBaud
                                                                    : kBauds[size_t(FBaudCode)];
}

void TComPort::SetBaudRate(int code) {
    FBaudCode = code;
    ApplyBaud();
}

void TComPort::SetCustomBaudRate(int rate) {
    FCustomBaud = rate;
    ApplyBaud();
}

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
    FInQueue = input;
    FOutQueue = output;
    if (FSerial->isOpen())
        FSerial->setReadBufferSize(FInQueue);
    if (FInput)
        FInput->SetCapacity(FInQueue);
}

bool TComPort::Connected() const {
    return FSerial->isOpen();
}

// A setting the device refuses (a pseudo-terminal takes no data bits but 8)
// is kept as asked and never closes the port.
void TComPort::ApplyBaud() {
    if (FSerial->isOpen() && !FSerial->setBaudRate(EffectiveBaudRate()))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyDataBits() {
    static const QSerialPort::DataBits bits[4] = {QSerialPort::Data5, QSerialPort::Data6,
                                                  QSerialPort::Data7, QSerialPort::Data8};
    if (FSerial->isOpen() && FDataBits >= 0 && FDataBits < 4 &&
        !FSerial->setDataBits(bits[FDataBits]))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyStopBits() {
    static const QSerialPort::StopBits stops[3] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    if (FSerial->isOpen() && FStopBits >= 0 && FStopBits < 3 &&
        !FSerial->setStopBits(stops[FStopBits]))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyParity() {
    static const QSerialPort::Parity parities[5] = {
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    if (FSerial->isOpen() && FParity >= 0 && FParity < 5 && !FSerial->setParity(parities[FParity]))
        FLastError = FSerial->errorString();
}

void TComPort::ApplyFlow() {
    if (!FSerial->isOpen())
        return;
    QSerialPort::FlowControl fc = QSerialPort::NoFlowControl;
    if (FFlow.ControlRTS == TComFlowSettings::rtsHandshake || FFlow.OutCTSFlow)
        fc = QSerialPort::HardwareControl;
    else if (FFlow.XonXoffIn || FFlow.XonXoffOut)
        fc = QSerialPort::SoftwareControl;
    if (!FSerial->setFlowControl(fc))
        FLastError = FSerial->errorString();
    if (fc != QSerialPort::HardwareControl && FFlow.ControlRTS != TComFlowSettings::rtsToggle)
        FSerial->setRequestToSend(FFlow.ControlRTS == TComFlowSettings::rtsEnable);
    if (FFlow.ControlDTR != TComFlowSettings::dtrHandshake)
        FSerial->setDataTerminalReady(FFlow.ControlDTR == TComFlowSettings::dtrEnable);
    // Line-control refusals on a pseudo-terminal are not failures of the port.
    FSerial->clearError();
}

void TComPort::ApplyAll() {
    ApplyBaud();
    ApplyDataBits();
    ApplyStopBits();
    ApplyParity();
    ApplyFlow();
    FSerial->clearError();
}

void TComPort::Open() {
    if (FSerial->isOpen())
        return;
    FSerial->setPortName(FPort);
    FSerial->setReadBufferSize(FInQueue);
    // With an input queue the port object only writes; the queue reads.
    if (!FSerial->open(FInput ? QIODevice::WriteOnly : QIODevice::ReadWrite)) {
        FLastError = FSerial->errorString();
        FSerial->clearError();
        throw EComPort(FLastError);
    }
    ApplyAll();
    FEndReported = false;
    if (FInput)
        OpenInputQueue();
}

void TComPort::ReportLineEnded(const QString& reason) {
    if (FEndReported)
        return;
    FEndReported = true;
    // Not from inside the receive event or a wait for bytes: the owner
    // closes the port in answer, which its callers up the stack must not see.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (FSerial->isOpen() && OnLineEnded)
                OnLineEnded(this, reason);
        },
        Qt::QueuedConnection);
}

void TComPort::OpenInputQueue() {
#ifdef Q_OS_UNIX
    // The same device opened again for reading; the exclusive mark the port
    // object set would refuse that, so it is lifted for the moment.
    QString path = FPort;
    if (!path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("./")) &&
        !path.startsWith(QLatin1String("../")))
        path = QStringLiteral("/dev/") + path;
    const int wfd = int(FSerial->handle());
    ::ioctl(wfd, TIOCNXCL);
    const int rfd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int err = errno;
    ::ioctl(wfd, TIOCEXCL);
    QString reason;
    if (rfd < 0)
        reason = QString::fromLocal8Bit(std::strerror(err));
    if (rfd < 0 || !FInput->Start(rfd, FInQueue, &reason)) {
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
    return FSerial->isOpen() ? FSerial->bytesAvailable() : 0;
}

bool TComPort::WaitForReadyRead(int ms) {
    if (!FSerial->isOpen())
        return false;
    if (!FInput)
        return FSerial->waitForReadyRead(ms);
    if (!FInput->WaitForData(ms))
        return false;
    FGatherDue = true;
    DataArrived();
    FGatherDue = false;
    return true;
}

void TComPort::Close() {
    if (FInput)
        FInput->Stop();
    if (FSerial->isOpen())
        FSerial->close();
    FSerial->clearError();
    FRxPending = false;
    FGatherTimer->stop();
}

void TComPort::DataArrived() {
    // Events of one port never overlap, and none fires inside a write.
    if (FInEvent || FInWrite) {
        FirePending();
        return;
    }
    // Arrivals from here on bring a new notice, unless the timer below
    // is sure to come back for them.
    if (FInput)
        FInput->NoticeTaken();
    qint64 waiting = BytesWaiting();
    if (waiting <= 0 && FInput && FInput->Ended()) {
        ReportLineEnded(FInput->EndReason());
        return;
    }
    if (waiting <= 0 || !OnRxChar || !EventsEnabled)
        return;
    // While the receiver is full the bytes stay with the line; it is asked
    // again shortly.
    if (RxPaused && RxPaused()) {
        if (!FGatherTimer->isActive())
            FGatherTimer->start(1);
        if (FInput)
            FInput->HoldNotices();
        return;
    }
    // Small arrivals wait a moment for the ones behind them, so that a
    // flood is handled in large pieces; the wait ends with the timer.
    if (!FGatherDue && waiting < RxGatherBytes && RxHold && RxHold()) {
        if (!FGatherTimer->isActive())
            FGatherTimer->start(RxGatherMs);
        if (FInput)
            FInput->HoldNotices();
        return;
    }
    FGatherTimer->stop();
    int count = int(std::min<qint64>({waiting, FInQueue, RxEventBytes}));
    FInEvent = true;
    OnRxChar(this, count);
    FInEvent = false;
    if (!FSerial->isOpen())
        return;
    if (BytesWaiting() > 0)
        FirePending();
    else if (FInput && FInput->Ended())
        ReportLineEnded(FInput->EndReason());
}

void TComPort::FirePending() {
    if (FRxPending)
        return;
    FRxPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FRxPending = false;
            if (FSerial->isOpen())
                DataArrived();
        },
        Qt::QueuedConnection);
}

int TComPort::Read(void* buffer, int count) {
    FLastPieces.clear();
    if (count <= 0 || !FSerial->isOpen())
        return 0;
    if (FInput)
        return int(FInput->Read(static_cast<char*>(buffer), count, &FLastPieces));
    qint64 n = FSerial->read(static_cast<char*>(buffer), count);
    if (n > 0) {
        const int64_t now = KvNowUs();
        FLastPieces.push_back({n, now, now});
    }
    return n < 0 ? 0 : int(n);
}

int TComPort::ReadStr(QString& s, int count) {
    QByteArray b(std::max(count, 0), Qt::Uninitialized);
    int n = Read(b.data(), count);
    s = QString::fromLatin1(b.constData(), n);
    return n;
}

int TComPort::ReadUnicodeString(QString& s, int count) {
    QByteArray b(std::max(count, 0), Qt::Uninitialized);
    int n = Read(b.data(), count);
    s = KvAnsiDecode(b.constData(), n);
    return n;
}

int TComPort::Write(const void* buffer, int count) {
    if (count <= 0)
        return 0;
    if (!FSerial->isOpen())
        throw EComPort(QStringLiteral("Port is not open"));
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(FInWrite);
    qint64 n = FSerial->write(static_cast<const char*>(buffer), count);
    if (n != count) {
        FLastError = FSerial->errorString();
        FSerial->clearError();
        throw EComPort(FLastError);
    }
    QDeadlineTimer deadline(WriteTimeoutMs);
    while (FSerial->bytesToWrite() > 0) {
        if (!FSerial->waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))) ||
            deadline.hasExpired()) {
            if (FSerial->bytesToWrite() == 0)
                break;
            FLastError = FSerial->error() == QSerialPort::NoError
                             ? QStringLiteral("Write timed out")
                             : FSerial->errorString();
            FSerial->clearError();
            // Whatever is still queued would go out later, after the failure was reported.
            FSerial->clear(QSerialPort::Output);
            throw EComPort(FLastError);
        }
    }
    if (BytesWaiting() > 0)
        FirePending();
    return count;
}

int TComPort::WriteStr(const QString& s) {
    QByteArray b = KvTextToLowBytes(s);
    return Write(b.constData(), int(b.size()));
}

void TComPort::StoreSettings(const QString& fileName, const QString& section) const {
    TKvIniFile ini(fileName);
    ini.WriteString(section, QStringLiteral("Port"), FPort);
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
    ini.UpdateFile();
}

void TComPort::LoadSettings(const QString& fileName, const QString& section) {
    TKvIniFile ini(fileName);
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
        int fc = IndexOfText(kFlowTexts, text("FlowControl"), fcCustom);
        if (fc != fcCustom)
            FFlow = Preset(fc);
    }
    if (FSerial->isOpen())
        ApplyAll();
}
