#include "port/KvComPortObj.h"

#include "formats/KvCodePage.h"
#include "formats/KvSaveFile.h"
#include "formats/KvXlsxBook.h"
#include "logview/KvMessage.h"
#include "logview/KvOpenDocument.h"
#include "net/KvNetLink.h"
#include "platform/KvTurnShare.h"
#include "port/KvComPackParserThread.h"
#include "port/KvComUIHandleThread.h"
#include "port/KvLineControl.h"
#include "port/KvPortAutomation.h"
#include "port/KvSeries.h"
#include "protocol/KvComProtocal.h"

#include <QFileInfo>
#include <QTimer>

#include <cstring>

// One lock for the whole process, so port objects share it. It guards the staged text, bytes and
// piece times, and the parser's position. It is not recursive: ClearInternalBuff expects its
// caller to hold it, while StopReSetClear takes it itself and must be called without it. The
// parser thread takes its pass mutex first and this lock second; keep that order.
std::mutex ReceiveBufferLock;

const char* const ReceiveFormatNames[5] = {"ASCII Format", "Hexadecimal Format", "Graphic",
                                           "Kelvaro Protocol", "File"};

QString TrimControl(const QString& s) {
    return TrimLow(s).toString();
}

// Finds the port's own name inside a descriptive device name. "Adapter (/dev/ttyS0)" gives
// "/dev/ttyS0" from the last pair of parentheses, and "Serial Port (COM3)" gives "COM3", the text
// from "COM" up to the first closing parenthesis. The searches are case-sensitive and tried in
// order; the first marker found decides, even when no parenthesis follows it and the result is
// empty.
QString ExtractPortName(const QString& deviceName) {
    const QString s = TrimControl(deviceName);
    // A device path, or a network port's address, in the closing parentheses
    // names the port.
    if (s.endsWith(QLatin1Char(')'))) {
        qsizetype open = s.lastIndexOf(QLatin1Char('('));
        // The length leaves out both parentheses: in "A (/dev/x)" the opening one is at 2 and the
        // size is 10, so 10 - 2 - 2 = 6 characters are taken from position 3.
        const QString inside = open >= 0 ? s.mid(open + 1, s.size() - open - 2) : QString();
        if (inside.startsWith(QLatin1Char('/')) || KvIsNetworkPort(inside))
            return inside;
    }
    auto between = [&](qsizetype from) -> QString {
        qsizetype close = s.indexOf(QLatin1Char(')'));
        if (close < 0 || close < from)
            return QString();
        return s.mid(from, close - from);
    };
    qsizetype at = s.indexOf(QLatin1String("COM"), 0, Qt::CaseSensitive);
    if (at >= 0)
        return between(at);
    at = s.indexOf(QLatin1String("com"), 0, Qt::CaseSensitive);
    if (at >= 0)
        return between(at);
    at = s.indexOf(QLatin1String("PID"), 0, Qt::CaseSensitive);
    if (at >= 0)
        return s.mid(at, 10);
    return QString();
}

namespace {
// Characters of the port's log file one slice of the growing log writes: a
// few milliseconds of encoding and writing.
constexpr qsizetype kLogSliceChars = 2 * 1024 * 1024;
} // namespace

TKvComPortObj::TKvComPortObj(QObject* owner, const QString& deviceName)
    : TComPort(nullptr),
      // calloc leaves the untouched pages of a fresh mapping unbacked.
      FComReceiveBuffer(static_cast<char*>(std::calloc(kReceiveBufferSize, 1)), &std::free) {
    (void)owner;
    if (!FComReceiveBuffer)
        throw std::bad_alloc();
    // Room for all that may be staged, so that a flood never waits for the
    // buffer to grow and have fresh pages mapped.
    FComReceiveInternalBuffer.reserve(kMaxStagedBytes + 512 * 1024);
    FComportFullName = TrimControl(deviceName);
    SetPort(ExtractPortName(deviceName));
    FLogMemo = new TKvLogView();
    SetBuffer(kDefaultQueueSize, kDefaultQueueSize);
    // The protocol object must exist before the parser thread, which keeps a plain pointer to it.
    // Both threads start only after both are built, because the parser thread calls
    // ClearInternalBuff, and that reaches into the display thread object.
    FComUIHandleThread = std::make_unique<TComUIHandleThread>(this);
    FKvComProtocal = std::make_unique<TKvComProtocal>();
    FComPackParserThread = std::make_unique<TComPackParserHandleThread>(this, FKvComProtocal.get());
    FComUIHandleThread->Start();
    FComPackParserThread->Start();
    FLineControl = std::make_unique<TKvLineControl>(this, [this](const QString& s) { Log(s); });
    OnNote = [this](const QString& s) { Log(s); };
    // On the reader thread, before the bytes wait for the window.
    SetReceiveTap([this](const char* data, qsizetype n) { FReceiveTap.Feed(data, n); });
    FAutomation = std::make_unique<TKvPortAutomation>(this);
    OnWriteFailed = [this](TComPort*, const QString& reason, qint64 unsent, bool cancelled) {
        WriteFailed(reason, unsent, cancelled);
    };
    // Under a flood the worker threads are woken once per gathered piece
    // instead of once per arrival. Packets are never held: an acknowledgement
    // wait reads the line without the event loop.
    RxHold = [this] {
        const int32_t f = FReceiveFormat.load();
        return f == rfAscii || f == rfHex || f == rfGraphic;
    };
    // The byte buffer is emptied only when the display thread has caught up;
    // bounding it keeps a flood from growing (and copying) it without end.
    RxPaused = [this] {
        // Only the hex and graphic formats hold back reading here. Text is staged elsewhere, and
        // protocol bytes are removed by the parser thread as it consumes them.
        const int32_t f = FReceiveFormat.load();
        if (f != rfHex && f != rfGraphic)
            return false;
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        return FComReceiveInternalBuffer.size() >= kMaxStagedBytes;
    };
}

