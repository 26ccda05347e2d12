// The port object: one serial device with its configuration, log view,
// staging stores, counters and worker threads.
#pragma once

#include "formats/KvCodePage.h"
#include "formats/KvExcelApp.h"
#include "formats/KvHexDigits.h"
#include "logmodel/KvAnsiFilter.h"
#include "logmodel/KvLineStore.h"
#include "logmodel/KvReceiveTimes.h"
#include "logview/KvLogView.h"
#include "platform/TComPort.h"
#include "port/KvPortLog.h"
#include "port/KvReceiveTap.h"

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TComUIHandleThread;
class TComPackParserHandleThread;
class TKvLineControl;
class TKvPortAutomation;
class TKvComProtocal;
class TKvSeries;
struct TKvComPack;
struct TKvComPack2;
struct TKvUIOp;

// Guards the staging stores of every port object and the display thread's
// position in them. Nobody waits for another thread while holding it.
extern std::mutex ReceiveBufferLock;

enum TKvReceiveFormat { rfAscii = 0, rfHex = 1, rfGraphic = 2, rfProtocol = 3, rfFile = 4 };
extern const char* const ReceiveFormatNames[5];

using TCallBackFun = std::function<void(int32_t count)>;
using TProtocolCallBackFun = std::function<void(int32_t typeId)>;

struct TKvComPortObjPara {
    QString ComportFullName;
    QString Port;
    int32_t BaudRate = 0;
    int32_t DataBits = 0;
    int32_t StopBits = 0;
    int32_t ParityBits = 0;
    int32_t FlowControl = 0;
    int32_t ReceiveFormat = 0;
    int32_t SendFormat = 0;
    TKvLogView* LogMemo = nullptr;
    bool ShowDate = false;
    bool ShowTime = false;
    bool ShowLineNumber = false;
    bool ShowSendedLog = false;
    bool HexModeWithString = false;
};

// Port name from a device full name.
QString ExtractPortName(const QString& deviceName);

// Hexadecimal send notation: groups of two digits and one separator.
// Parses every group of `text` into `bytes` and gives them back as "%.02X " text.
QString HexTextToBytes(const QString& text, QByteArray& bytes);

// One line of a log view that belongs to no port, with the window's own prefix.
void AppendMainLogTo(TKvLogView* view, const QString& line, bool showLineNumber, bool showDate,
                     bool showTime);
QString MainLogStamp(bool showDate, bool showTime);
// Drops leading and trailing blanks and control characters.
QString TrimControl(const QString& s);

class TKvComPortObj : public TComPort {
    Q_OBJECT
public:
    static constexpr int kReceiveBufferSize = 2 * 1024 * 1024 + 1;
    // Staged bytes beyond which the port stops taking bytes off the line
    // until the display thread has caught up.
    static constexpr qsizetype kMaxStagedBytes = 4 * 1024 * 1024;

    TKvComPortObj(QObject* owner, const QString& deviceName);
    ~TKvComPortObj() override;

    void KvComPortObjInit2(const QString& fullName, const QString& port, int32_t baudRate,
                           int32_t dataBits, int32_t stopBits, int32_t parity, int32_t flowControl,
                           int32_t sendFormat, int32_t receiveFormat, TKvLogView* memo,
                           bool showDate, bool showTime, bool showLineNumber, bool showSendedLog,
                           bool hexModeWithString);
    void KvComPortObjInit(const TKvComPortObjPara& para);
    TKvComPortObjPara GetConfiguration() const;
    TKvComPortObjPara KvComPortObjPara() const { return GetConfiguration(); }
    // Serial settings, line wishes and formats of another port object (the
    // same adapter under another name); the name and log view stay.
    void TakeSettingsOf(const TKvComPortObj& other);
    void ClearInternalBuff(int32_t id);
    void ClearLog();

    // Shows at once whatever the display thread has rendered but the log
    // view has not taken yet; keeps the log in the order things happened.
    void FlushDisplay();
    // Shows every byte read from the line so far, on this thread: those
    // still waiting to be taken, then what the display thread has yet to
    // draw. A line saying the port went then comes behind all of them.
    void ShowAllRead();

    // Received-bytes handler.
    void ComPortRxChar(TComPort* sender, int32_t count);

