#include "port/KvComUIHandleThread.h"

#include "formats/KvCodePage.h"
#include "platform/KvTurnShare.h"
#include "port/KvComPortObj.h"
#include "port/KvSeries.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
// How much rendered work may wait for the user-interface thread before the
// display thread pauses: bounds both memory and the length of one drain.
constexpr size_t kMaxOutWeight = 4 * 1024 * 1024;
// Bytes or lines taken from a staging store in one pass.
constexpr int64_t kSliceBytes = 16 * 1024;
constexpr int64_t kSliceLines = 1024;
// How long one hand-over may keep the window's thread before it lets other
// events run.
constexpr qint64 kDrainBudgetMs = 2;
// Rows of one hand-over piece, in characters.
constexpr qsizetype kMaxOpChars = 128 * 1024;
// Blocks from this size on are built in the arena.
constexpr size_t kArenaBlockBytes = 16 * 1024;
// History kept before the current row, for text columns of up to this many bytes.
constexpr size_t kHistKeep = 64;
} // namespace

TComUIHandleThread::TComUIHandleThread(TKvComPortObj* owner)
    : TKvThread("kv-display"), FKvComPortObj(owner) {}

TComUIHandleThread::~TComUIHandleThread() {
    Terminate();
    WaitFor();
}

void TComUIHandleThread::Terminate() {
    { std::lock_guard<std::mutex> g(FOutMutex); }
    TKvThread::Terminate();
    FOutDrained.notify_all();
}

void TComUIHandleThread::ResetRowState() {
    FRow.clear();
    FRowEnd = 0;
    FRowOrigin = 0;
    FHist.clear();
    FHistStart = 0;
}

TComUIHandleThread::TPassResult TComUIHandleThread::OnePass() {
    TKvComPortObj* o = FKvComPortObj;
    if (o->FComHandleThread_Wait.load())
        return Continue;
    int32_t reset = FNeedToReset.load();
    if (reset == 0 || reset == 1) {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        o->ClearInternalBuff(reset);
        if (reset == 1)
            ResetRowState();
    }
    switch (o->FReceiveFormat.load()) {
    case rfAscii:
        return PassText();
    case rfHex:
        return PassHex();
    case rfGraphic:
        return PassGraphic();
    default: {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        Flush();
        FSleeping.store(true);
        return Sleep;
    }
    }
}

void TComUIHandleThread::Execute() {
    KvGiveWayToReaders();
    for (;;) {
        if (!SleepWhileMarked())
            return;
        TPassResult r;
        {
            // What a pass rendered is handed over under the same lock, so a
            // pass run by RenderAll never overtakes it.
            std::lock_guard<std::mutex> pass(FPassMutex);
            r = OnePass();
            if (r == Continue)
                Flush();
        }
        if (r == Continue) {
            WaitForRoom();
            if (FKvComPortObj->FComHandleThread_Wait.load())
                std::this_thread::yield();
        }
    }
}

TComUIHandleThread::TPassResult TComUIHandleThread::SleepIfDone(bool textFormat) {
    TKvComPortObj* o = FKvComPortObj;
    std::lock_guard<std::mutex> g(ReceiveBufferLock);
    int64_t size =
        textFormat ? o->FStringInternalMemo.Count() : int64_t(o->FComReceiveInternalBuffer.size());
    if (FUIStartIndex < size || o->FComHandleThread_Wait.load())
        return Continue;
    // The last line shown may have grown since (its line break included).
    if (textFormat && FTextTakenOpen && FUIStartIndex > 0 &&
        (o->FStringInternalMemo.LineLength(FUIStartIndex - 1) > FTextTaken.size() ||
         o->FStringInternalMemo.EndsWithLineBreak()))
        return Continue;
    if (textFormat) {
        // Whether the next chunk starts a new line, as the direct path would know it.
        const TKvLineStore& st = o->FStringInternalMemo;
        bool endsWithLf =
            st.EndsWithLineBreak() ||
            (!st.IsEmpty() && st.Line(st.SegmentCount() - 1).endsWith(QLatin1Char('\n')));
        TKvUIOp end{TKvUIOp::TextEnd, endsWithLf ? QStringLiteral("1") : QString(), {}};
        Emit(std::move(end), 1);
    }
    o->ClearInternalBuff(100);
    ResetRowState();
    FTextTaken.clear();
    FTextTakenOpen = false;
    // Everything rendered is handed over before the thread is seen asleep,
    // so the receive path never shows a later chunk first.
    Flush();
    FSleeping.store(true);
    return Sleep;
}