TKvComPortObj::~TKvComPortObj() {
    // Its script and rules go first: they send through this object.
    FAutomation.reset();
    FLineControl.reset();
    FComUIHandleThread->Terminate();
    FComPackParserThread->Terminate();
    FComUIHandleThread->WaitFor();
    FComPackParserThread->WaitFor();
    FComUIHandleThread.reset();
    FComPackParserThread.reset();
    // What the display thread left for the window's turn names a thread now gone.
    TKvTurnShare::Instance().Forget(this);
    FStringInternalMemo.Clear();
    if (FLogMemo)
        delete FLogMemo.data();
    std::unique_ptr<QFile> stream = std::move(FFileStream);
    stream.reset();
    FKvComProtocal.reset();
    ExcelApp.reset();
    Close();
}

void TKvComPortObj::KvComPortObjInit2(const QString& fullName, const QString& port,
                                      int32_t baudRate, int32_t dataBits, int32_t stopBits,
                                      int32_t parity, int32_t flowControl, int32_t sendFormat,
                                      int32_t receiveFormat, TKvLogView* memo, bool showDate,
                                      bool showTime, bool showLineNumber, bool showSendedLog,
                                      bool hexModeWithString) {
    OnRxChar = [this](TComPort* sender, int count) { ComPortRxChar(sender, count); };
    FKvComProtocal->SetCallBackFun([this](const TKvComPack2& head) { ComPackReceived(head); });
    if (!fullName.isEmpty())
        FComportFullName = fullName;
    if (!port.isEmpty())
        SetPort(port);
    SetBaudRate(baudRate <= 15 ? baudRate : int(brCustom));
    SetDataBits(dataBits);
    SetStopBits(stopBits);
    SetParity(parity);
    SetFlowControl(flowControl);
    FSendFormat = sendFormat;
    if (receiveFormat != FReceiveFormat.load())
        ChangeReceiveFormat(FReceiveFormat.load(), receiveFormat);
    if (memo && memo != FLogMemo.data()) {
        FlushDisplay();
        if (FLogMemo)
            delete FLogMemo.data();
        FLogMemo = memo;
    }
    if (!FLogMemo)
        FLogMemo = new TKvLogView();
    FLogMemo->SetKeepCodes(FPortLog.KeepCodes());
    FShowDate = showDate;
    FShowTime = showTime;
    FShowLineNumber = showLineNumber;
    FShowSendedLog = showSendedLog;
    FHexModeWithString = hexModeWithString;
    InstallKeyHandlers();
}

void TKvComPortObj::KvComPortObjInit(const TKvComPortObjPara& para) {
    OnRxChar = [this](TComPort* sender, int count) { ComPortRxChar(sender, count); };
    FComportFullName = para.ComportFullName;
    FReceiveFormat = para.ReceiveFormat;
    FSendFormat = para.SendFormat;
    FLogMemo = para.LogMemo;
    if (FLogMemo)
        FLogMemo->SetKeepCodes(FPortLog.KeepCodes());
    FShowDate = para.ShowDate;
    FShowTime = para.ShowTime;
    FShowLineNumber = para.ShowLineNumber;
    FShowSendedLog = para.ShowSendedLog;
    FHexModeWithString = para.HexModeWithString;
    SetPort(para.Port);
    if (para.BaudRate >= 0 && para.BaudRate <= 15) {
        SetBaudRate(para.BaudRate);
    } else {
        // A rate outside the codes runs as the custom rate.
        SetCustomBaudRate(para.BaudRate);
        SetBaudRate(brCustom);
    }
    SetDataBits(para.DataBits);
    SetStopBits(para.StopBits);
    SetParity(para.ParityBits);
    SetFlowControl(para.FlowControl);
}

// Copies another port's settings but keeps this object's name, port and view. The view must be
// replaced in the record, since two objects would otherwise hold, and later delete, the same one.
// GetConfiguration reports a custom rate as 0, so the real number is fetched again here: a custom
// 250000 travels as 250000 and takes the custom branch of KvComPortObjInit. Settings the record
// does not carry are copied one by one afterwards.
void TKvComPortObj::TakeSettingsOf(const TKvComPortObj& other) {
    TKvComPortObjPara para = other.GetConfiguration();
    para.ComportFullName = FComportFullName;
    para.Port = Port();
    para.LogMemo = FLogMemo.data();
    para.BaudRate =
        other.BaudRate() >= 1 && other.BaudRate() <= 15 ? other.BaudRate() : other.CustomBaudRate();
    KvComPortObjInit(para);
    SetDtr(other.Dtr());
    SetRts(other.Rts());
    SetHexModeFormatCount(other.HexModeFormatCount());
    SetCompatibleUnicode(other.CompatibleUnicode());
}