    // Line prefix of log line i: line number, date, time as the flags ask.
    QString LinePrefix(int64_t i) const;
    void AppendLinePrefix(QString& out, int64_t i) const;
    // The same with a millisecond stamp of the time `us` (-1: now) when
    // those are on.
    void AppendLinePrefixAt(QString& out, int64_t i, int64_t us) const;
    QString LinePrefixAt(int64_t i, int64_t us) const;

    // Milliseconds in the time stamp, which is then the time the line's
    // first byte was read from the line. Off by default.
    bool MsStamps() const { return FMsStamps.load(); }
    void SetMsStamps(bool on) { FMsStamps.store(on); }
    // A pause of this many milliseconds between two received pieces ends
    // the hexadecimal row or the text line there; 0 (the default): never.
    int32_t RowPauseMs() const { return FRowPauseMs.load(); }
    void SetRowPauseMs(int32_t ms) { FRowPauseMs.store(std::max(ms, 0)); }

    // Port log.
    void Log(const QString& msg);
    void LogBuff(const QString& flag, const uint8_t* buff, int32_t len);
    void SaveLog(const QString& fullLogFilePath);
    // The port's log file starts with the next line logged (its opening) and
    // is written as the log grows; the same file as before goes on.
    void StartLogFile(const QString& path);
    const TKvPortLog& PortLog() const { return FPortLog; }
    // A view that keeps at most this many lines, older ones leaving once they
    // are in the log file; 0 (the default): all.
    void SetViewLineLimit(qsizetype lines) { FViewLineLimit = std::max<qsizetype>(lines, 0); }
    qsizetype ViewLineLimit() const { return FViewLineLimit; }

    int64_t WriteExcelRows(int32_t n, int64_t rows);

    // Sending.
    bool VeskComSendBuffer(const uint8_t* buffer, int32_t len);
    bool VeskComSendData_Common(const QString& text, int32_t sendFormat);
    bool VeskComSendData_MultiTimes(const QString& text, int32_t sendFormat);
    // A line of the command input: in the text format with `ending` after it,
    // in the hexadecimal and packet formats as the block box sends.
    bool VeskComSendData_Line(const QString& text, const QString& ending, int32_t sendFormat);
    // A queued write failed or was cancelled: said in the log.
    void WriteFailed(const QString& reason, qint64 unsent, bool cancelled);

    // Packet exchange.
    bool SendProtocolData(const uint8_t* buffer, int32_t count, uint16_t typeId, bool needAck);
    void RequestProtocolConnection();
    void SendProtocolACK();
    void PrintSendProtocolPack(const TKvComPack& pack);
    void PrintReceivedProtocolData(int32_t index);
    int32_t GetPacks() const;
    // How long a fragment waits for its acknowledgement.
    int AckTimeOutMs = 5000;