TComUIHandleThread::TPassResult TComUIHandleThread::PassText() {
    TKvComPortObj* o = FKvComPortObj;
    std::vector<QString> lines;
    std::vector<std::vector<TKvStyleSpan>> styles;
    std::vector<int64_t> times;
    int64_t first = 0;
    QString grown, oldTaken, newTaken;
    std::vector<TKvStyleSpan> newStyles;
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        TKvLineStore& st = o->FStringInternalMemo;
        int64_t count = st.Count();
        first = FUIStartIndex;
        if (FTextTakenOpen && first > 0) {
            QString now = st.Line(first - 1);
            if (now.size() > FTextTaken.size()) {
                grown = now.mid(FTextTaken.size());
                oldTaken = FTextTaken;
                newTaken = now;
                st.LineStyles(first - 1, newStyles);
            }
            FTextTaken = now;
        }
        int64_t end = std::min(count, first + kSliceLines);
        lines.reserve(size_t(std::max<int64_t>(0, end - first)));
        styles.resize(size_t(std::max<int64_t>(0, end - first)));
        for (int64_t k = first; k < end; ++k) {
            lines.push_back(st.Line(k));
            st.LineStyles(k, styles[size_t(k - first)]);
        }
        // Read times go with the lines: stamps, and the merged view's order.
        for (int64_t k = first; k < end; ++k)
            times.push_back(size_t(k) < o->FStagedLineUs.size() ? o->FStagedLineUs[size_t(k)] : -1);
        FUIStartIndex = std::max(first, end);
        bool lastOpen = FUIStartIndex == count && count > 0 && !st.EndsWithLineBreak();
        if (end > first)
            FTextTaken = lines.back();
        FTextTakenOpen = lastOpen && (end > first || FTextTakenOpen);
    }
    if (!grown.isEmpty()) {
        // The line was shown trimmed; what it gained continues it.
        o->FComProcessedCount += grown.size();
        QString before = TrimLow(oldTaken).toString();
        const QStringView afterView = TrimLow(newTaken);
        QString after = afterView.toString();
        ShowNuls(before);
        ShowNuls(after);
        // Where the extra characters lie in the line as staged (a trimmed
        // text keeps its length through ShowNuls): for their colours.
        qsizetype from;
        QString extra;
        if (after.startsWith(before)) {
            from = (afterView.data() - newTaken.data()) + before.size();
            extra = after.mid(before.size());
        } else {
            const QStringView g = TrimLow(grown);
            from = oldTaken.size() + (g.data() - grown.data());
            extra = g.toString();
        }
        ShowNuls(extra);
        if (!extra.isEmpty()) {
            TKvUIOp op{TKvUIOp::TextCont, std::move(extra), {}};
            KvSliceStyles(newStyles, from, from + op.Text.size(), 0, op.Styles);
            Emit(std::move(op), 16);
        }
    }
    for (size_t j = 0; j < lines.size(); ++j) {
        int64_t k = first + int64_t(j);
        o->FComProcessedCount += lines[j].size();
        size_t weight = size_t(lines[j].size()) + 16;
        QString s = (j + 1 == lines.size()) ? lines[j] : std::move(lines[j]);
        ShowNuls(s, true, &styles[j]);
        TKvUIOp op{k == 0 ? TKvUIOp::TextFirst : TKvUIOp::TextLine, std::move(s), {}};
        op.Styles = std::move(styles[j]);
        if (j < times.size())
            op.Times.push_back(times[j]);
        Emit(std::move(op), weight);
    }
    return SleepIfDone(true);
}

QString& TComUIHandleThread::NextRow() {
    FRowText.resize(0);
    return FRowText;
}

void TComUIHandleThread::EndRow(QStringView row, bool mayHoldCrLf, int64_t us) {
    if (FBatch.empty() || FBatch.back().Kind != TKvUIOp::Row || FBlockChars >= kMaxOpChars) {
        FBatch.push_back(TKvUIOp{TKvUIOp::Row, QString(), {}, 0});
        // Blocks of a flood are alike: reserve what the last one took, in the
        // arena once they are large enough for the log to take them whole.
        FBatch.back().Block =
            std::make_unique<TKvLineBlock>(FLastBlockBytes + FLastBlockBytes / 16,
                                           FLastBlockBytes >= kArenaBlockBytes ? &FArena : nullptr);
        FBlockChars = 0;
    }
    TKvUIOp& op = FBatch.back();
    op.Block->AddLine(row, mayHoldCrLf);
    op.Times.resize(size_t(op.Block->Count()), us);
    ++op.Count;
    FBlockChars += row.size() + 2;
    FBatchWeight += 80;
}