// Takes a snapshot of the settings. A rate code outside 1 to 15 becomes 0, so a caller that needs
// a custom rate has to ask for CustomBaudRate as well. The view is passed as a plain pointer and
// ownership stays with this object.
TKvComPortObjPara TKvComPortObj::GetConfiguration() const {
    TKvComPortObjPara p;
    p.ComportFullName = FComportFullName;
    p.Port = Port();
    p.BaudRate = BaudRate() >= 1 && BaudRate() <= 15 ? BaudRate() : 0;
    p.DataBits = DataBits();
    p.StopBits = StopBits();
    p.ParityBits = Parity();
    p.FlowControl = FlowControl();
    p.ReceiveFormat = FReceiveFormat;
    p.SendFormat = FSendFormat;
    p.LogMemo = FLogMemo.data();
    p.ShowDate = FShowDate;
    p.ShowTime = FShowTime;
    p.ShowLineNumber = FShowLineNumber;
    p.ShowSendedLog = FShowSendedLog;
    p.HexModeWithString = FHexModeWithString;
    return p;
}

// Empties staged data while the caller holds ReceiveBufferLock: 0 clears the text, 1 the bytes,
// and other values such as 100 clear both. Line times go with the text and piece records with the
// bytes, because they describe positions in them. The display thread's read position returns to 0
// in each case, since an old offset would point into data that is gone.
void TKvComPortObj::ClearInternalBuff(int32_t id) {
    // The byte buffer keeps a modest capacity: a flood empties and refills it
    // many times a second.
    auto emptyBytes = [this] {
        // clear() gives a large allocation back, while resize(0) keeps it for the next fill.
        if (FComReceiveInternalBuffer.capacity() > 8 * 1024 * 1024)
            FComReceiveInternalBuffer.clear();
        else
            FComReceiveInternalBuffer.resize(0);
    };
    auto emptyText = [this] {
        FStringInternalMemo.Clear();
        FStagedLineUs.clear();
    };
    if (id == 0) {
        emptyText();
    } else if (id == 1) {
        emptyBytes();
        FStagedPieces.clear();
    } else {
        emptyText();
        emptyBytes();
        FStagedPieces.clear();
    }
    FComUIHandleThread->FUIStartIndex = 0;
    ++FComUIHandleThread->FClears;
    FComUIHandleThread->SetResetID(-1);
}

// Does nothing while the view is missing or hidden, and the counters then keep their values too.
// The display is drained before the clearing, or lines already rendered would appear in the
// emptied view. The log file's bookkeeping is told as well, because its line positions refer to
// the view.
void TKvComPortObj::ClearLog() {
    if (!FLogMemo || !FLogMemo->isVisible())
        return;
    FlushDisplay();
    FLogMemo->Clear();
    FPortLog.Cleared();
    FTextLineOpen = false;
    FComReceiveCount = 0;
    FComProcessedCount = 0;
    FComSentCount = 0;
    FComPackParserThread->StopReSetClear();
    NotifyOwner(0);
}

// Switches the format without mixing old data into the new one. If the display thread sleeps, the
// buffers are emptied at once. If it is running, its pass mutex is taken, which waits for the
// current pass to end, and the reset is left to it under the old format's code. The mutex stays
// held until FReceiveFormat is stored, so no pass can run between the two. The buffer lock has
// been released by then, as StopReSetClear needs it.
void TKvComPortObj::ChangeReceiveFormat(int32_t from, int32_t to) {
    bool sleeping;
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        sleeping = FComUIHandleThread->FSleeping.load();
        if (sleeping)
            ClearInternalBuff(100);
    }
    std::unique_lock<std::mutex> hold(FComUIHandleThread->PassMutex(), std::defer_lock);
    if (!sleeping) {
        hold.lock();
        FComUIHandleThread->SetResetID(from);
    }
    FComPackParserThread->StopReSetClear();
    std::shared_ptr<TKvExcelApp> book;
    FNoCaptureNoted = false;
    // Both keep state between reads, so an unfinished character or escape sequence from the old
    // format would otherwise leak into the first text of the new one.
    FTextDecoder.Reset();
    FAnsiFilter.Reset();
    if (from == rfFile && to != rfFile) {
        if (FFileStream) {
            FFileStream->close();
            FFileStream.reset();
            FFileStreamName.clear();
        }
        // The capture ends: its workbook is finished and shown.
        book = std::move(ExcelApp);
    }
    FReceiveFormat = to;
    if (book) {
        // A workbook that can not be written is logged, and Log drains the display thread. The
        // pass mutex is therefore released first, which also lets that thread work on while the
        // book is being written.
        if (hold.owns_lock())
            hold.unlock();
        FinishWorkbook(std::move(book), true);
    }
}

TKvSeries* TKvComPortObj::FastLineSeries() const {
    return FSeriesGuard.data();
}

void TKvComPortObj::SetFastLineSeries(TKvSeries* s) {
    // Points rendered before the change belong to the series they were made for.
    FlushDisplay();
    FSeriesGuard = s;
}

// Called after the log or the graph has changed; the count is the number of new graph points, or 0
// for text. A timer that is already running is not restarted, so a steady stream still gets its
// save instead of pushing it back with each arrival.
void TKvComPortObj::NotifyOwner(int32_t count) {
    if (FLogGrowTimer && !FLogGrowTimer->isActive())
        FLogGrowTimer->start();
    if (FCallBackFun)
        FCallBackFun(count);
}

void TKvComPortObj::ScrollLog() {
    if (FLogMemo)
        FLogMemo->ScrollToLastLine();
}

QString TKvComPortObj::LinePrefix(int64_t i) const {
    QString p;
    AppendLinePrefix(p, i);
    return p;
}

void TKvComPortObj::AppendLinePrefix(QString& out, int64_t i) const {
    AppendLinePrefixAt(out, i, -1);
}