    // Properties.
    TKvLogView* LogMemo() const { return FLogMemo.data(); }
    void SetLogMemo(TKvLogView* memo) { FLogMemo = memo; }
    TKvLineStore& StringInternalMemo() { return FStringInternalMemo; }
    QByteArray& ComReceiveInternalBuffer() { return FComReceiveInternalBuffer; }
    TCallBackFun CallBackFun() const { return FCallBackFun; }
    void SetCallBackFun(TCallBackFun f) { FCallBackFun = std::move(f); }
    TProtocolCallBackFun ProtocolCallBackFun() const { return FProtocolCallBackFun; }
    void SetProtocolCallBackFun(TProtocolCallBackFun f) { FProtocolCallBackFun = std::move(f); }
    int64_t ComReceiveCount() const { return FComReceiveCount.load(); }
    int64_t ComProcessedCount() const { return FComProcessedCount.load(); }
    int64_t ComSentCount() const { return FComSentCount.load(); }
    int32_t ComHandleThread_AsynCount() const { return FBackGroundProcessRecordCount; }
    int32_t HexModeFormatCount() const { return FHexModeFormatCount.load(); }
    void SetHexModeFormatCount(int32_t n) { FHexModeFormatCount.store(n); }
    QFile* FileStream() const { return FFileStream.get(); }
    void SetFileStream(std::unique_ptr<QFile> f) { FFileStream = std::move(f); }
    QString FileStreamName() const { return FFileStreamName; }
    void SetFileStreamName(const QString& s) { FFileStreamName = s; }
    int32_t ProtocalData() const { return FProtocalData; }
    void SetProtocalData(int32_t v) { FProtocalData = v; }
    TKvSeries* FastLineSeries() const;
    void SetFastLineSeries(TKvSeries* s);
    int32_t ReceiveFormat() const { return FReceiveFormat.load(); }
    int32_t SendFormat() const { return FSendFormat; }
    bool CompatibleUnicode() const { return FCompatibleUnicode; }
    void SetCompatibleUnicode(bool on) {
        if (on != FCompatibleUnicode)
            FTextDecoder.Reset();
        FCompatibleUnicode = on;
    }
    // Terminal escape sequences in text received in the text format: consumed
    // (their colours read) when on, shown as they came when off.
    bool InterpretColours() const { return FInterpretColours; }
    void SetInterpretColours(bool on) { FInterpretColours = on; }
    // The log's file, Copy and Save As keep the codes of its colours.
    bool KeepColourCodes() const { return FPortLog.KeepCodes(); }
    void SetKeepColourCodes(bool on);
    bool NeedCRC16() const { return FNeedCRC16; }
    void SetNeedCRC16(bool on) { FNeedCRC16 = on; }
    bool ShowSendedLog() const { return FShowSendedLog.load(); }
    void SetShowSendedLog(bool on) { FShowSendedLog.store(on); }
    bool ShowLineNumber() const { return FShowLineNumber.load(); }
    void SetShowLineNumber(bool on) { FShowLineNumber.store(on); }
    bool ShowDate() const { return FShowDate.load(); }
    bool ShowTime() const { return FShowTime.load(); }
    bool HexModeWithString() const { return FHexModeWithString.load(); }
    QString ComportFullName() const { return FComportFullName; }
    QString FullLogFileName() const { return FullLogFileNameValue; }
    QString LastLineStr() const { return FLastLineStr; }
    bool NeedNewLine() const { return FNeedNewLine; }
    TKvComProtocal* KvComProtocal() const { return FKvComProtocal.get(); }
    TComUIHandleThread* ComUIHandleThread() const { return FComUIHandleThread.get(); }
    TKvLineControl* LineControl() const { return FLineControl.get(); }
    TComPackParserHandleThread* ComPackParserThread() const { return FComPackParserThread.get(); }
    bool ComHandleThreadWait() const { return FComHandleThread_Wait.load(); }
    int64_t ExcelAppRows() const { return FExcelAppRows; }

    // Every received byte once, in order, off the window's thread, whatever
    // the display format: for reply rules and scripts.
    TKvReceiveTap& ReceiveTap() { return FReceiveTap; }
    // The port's reply rules and script.
    TKvPortAutomation* Automation() const { return FAutomation.get(); }

    std::shared_ptr<TKvExcelApp> ExcelApp;
    // A capture stopped by a failure; the port is back in the text format.
    std::function<void(TKvComPortObj*)> OnCaptureStopped;
    // Sees each piece of text shown as received, in order, before any line
    // prefix, with when its pieces were read: (first character, system
    // clock in microseconds), in text order.
    std::function<void(const QString& text,
                       const std::vector<std::pair<qsizetype, int64_t>>& readUs)>
        OnReceivedText;

private:
    friend class TComUIHandleThread;
    friend class TComPackParserHandleThread;