TComUIHandleThread::TPassResult TComUIHandleThread::PassHex() {
    TKvComPortObj* o = FKvComPortObj;
    std::string slice;
    int64_t p;
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        const QByteArray& buf = o->FComReceiveInternalBuffer;
        if (FClearsSeen != FClears) {
            FClearsSeen = FClears;
            ResetRowState();
        }
        p = FUIStartIndex;
        int64_t end = std::min<int64_t>(buf.size(), p + kSliceBytes);
        if (end > p)
            slice.assign(buf.constData() + p, size_t(end - p));
        FUIStartIndex = std::max(p, end);
        // The pieces the slice holds bytes of, the one under its start first.
        const std::vector<TKvStagedPiece>& staged = o->FStagedPieces;
        auto it = std::upper_bound(staged.begin(), staged.end(), p,
                                   [](int64_t v, const TKvStagedPiece& s) { return v < s.Start; });
        if (it != staged.begin())
            --it;
        FPieces.clear();
        for (; it != staged.end() && it->Start < end; ++it)
            FPieces.push_back(*it);
    }
    const int64_t pauseUs = int64_t(o->FRowPauseMs.load()) * 1000;
    size_t piece = 0;
    const int32_t n = o->FHexModeFormatCount.load();
    const bool withString = o->FHexModeWithString.load();
    if (FHist.empty())
        FHistStart = p;
    // Whole runs of a row at a time; the rows are those of one byte at a time.
    const char* d = slice.data();
    const size_t len = slice.size();
    size_t i = 0;
    while (i < len) {
        for (; piece < FPieces.size() && FPieces[piece].Start <= p; ++piece) {
            // The device paused before this piece: the row ends here, and
            // rows start again from here.
            const TKvStagedPiece& pc = FPieces[piece];
            if (pc.Start == p && pauseUs > 0 && pc.GapUs >= pauseUs) {
                if (!FRow.isEmpty())
                    EndPartialRow(n, withString);
                FRowOrigin = FRowEnd = p;
            }
            FPieceUs = pc.FirstUs;
        }
        if (FRow.isEmpty())
            FRowUs = FPieceUs;
        size_t take = len - i;
        if (n > 0)
            take = std::min(take, size_t(n - (p - FRowOrigin) % n));
        if (piece < FPieces.size())
            take = std::min(take, size_t(FPieces[piece].Start - p));
        FHist.append(d + i, take);
        AppendHexBytes(FRow, d + i, qsizetype(take));
        i += take;
        p += int64_t(take);
        if (n > 0 && (p - FRowOrigin) % n == 0) {
            FRowEnd = p;
            if (withString) {
                // Hexadecimal pairs, three blanks, the text column: written
                // straight into one buffer.
                int64_t from = std::max<int64_t>(0, p - n - FHistStart);
                const QStringView hex = TrimLow(FRow);
                const qsizetype head = hex.size() + 3;
                if (FRowBuf.size() < size_t(head))
                    FRowBuf.resize(size_t(head) + 256);
                std::memcpy(FRowBuf.data(), hex.utf16(), size_t(hex.size()) * 2);
                FRowBuf[size_t(hex.size())] = FRowBuf[size_t(hex.size()) + 1] =
                    FRowBuf[size_t(hex.size()) + 2] = u' ';
                bool hasCr = false;
                const qsizetype text = WriteDisplayText(FRowBuf, head, FHist.data() + from,
                                                        qsizetype(p - FHistStart - from), &hasCr);
                EndRow(QStringView(FRowBuf.data(), head + text), hasCr, FRowUs);
            } else {
                EndRow(FRow, false, FRowUs);
            }
            FRow.resize(0);
            if (FHist.size() > 4 * kHistKeep) {
                size_t drop = FHist.size() - kHistKeep;
                FHist.erase(0, drop);
                FHistStart += int64_t(drop);
            }
        }
    }
    o->FComProcessedCount += int64_t(slice.size());
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        if (FUIStartIndex < int64_t(o->FComReceiveInternalBuffer.size()))
            return Continue;
    }
    // End of the buffer: what is left is a partial row.
    if (!FRow.isEmpty())
        EndPartialRow(n, withString);
    if (o->FComHandleThread_Wait.load())
        return Continue;
    return SleepIfDone(false);
}

void TComUIHandleThread::EndPartialRow(int32_t n, bool withString) {
    QString& out = NextRow();
    if (withString) {
        int64_t from = std::max<int64_t>(0, FRowEnd - FHistStart);
        if (n > 0)
            out += FRow.leftJustified(n * 3, QLatin1Char(' '));
        else
            out += TrimLow(FRow);
        out += u"   ";
        AppendDisplayText(out, FHist.data() + from, qsizetype(int64_t(FHist.size()) - from));
    } else {
        out += FRow;
    }
    EndRow(out, true, FRowUs);
    FRow.resize(0);
    if (n <= 0) {
        // Rows of no set length end here: the next one's text column begins
        // with its own bytes, not again with these.
        FRowEnd = FHistStart + int64_t(FHist.size());
        FHist.clear();
        FHistStart = FRowEnd;
    }
}