QString TKvComPortObj::LinePrefixAt(int64_t i, int64_t us) const {
    QString p;
    AppendLinePrefixAt(p, i, us);
    return p;
}

// Writes the line number first and the stamp after it. A time is used only with millisecond
// stamps; a negative one means that none is known, and the present time stands in. The codes
// passed on are 0 for the date, 1 for the time and 2 for both.
void TKvComPortObj::AppendLinePrefixAt(QString& out, int64_t i, int64_t us) const {
    if (FMsStamps && FShowTime) {
        if (FShowLineNumber)
            AppendLineNumberText(out, i);
        AppendTimeStampMs(out, FShowDate ? 2 : 1, us < 0 ? KvNowUs() : us);
        return;
    }
    if (FShowLineNumber)
        AppendLineNumberText(out, i);
    const bool date = FShowDate, time = FShowTime;
    if (date && time)
        out += TimeStampText(2);
    else if (date)
        out += TimeStampText(0);
    else if (time)
        out += TimeStampText(1);
}

void TKvComPortObj::PrefixLinesFrom(TKvLogView* view, qsizetype start,
                                    const std::vector<int64_t>& times) const {
    if (!FShowLineNumber && !FShowDate && !FShowTime)
        return;
    std::vector<TKvStyleSpan> line, moved;
    for (qsizetype i = std::max<qsizetype>(start, 0); i < view->Count(); ++i) {
        const size_t k = size_t(i - start);
        const QString prefix = LinePrefixAt(i, k < times.size() ? times[k] : -1);
        // The line's colours stay on its characters.
        line.clear();
        moved.clear();
        view->Store().LineStyles(i, line);
        KvSliceStyles(line, 0, view->Store().LineLength(i), prefix.size(), moved);
        view->PutLine(i, prefix + view->Line(i), moved);
    }
}

void TKvComPortObj::FlushDisplay() {
    // The thread object is missing early in construction and late in destruction, when a note may
    // still be logged.
    if (FComUIHandleThread)
        FComUIHandleThread->DrainToUI(true);
}

void TKvComPortObj::ShowAllRead() {
    if (!FComUIHandleThread)
        return;
    // What waits now, a piece at a time, so that no more is staged at once
    // than a piece.
    qint64 left = BytesWaiting();
    for (;;) {
        FComUIHandleThread->RenderAll();
        if (left <= 0)
            break;
        const qint64 n = DeliverWaiting(left);
        if (n <= 0)
            break;
        left -= n;
    }
}

void TKvComPortObj::ComPortRxChar(TComPort*, int32_t count) {
    FComReceiveString.clear();
    FComReceiveStyles.clear();
    FTimed = TKvTimedText();
    FComReceiveCount += count;
    switch (FReceiveFormat.load()) {
    case rfAscii:
        ReceiveText(count);
        break;
    case rfHex:
    case rfGraphic:
        ReceiveBytes(count, false);
        ScrollLog();
        break;
    case rfProtocol:
        ReceiveBytes(count, true);
        ScrollLog();
        break;
    case rfFile:
        ReceiveCapture(count);
        ScrollLog();
        break;
    default:
        // An unknown format still takes the bytes off the line.
        Read(FComReceiveBuffer.get(), std::min(count, kReceiveBufferSize - 1));
        ScrollLog();
        break;
    }
}

QString TKvComPortObj::DecodeReceived(const char* bytes, int n) {
    return FCompatibleUnicode ? FTextDecoder.Decode(bytes, n) : QString::fromLatin1(bytes, n);
}

QString TKvComPortObj::DecodeShown(const char* bytes, int n, std::vector<TKvStyleSpan>* styles) {
    QString text = DecodeReceived(bytes, n);
    if (FInterpretColours) {
        // The style the last codes left holds from the text's start on (a
        // code at the very start takes its place).
        std::vector<TKvStyleSpan> own;
        if (styles && !FAnsiFilter.Style().IsDefault())
            own.push_back({0, FAnsiFilter.Style()});
        QString out;
        // Most text holds no sequence: it goes on without a copy.
        if (!FAnsiFilter.HasPending() && !text.contains(QChar(0x1B)))
            out = std::move(text);
        else
            out = FAnsiFilter.Filter(text, styles ? &own : nullptr);
        if (styles)
            styles->insert(styles->end(), own.begin(), own.end());
        return out;
    }
    // A sequence that was waiting when the choice changed is shown, not lost.
    const QString waiting = FAnsiFilter.TakePending();
    return waiting.isEmpty() ? text : waiting + text;
}

void TKvComPortObj::ReceiveText(int32_t count) {
    count = std::clamp(count, 0, kReceiveBufferSize - 1);
    int n = Read(FComReceiveBuffer.get(), count);
    const int64_t pauseUs = int64_t(FRowPauseMs.load()) * 1000;
    if (pauseUs > 0 || FMsStamps || OnReceivedText) {
        // Each piece decoded on its own, for its time and a pause before it.
        std::vector<size_t> firsts;
        FTimed = KvTimedText(
            FComReceiveBuffer.get(), n, LastReadPieces(),
            [this, &firsts](const char* b, qsizetype len) {
                firsts.push_back(FComReceiveStyles.size());
                return DecodeShown(b, int(len), &FComReceiveStyles);
            },
            pauseUs, FTextLineOpen, FLastPieceUs);
        FComReceiveString = FTimed.Text;
        // Each piece's styles move to where its text lies in the whole.
        for (size_t k = 0; k < firsts.size() && k < FTimed.Marks.size(); ++k) {
            const size_t end = k + 1 < firsts.size() ? firsts[k + 1] : FComReceiveStyles.size();
            for (size_t j = firsts[k]; j < end; ++j)
                FComReceiveStyles[j].Start += FTimed.Marks[k].first;
        }
    } else {
        FComReceiveString = DecodeShown(FComReceiveBuffer.get(), n, &FComReceiveStyles);
        if (!LastReadPieces().empty())
            FLastPieceUs = LastReadPieces().back().LastUs;
        if (!FComReceiveString.isEmpty())
            FTextLineOpen = !FComReceiveString.endsWith(QLatin1Char('\n'));
    }
    ShowReceivedText();
}

