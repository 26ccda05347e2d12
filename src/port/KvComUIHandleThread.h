// The display thread: turns staged received data into log lines, hexadecimal
// rows and waveform points, and hands them to the user-interface thread in
// batches.
#pragma once

#include "logmodel/KvLineFormat.h"
#include "logmodel/KvLineStore.h"
#include "logmodel/KvReceiveTimes.h"
#include "platform/KvThread.h"

#include <QString>
#include <QStringView>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TKvComPortObj;

// Work for the user-interface thread, in the order it was rendered.
struct TKvUIOp {
    enum TKind : uint8_t {
        TextFirst, // first staged line of a burst: continues the last log line
        TextLine,  // further staged line: a new prefixed line
        TextCont,  // characters that reached the last staged line after it was shown
        Row,       // a hexadecimal row, through Log
        Points,    // waveform points
        TextEnd    // burst rendered: remember the last line
    };
    TKind Kind;
    QString Text; // lines: joined by CR LF, none at the end
    std::vector<double> Ys;
    int Count = 1; // rows or lines in Text
    // Rows: built ready for the log's store.
    std::unique_ptr<TKvLineBlock> Block = {};
    // When the first byte of each line or row was read (-1: unknown); kept
    // for millisecond stamps.
    std::vector<int64_t> Times = {};
    // Text: its colours, positions in Text.
    std::vector<TKvStyleSpan> Styles = {};
};

class TComUIHandleThread : public TKvThread {
public:
    explicit TComUIHandleThread(TKvComPortObj* owner);
    ~TComUIHandleThread() override;

    void Terminate() override;

    int64_t FUIStartIndex = 0; // guarded by ReceiveBufferLock
    // Counts every discard of the staging stores; guarded by ReceiveBufferLock.
    // A pass that sees it change drops the row it was building from the old bytes.
    uint64_t FClears = 0;
    int32_t ResetID() const { return FNeedToReset.load(); }
    void SetResetID(int32_t id) { FNeedToReset.store(id); }

    // Holds the thread between two passes while the owner changes its format.
    std::mutex& PassMutex() { return FPassMutex; }

    // Applies what the thread has rendered; user-interface thread only.
    // Shows rendered work; with `all` false it stops after a short time and
    // leaves the rest for the next pass of the event loop.
    void DrainToUI(bool all = false);
    bool HasPendingUIWork();
    // Renders everything staged on the calling thread, the window's, and
    // shows it behind the work already rendered: for a line of the owner's
    // that must come behind every staged byte.
    void RenderAll();

protected:
    void Execute() override;

private:
    TKvComPortObj* FKvComPortObj;
    std::atomic<int32_t> FNeedToReset{-1};
    std::mutex FPassMutex;

    // The unfinished last staged line as it was taken, to show what it gains later.
    QString FTextTaken;
    bool FTextTakenOpen = false;

    // Hexadecimal row being built and the index behind the last complete row.
    QString FRow;
    int64_t FRowEnd = 0;
    // Bytes of the buffer from FHistStart up to the position, for the text column.
    std::string FHist;
    int64_t FHistStart = 0;
    uint64_t FClearsSeen = 0;

    // Work of the current pass, handed over as a whole by Flush.
    std::vector<TKvUIOp> FBatch;
    size_t FBatchWeight = 0;

    std::mutex FOutMutex;
    std::condition_variable FOutDrained;
    std::vector<TKvUIOp> FOut;
    size_t FOutWeight = 0;
    bool FPostPending = false;
    bool FWaitingForRoom = false;

    enum TPassResult { Continue, Sleep };
    // One slice of the staged data in the current format; under FPassMutex.
    TPassResult OnePass();
    TPassResult PassText();
    TPassResult PassHex();
    TPassResult PassGraphic();
    TPassResult SleepIfDone(bool textFormat);
    void Emit(TKvUIOp&& op, size_t weight);
    // The row being written; EndRow puts it into the batch's row block
    // (a row without a carriage return needs no search for line breaks).
    QString& NextRow();
    void EndRow(QStringView row, bool mayHoldCrLf, int64_t us);
    // The row so far as a partial row: hexadecimal pairs padded to a full
    // row, and its text column.
    void EndPartialRow(int32_t n, bool withString);
    // Rows start here (a pause restarts them), and when the row being built
    // and the piece at the position were read.
    int64_t FRowOrigin = 0;
    int64_t FRowUs = -1;
    int64_t FPieceUs = -1;
    std::vector<TKvStagedPiece> FPieces;
    QString FRowText;
    std::vector<char16_t> FRowBuf;
    TKvLineArena FArena;
    qsizetype FBlockChars = 0;
    size_t FLastBlockBytes = 0;
    void Flush();
    void WaitForRoom();
    void ResetRowState();
};