TComUIHandleThread::TPassResult TComUIHandleThread::PassGraphic() {
    TKvComPortObj* o = FKvComPortObj;
    std::vector<double> ys;
    {
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        const QByteArray& buf = o->FComReceiveInternalBuffer;
        int64_t p = FUIStartIndex;
        int64_t end = std::min<int64_t>(buf.size(), p + kSliceBytes);
        ys.reserve(size_t(std::max<int64_t>(0, end - p)));
        for (int64_t k = p; k < end; ++k)
            ys.push_back(double(uint8_t(buf.at(qsizetype(k)))));
        FUIStartIndex = std::max(p, end);
    }
    if (!ys.empty()) {
        o->FComProcessedCount += int64_t(ys.size());
        size_t weight = ys.size();
        Emit(TKvUIOp{TKvUIOp::Points, QString(), std::move(ys)}, weight);
    }
    return SleepIfDone(false);
}

void TComUIHandleThread::Emit(TKvUIOp&& op, size_t weight) {
    FBatchWeight += weight;
    if (!FBatch.empty() && FBatch.back().Kind == op.Kind) {
        TKvUIOp& back = FBatch.back();
        // Lines and point batches of one pass travel together.
        if (op.Kind == TKvUIOp::TextLine) {
            back.Text += QLatin1String("\r\n");
            if (!back.Styles.empty() || !op.Styles.empty())
                KvSliceStyles(op.Styles, 0, op.Text.size(), back.Text.size(), back.Styles);
            back.Text += op.Text;
            back.Times.insert(back.Times.end(), op.Times.begin(), op.Times.end());
            ++back.Count;
            return;
        }
        if (op.Kind == TKvUIOp::Points) {
            back.Ys.insert(back.Ys.end(), op.Ys.begin(), op.Ys.end());
            return;
        }
    }
    FBatch.push_back(std::move(op));
}

void TComUIHandleThread::Flush() {
    if (FBatch.empty())
        return;
    for (TKvUIOp& op : FBatch)
        if (op.Block) {
            op.Block->Finish();
            FLastBlockBytes = op.Block->ByteSize();
        }
    bool post = false;
    {
        std::lock_guard<std::mutex> g(FOutMutex);
        if (FOut.empty()) {
            FOut.swap(FBatch);
        } else {
            for (TKvUIOp& op : FBatch)
                FOut.push_back(std::move(op));
        }
        FOutWeight += FBatchWeight;
        if (!FPostPending) {
            FPostPending = true;
            post = true;
        }
    }
    FBatch.clear();
    FBatchWeight = 0;
    if (post)
        TKvTurnShare::Instance().Post(FKvComPortObj, [this] { DrainToUI(); });
}

void TComUIHandleThread::WaitForRoom() {
    std::unique_lock<std::mutex> g(FOutMutex);
    if (FOutWeight < kMaxOutWeight)
        return;
    FWaitingForRoom = true;
    FOutDrained.wait(g, [this] { return FOutWeight < kMaxOutWeight || Terminated(); });
    FWaitingForRoom = false;
}

void TComUIHandleThread::RenderAll() {
    {
        std::lock_guard<std::mutex> pass(FPassMutex);
        // Nothing is staged meanwhile: staging happens on this thread too.
        while (OnePass() == Continue)
            Flush();
    }
    DrainToUI(true);
}

bool TComUIHandleThread::HasPendingUIWork() {
    std::lock_guard<std::mutex> g(FOutMutex);
    return !FOut.empty();
}

void TComUIHandleThread::DrainToUI(bool all) {
    std::vector<TKvUIOp> ops;
    bool waiting;
    {
        std::lock_guard<std::mutex> g(FOutMutex);
        ops.swap(FOut);
        FOutWeight = 0;
        FPostPending = false;
        waiting = FWaitingForRoom;
    }
    if (waiting)
        FOutDrained.notify_all();
    if (ops.empty())
        return;
    if (all) {
        FKvComPortObj->ApplyUIOps(ops);
        return;
    }
    // A long backlog is shown a piece at a time so that the window keeps
    // answering; what is left goes first in the next pass.
    QElapsedTimer spent;
    spent.start();
    size_t k = 0;
    while (k < ops.size()) {
        std::vector<TKvUIOp> part;
        part.push_back(std::move(ops[k++]));
        FKvComPortObj->ApplyUIOps(part);
        if (k < ops.size() && spent.elapsed() >= kDrainBudgetMs)
            break;
    }
    if (k == ops.size())
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> g(FOutMutex);
        ops.erase(ops.begin(), ops.begin() + qsizetype(k));
        for (TKvUIOp& op : FOut)
            ops.push_back(std::move(op));
        FOut.swap(ops);
        if (!FPostPending) {
            FPostPending = true;
            post = true;
        }
    }
    if (post)
        TKvTurnShare::Instance().Post(FKvComPortObj, [this] { DrainToUI(); });
}