void TKvComPortObj::ShowReceivedText() {
    if (OnReceivedText) {
        // Text that was not decoded piece by piece (a capture's rest) counts
        // as read with the first piece of its read.
        std::vector<std::pair<qsizetype, int64_t>> single;
        if (FTimed.Marks.empty() || FTimed.Text.size() != FComReceiveString.size())
            single.emplace_back(0, LastReadPieces().empty() ? KvNowUs()
                                                            : LastReadPieces().front().FirstUs);
        const auto& readUs = single.empty() ? FTimed.Marks : single;
        if (FComReceiveString.contains(QChar(0))) {
            QString dotted = FComReceiveString;
            dotted.replace(QChar(0), QLatin1Char('.'));
            OnReceivedText(dotted, readUs);
        } else {
            OnReceivedText(FComReceiveString, readUs);
        }
    }
    QString& chunk = FComReceiveString;
    std::vector<TKvStyleSpan>& styles = FComReceiveStyles;
    TKvLogView* view = FLogMemo.data();
    if (!view)
        return;
    const bool prefixed = FShowLineNumber || FShowDate || FShowTime;
    // Lines started by this text date from the read that brought it.
    const int64_t readUs = LastReadPieces().empty() ? -1 : LastReadPieces().front().FirstUs;
    if (!prefixed) {
        FlushDisplay();
        view->BeginUpdate();
        view->SetClock(readUs);
        const qsizetype taken = chunk.size();
        // A CR LF that a read cut in two is the line break all the same: the
        // trim took the CR, and the LF would join the next line to this one.
        if (FCrEnded && chunk.startsWith(QLatin1Char('\n'))) {
            chunk.remove(0, 1);
            for (TKvStyleSpan& sp : styles)
                sp.Start = std::max<qsizetype>(0, sp.Start - 1);
            FNeedNewLine = true;
        }
        if (taken > 0)
            FCrEnded = FComReceiveString.endsWith(QLatin1Char('\r'));
        if (!chunk.isEmpty()) {
            const bool endsLine = chunk.back() == QLatin1Char('\n');
            // The view is trimmed at its ends: the chunk's end always, its
            // start while the view is blank. NULs there go with the trim.
            ShowNuls(chunk, view->Store().IsEmpty(), &styles);
            if (FNeedNewLine)
                view->Add(chunk, styles);
            else
                view->AppendToLine(view->Count() - 1, chunk, styles);
            FNeedNewLine = endsLine;
        }
        view->Trim();
        view->SetClock(-1);
        view->CaretToEnd();
        view->EndUpdate();
        FComProcessedCount += taken;
        FLastLineStr = view->Line(view->Count() - 1);
        NotifyOwner(0);
        view->ScrollToLastLine();
        return;
    }
    qsizetype staged;
    bool sleeping, wake = false;
    FComHandleThread_Wait = true;
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        // The chunk continues the staged text at its very end: after a line
        // break it starts a new line instead of joining the line before it.
        const qsizetype last = FStringInternalMemo.SegmentCount() - 1;
        FStringInternalMemo.AppendToLine(last, chunk, styles);
        FStagedLineUs.resize(size_t(FStringInternalMemo.SegmentCount()), -1);
        if (FMsStamps) {
            const std::vector<int64_t> times = FTimed.SegmentTimes();
            // The line it continues keeps the time of its first character.
            for (size_t j = 0; j < times.size(); ++j) {
                const size_t at = size_t(last) + j;
                if (at < FStagedLineUs.size() && (j > 0 || FStagedLineUs[at] < 0))
                    FStagedLineUs[at] = times[j];
            }
        } else {
            for (size_t at = size_t(last); at < FStagedLineUs.size(); ++at)
                if (FStagedLineUs[at] < 0)
                    FStagedLineUs[at] = readUs;
        }
        FComHandleThread_Wait = false;
        staged = FStringInternalMemo.Count();
        sleeping = FComUIHandleThread->FSleeping.load();
        if (staged >= FBackGroundProcessRecordCount && sleeping) {
            FComUIHandleThread->FSleeping.store(false);
            wake = true;
        }
    }
    if (staged >= FBackGroundProcessRecordCount) {
        if (wake)
            FComUIHandleThread->Wake();
        return;
    }
    if (!sleeping)
        return;
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        ClearInternalBuff(100);
    }
    FlushDisplay();
    const qsizetype taken = chunk.size();
    view->BeginUpdate();
    if (!chunk.isEmpty() && FStampedBlank >= 0 && FStampedBlank == view->Count() - 1) {
        // The blank line after "Was Opened." gives way to the first line
        // received, which gets a stamp of its own.
        view->DeleteLine(FStampedBlank);
        view->Trim();
        FNeedNewLine = true;
    }
    if (!chunk.isEmpty())
        FStampedBlank = -1;
    view->SetClock(readUs);
    qsizetype start = view->Count();
    if (!chunk.isEmpty()) {
        const bool endsLine = chunk.back() == QLatin1Char('\n');
        // Behind a line prefix only the end of the log is trimmed.
        ShowNuls(chunk, false, &styles);
        // A chunk after one that ended its line starts a new line; the
        // unprefixed path keeps the same rule.
        if (chunk.front() == QLatin1Char('\n') || (FNeedNewLine && view->Count() > 0))
            view->Add(chunk, styles);
        else
            view->AppendToLine(view->Count() - 1, chunk, styles);
        FNeedNewLine = endsLine;
    }
    std::vector<int64_t> times;
    if (FMsStamps) {
        // The new lines are the last segments of the chunk.
        std::vector<int64_t> segs = FTimed.SegmentTimes();
        if (chunk.endsWith(QLatin1String("\r\n")))
            segs.pop_back();
        const qsizetype lines = view->Count() - start;
        for (qsizetype k = 0; k < lines; ++k) {
            const qsizetype j = qsizetype(segs.size()) - lines + k;
            times.push_back(j >= 0 ? segs[size_t(j)] : -1);
        }
    }
    PrefixLinesFrom(view, start, times);
    view->Trim();
    view->SetClock(-1);
    view->EndUpdate();
    FComProcessedCount += taken;
    FLastLineStr = view->Line(view->Count() - 1);
    view->CaretToEnd();
    NotifyOwner(0);
    view->ScrollToLastLine();
}