    std::atomic<int32_t> FSendFormat{0};
    std::atomic<int32_t> FReceiveFormat{0};
    QPointer<TKvLogView> FLogMemo;
    std::atomic<bool> FShowDate{false};
    std::atomic<bool> FShowTime{false};
    std::atomic<bool> FShowLineNumber{false};
    std::atomic<bool> FShowSendedLog{false};
    std::atomic<bool> FHexModeWithString{true};
    std::atomic<int32_t> FHexModeFormatCount{16};
    std::unique_ptr<char, void (*)(void*)> FComReceiveBuffer;
    QByteArray FComReceiveInternalBuffer;
    QString FComReceiveString;
    // The colours its codes gave it, positions in it.
    std::vector<TKvStyleSpan> FComReceiveStyles;
    TKvLineStore FStringInternalMemo;
    std::unique_ptr<TComUIHandleThread> FComUIHandleThread;
    int32_t FBackGroundProcessRecordCount = 50;
    std::atomic<bool> FComHandleThread_Wait{false};
    std::unique_ptr<TComPackParserHandleThread> FComPackParserThread;
    int32_t FProtocalData = 1;
    bool FNeedCRC16 = false;
    std::atomic<int64_t> FComReceiveCount{0};
    std::atomic<int64_t> FComProcessedCount{0};
    std::atomic<int64_t> FComSentCount{0};
    TCallBackFun FCallBackFun;
    TProtocolCallBackFun FProtocolCallBackFun;
    QString FComportFullName;
    QString FullLogFileNameValue;
    std::unique_ptr<QFile> FFileStream;
    QString FFileStreamName;
    std::unique_ptr<TKvComProtocal> FKvComProtocal;
    std::unique_ptr<TKvLineControl> FLineControl;
    bool FCompatibleUnicode = false;
    TKvAnsiStreamDecoder FTextDecoder;
    TKvAnsiFilter FAnsiFilter;
    bool FInterpretColours = true;
    bool FNoCaptureNoted = false;
    int64_t FExcelAppRows = 0;
    QString FLastLineStr;
    bool FNeedNewLine = false;
    // The last chunk shown without a prefix ended with CR (the trim took it).
    bool FCrEnded = false;
    // A line Log left blank but for its stamp (after "Was Opened."): the
    // first text received takes it, with a stamp of its own.
    qsizetype FStampedBlank = -1;

    std::atomic<bool> FMsStamps{false};
    std::atomic<int32_t> FRowPauseMs{0};
    // When the last received piece was read, whether received text left its
    // line open, and the read times of the text being shown.
    int64_t FLastPieceUs = 0;
    bool FTextLineOpen = false;
    TKvTimedText FTimed;
    // Guarded by ReceiveBufferLock: the pieces of the staged bytes, and when
    // the first character of each staged line was read.
    std::vector<TKvStagedPiece> FStagedPieces;
    std::vector<int64_t> FStagedLineUs;

    QPointer<TKvSeries> FSeriesGuard;

    TKvReceiveTap FReceiveTap;
    std::unique_ptr<TKvPortAutomation> FAutomation;

    TKvPortLog FPortLog;
    QTimer* FLogGrowTimer = nullptr;
    bool FLogGrowFailed = false;
    qsizetype FViewLineLimit = 0;
    // Writes the port's log file as it grows, a slice at a time.
    void SaveGrownLog();
    void KeepViewLimit();

    void ApplyUIOps(std::vector<TKvUIOp>& ops);
    void ComPackReceived(const TKvComPack2& head);
    bool WaitForAck(const TKvComPack2& head);
    enum TSendKind { skCommon, skMultiTimes, skLine };
    bool SendText(const QString& text, int32_t sendFormat, TSendKind kind,
                  const QString& ending = QStringLiteral("\r\n"));
    void ChangeReceiveFormat(int32_t from, int32_t to);
    void ReceiveText(int32_t count);
    QString DecodeReceived(const char* bytes, int n);
    // Decoded for the log view: escape sequences consumed when interpreted.
    // Adds the styles of the text to `styles`, positions in it.
    QString DecodeShown(const char* bytes, int n, std::vector<TKvStyleSpan>* styles = nullptr);
    // Renders FComReceiveString as received text.
    void ShowReceivedText();
    void ReceiveBytes(int32_t count, bool protocol);
    void ReceiveCapture(int32_t count);
    void StopCapture(const QString& reason);
    // Completes a capture's workbook; logs what keeps it from being written.
    void FinishWorkbook(std::shared_ptr<TKvExcelApp> book, bool show);
    void ScrollLog();
    void NotifyOwner(int32_t count);
    void InstallKeyHandlers();
    // Puts the line prefix before every line from `start` on; `times`: when
    // the first byte of each of them was read.
    void PrefixLinesFrom(TKvLogView* view, qsizetype start,
                         const std::vector<int64_t>& times = {}) const;

public:
    // Keys of the log view: a key set to 0 is not handled by the view.
    void LogMemoKeyDown(int& key, Qt::KeyboardModifiers mods);
};