void TKvComPortObj::ReceiveBytes(int32_t count, bool protocol) {
    count = std::clamp(count, 0, kReceiveBufferSize - 1);
    char* buf = FComReceiveBuffer.get();
    std::memset(buf, 0, size_t(count));
    FComHandleThread_Wait = true;
    int n = Read(buf, count);
    bool wake = false;
    TKvThread* worker = protocol ? static_cast<TKvThread*>(FComPackParserThread.get())
                                 : static_cast<TKvThread*>(FComUIHandleThread.get());
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        if (FComReceiveInternalBuffer.isEmpty())
            ClearInternalBuff(100);
        // The pieces are recorded before the append, because the buffer's present size is the
        // position where the new bytes begin.
        if (!protocol)
            KvStagePieces(FStagedPieces, FComReceiveInternalBuffer.size(), LastReadPieces(),
                          FLastPieceUs);
        else if (!LastReadPieces().empty())
            FLastPieceUs = LastReadPieces().back().LastUs;
        FComReceiveInternalBuffer.append(buf, count);
        // Checked under the same lock under which the parser thread puts itself to sleep. A thread
        // that has just found too few bytes is thus seen as sleeping and woken, and one still
        // awake finds the new bytes on its next pass.
        if (worker->FSleeping.load()) {
            worker->FSleeping.store(false);
            wake = true;
        }
    }
    FComHandleThread_Wait = false;
    if (protocol && n > 0)
        FComProcessedCount += n;
    if (wake)
        worker->Wake();
}

// Ends a capture that failed and returns to text. The name is copied before it is cleared, for the
// message. The workbook is moved out before the format changes, since ChangeReceiveFormat would
// otherwise finish it and open it.
void TKvComPortObj::StopCapture(const QString& reason) {
    const QString name = FFileStreamName;
    if (FFileStream) {
        FFileStream->close();
        FFileStream.reset();
    }
    FFileStreamName.clear();
    Log(QStringLiteral("Capture to ") + name + QStringLiteral(" stopped: ") + reason);
    // What the workbook holds so far is kept, but not shown.
    FinishWorkbook(std::move(ExcelApp), false);
    ChangeReceiveFormat(rfFile, rfAscii);
    if (OnCaptureStopped)
        OnCaptureStopped(this);
}

void TKvComPortObj::FinishWorkbook(std::shared_ptr<TKvExcelApp> book, bool show) {
    if (!book)
        return;
    QString reason;
    if (!book->Complete(&reason)) {
        Log(QStringLiteral("Can not write ") + book->FileName() + QStringLiteral(": ") + reason);
        return;
    }
    if (show)
        KvOpenDocument(book->FileName());
}

// Writes one read to the capture, chosen by the file's extension: decoded text for txt and log,
// one cell per byte for xls and xlsx, raw bytes to the open stream for others. When writing fails,
// the capture is stopped and the same data is shown in the view.
void TKvComPortObj::ReceiveCapture(int32_t count) {
    count = std::clamp(count, 0, kReceiveBufferSize - 1);
    if (FFileStreamName.isEmpty()) {
        // The capture format without a capture: the bytes are shown, never dropped.
        if (!FNoCaptureNoted) {
            FNoCaptureNoted = true;
            Log(QStringLiteral("No capture file is open: received data is shown as text."));
        }
        ReceiveText(count);
        return;
    }
    char* buf = FComReceiveBuffer.get();
    const int n = Read(buf, count);
    const QString ext = QFileInfo(FFileStreamName).suffix().toLower();
    QString failed;
    if (ext == QLatin1String("txt") || ext == QLatin1String("log")) {
        // Escape sequences stay in the text, as the colour filter is not applied to a capture.
        // Decoding comes before a possible StopCapture, whose format change resets the decoder and
        // would lose a character begun in the previous read.
        const QString text = DecodeReceived(buf, n);
        QFile f(FFileStreamName);
        QByteArray bytes = KvAnsiEncode(text);
        bytes.append("\r\n", 2);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append) ||
            !KvWriteAll(f, bytes.constData(), bytes.size())) {
            failed = f.errorString();
        } else {
            f.close();
            FComProcessedCount += n;
            NotifyOwner(0);
            return;
        }
        StopCapture(failed);
        // What the file did not take is shown instead.
        FComReceiveString = text;
        ShowReceivedText();
        return;
    }
    if (ext == QLatin1String("xls") || ext == QLatin1String("xlsx")) {
        try {
            FExcelAppRows = WriteExcelRows(n, FExcelAppRows);
            return;
        } catch (const std::exception& e) {
            failed = QString::fromLocal8Bit(e.what());
        }
    } else if (FFileStream) {
        if (KvWriteAll(*FFileStream, buf, n)) {
            FComProcessedCount += n;
            NotifyOwner(0);
            return;
        }
        failed = FFileStream->errorString();
    } else {
        return;
    }
    StopCapture(failed);
    FComReceiveString = DecodeReceived(buf, n);
    ShowReceivedText();
}

// Writes each byte as a number in column 2, one per row, and returns the next free row. Starting
// from 0, three bytes fill rows 1 to 3 and give 4; two more then fill rows 4 and 5 and give 6. A
// missing workbook raises an exception, which ReceiveCapture turns into the end of the capture.
int64_t TKvComPortObj::WriteExcelRows(int32_t n, int64_t rows) {
    int64_t r = rows == 0 ? 1 : rows;
    if (n > 0 && !ExcelApp)
        throw std::runtime_error("the workbook could not be created");
    const uint8_t* buf = reinterpret_cast<const uint8_t*>(FComReceiveBuffer.get());
    for (int32_t j = 0; j < n; ++j, ++r)
        ExcelApp->SetCellValue(r, 2, double(buf[j]));
    return r;
}

// Adds a line of the program's own to the log. Without a view placed in a window the message is
// shown as a notice instead and nothing is added.
void TKvComPortObj::Log(const QString& msg) {
    TKvLogView* view = FLogMemo.data();
    if (!view || !view->parentWidget()) {
        KvShowInformation(FComportFullName, FComportFullName + QStringLiteral(", ") + msg);
        return;
    }
    FlushDisplay();
    FTextLineOpen = false;
    // Whatever is received next starts a line of its own.
    FNeedNewLine = true;
    qsizetype start = view->Count();
    view->BeginUpdate();
    view->Add(msg);
    PrefixLinesFrom(view, start);
    // An empty message leaves a stamped blank line whose index is remembered, so that the next
    // received text can take its place. Any other message cancels that.
    FStampedBlank = msg.isEmpty() ? start : -1;
    view->EndUpdate();
    view->ScrollToLastLine();
    NotifyOwner(0);
}

void TKvComPortObj::LogBuff(const QString& flag, const uint8_t* buff, int32_t len) {
    QString msg = flag;
    for (int32_t k = 0; k < len; ++k)
        AppendHexByte(msg, buff[k]);
    Log(msg);
}

void TKvComPortObj::SetKeepColourCodes(bool on) {
    FPortLog.SetKeepCodes(on);
    if (FLogMemo)
        FLogMemo->SetKeepCodes(on);
}

// Saves under the given path, or under the remembered one when it is empty; with neither, or
// without a view, it returns quietly. A new path is remembered only after the save succeeded. A
// failure raises an exception and also suspends the timed saves until a later save works.
void TKvComPortObj::SaveLog(const QString& fullLogFilePath) {
    QString path = fullLogFilePath;
    if (path.isEmpty())
        path = FullLogFileNameValue;
    if (path.isEmpty() || !FLogMemo)
        return;
    FlushDisplay();
    if (path != FPortLog.Path()) {
        // A log that was never started takes the whole view.
        FPortLog.Begin(path, 0);
        FLogMemo->TakeLowestLogChange();
    }
    QString reason;
    if (!FPortLog.Save(FLogMemo->Store(), FLogMemo->TakeLowestLogChange(), &reason)) {
        FLogGrowFailed = true;
        throw std::runtime_error(reason.toLocal8Bit().toStdString());
    }
    FLogGrowFailed = false;
    if (!fullLogFilePath.isEmpty())
        FullLogFileNameValue = fullLogFilePath;
    KeepViewLimit();
}

void TKvComPortObj::KeepViewLimit() {
    TKvLogView* view = FLogMemo.data();
    if (FViewLineLimit <= 0 || !view || view->Count() <= FViewLineLimit)
        return;
    // Only lines the file holds for good may leave.
    const qsizetype n = std::min(view->Count() - FViewLineLimit, FPortLog.SavedLines());
    if (n <= 0)
        return;
    FPortLog.Dropping(view->Store(), n);
    view->DropFront(n);
}

void TKvComPortObj::StartLogFile(const QString& path) {
    FlushDisplay();
    // The next line logged, the port's opening, is the first of its file.
    FPortLog.Begin(path, FLogMemo ? FLogMemo->Count() : 0);
    if (FLogMemo)
        FLogMemo->TakeLowestLogChange();
    FullLogFileNameValue = path;
    FLogGrowFailed = false;
    if (!FLogGrowTimer) {
        // Armed by what the log receives: an idle port wakes nobody.
        FLogGrowTimer = new QTimer(this);
        FLogGrowTimer->setSingleShot(true);
        FLogGrowTimer->setInterval(1000);
        connect(FLogGrowTimer, &QTimer::timeout, this, [this] { SaveGrownLog(); });
    }
}

void TKvComPortObj::SaveGrownLog() {
    // Written as it grows, so that no save (the one at exit least of all)
    // has much to write, and in slices of what was shown, so that a flood's
    // second of lines never holds the window at once. A failure waits for
    // the next save the user sees.
    if (!Connected() || FLogGrowFailed || !FLogMemo || FPortLog.Pending(FLogMemo->Store()) == 0 ||
        FullLogFileNameValue.isEmpty())
        return;
    if (FullLogFileNameValue != FPortLog.Path()) {
        FPortLog.Begin(FullLogFileNameValue, 0);
        FLogMemo->TakeLowestLogChange();
    }
    QString reason;
    bool more = false;
    if (!FPortLog.Save(FLogMemo->Store(), FLogMemo->TakeLowestLogChange(), &reason, kLogSliceChars,
                       &more)) {
        FLogGrowFailed = true;
        return;
    }
    KeepViewLimit();
    // The next slice after the events waiting: the grow timer keeps its second.
    if (more)
        QTimer::singleShot(0, this, [this] { SaveGrownLog(); });
}

void TKvComPortObj::ApplyUIOps(std::vector<TKvUIOp>& ops) {
    TKvLogView* view = FLogMemo.data();
    bool touched = false, rows = false, textEnd = false;
    int32_t points = 0;
    if (view)
        view->BeginUpdate();
    for (TKvUIOp& op : ops) {
        switch (op.Kind) {
        case TKvUIOp::TextFirst: {
            if (!view)
                break;
            touched = true;
            QStringView s = TrimLow(op.Text);
            const qsizetype lead = s.data() - op.Text.data();
            qsizetype last = view->Count() - 1;
            const int64_t us = op.Times.empty() ? -1 : op.Times.front();
            view->SetClock(us);
            // The colours of s behind a prefix of `at` characters.
            std::vector<TKvStyleSpan> styles;
            auto stylesAt = [&](qsizetype at) -> const std::vector<TKvStyleSpan>& {
                KvSliceStyles(op.Styles, lead, lead + s.size(), at, styles);
                return styles;
            };
            if (FNeedNewLine && view->Count() > 0 && last != FStampedBlank) {
                const QString prefix = LinePrefixAt(view->Count(), us);
                view->Add(prefix + s.toString(), stylesAt(prefix.size()));
            } else if (last == FStampedBlank || TrimLow(view->Line(last)).isEmpty()) {
                const QString prefix = LinePrefixAt(last, us);
                view->PutLine(last, prefix + s.toString(), stylesAt(prefix.size()));
            } else if (!op.Text.isEmpty() && op.Text.front() == QLatin1Char('\n')) {
                view->Add(op.Text, op.Styles);
            } else {
                view->AppendToLine(last, s, stylesAt(0));
            }
            FNeedNewLine = false;
            FStampedBlank = -1;
            break;
        }
        case TKvUIOp::TextLine: {
            if (!view)
                break;
            touched = true;
            FStampedBlank = -1;
            QString line;
            std::vector<TKvStyleSpan> styles;
            size_t k = 0;
            for (QStringView s : QStringView(op.Text).split(u"\r\n")) {
                line.resize(0);
                const int64_t us = k < op.Times.size() ? op.Times[k] : -1;
                AppendLinePrefixAt(line, view->Count(), us);
                view->SetClock(us);
                ++k;
                const QStringView t = TrimLow(s);
                styles.clear();
                const qsizetype at = t.data() - op.Text.data();
                KvSliceStyles(op.Styles, at, at + t.size(), line.size(), styles);
                line += t;
                view->Add(line, styles);
            }
            break;
        }
        case TKvUIOp::TextCont:
            if (!view)
                break;
            touched = true;
            FStampedBlank = -1;
            view->AppendToLine(view->Count() - 1, op.Text, op.Styles);
            break;
        case TKvUIOp::TextEnd:
            textEnd = true;
            FNeedNewLine = !op.Text.isEmpty();
            break;
        case TKvUIOp::Row: {
            if (!op.Block)
                break;
            const TKvLineBlock& block = *op.Block;
            if (!view || !view->parentWidget()) {
                for (qsizetype i = 0; i < block.Count(); ++i)
                    Log(block.Line(i));
                break;
            }
            touched = rows = true;
            if (!FShowLineNumber && !FShowDate && !FShowTime) {
                // Adding the block adds each row in turn.
                view->SetClock(op.Times.empty() ? -1 : op.Times.front());
                view->Add(std::move(op.Block));
                break;
            }
            QString line;
            for (qsizetype i = 0; i < block.Count(); ++i) {
                line.resize(0);
                const int64_t us = size_t(i) < op.Times.size() ? op.Times[size_t(i)] : -1;
                AppendLinePrefixAt(line, view->Count(), us);
                view->SetClock(us);
                line += block.Line(i);
                view->Add(line);
            }
            break;
        }
        case TKvUIOp::Points:
            if (FSeriesGuard && !op.Ys.empty())
                FSeriesGuard->AddY(op.Ys.data(), int(op.Ys.size()));
            points += int32_t(op.Ys.size());
            break;
        }
    }
    if (view) {
        view->SetClock(-1);
        view->EndUpdate();
        if (textEnd)
            FLastLineStr = view->Line(view->Count() - 1);
        if (rows)
            view->ScrollToLastLine();
    }
    if (touched)
        NotifyOwner(0);
    if (points > 0)
        NotifyOwner(points);
}
