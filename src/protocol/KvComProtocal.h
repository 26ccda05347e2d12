#pragma once
// Codec of the Kelvaro packet protocol: CRC, validity checks, stream parser, and the ring of the
// last 1024 received packets.
//
// The ring is filled by one parsing thread and read by others. Every store, clear and copy out
// of the ring takes one mutex, so a reader never sees a half-written slot or counters that do
// not match the slots. The callback runs outside that mutex.
//
// A parsing thread drives one pass over its unconsumed bytes [pos, size) like this:
//     pos += proto.ParserPack(buf + pos, size - pos);
//     pos += proto.TakePendingStepOver();  // a type-102 packet the run stopped at, once
//     if (proto.TakeParserComplete()) { discard the buffer; pos = 0; }
// TakeParserComplete reports each completing packet once, so bytes that arrive after a
// completion are kept; IsParserComplete stays a plain query of the newest packet.

#include "protocol/KvComPack.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TKvComProtocal {
public:
    // Receives a copy of the accepted packet's head. While it runs on the parsing thread,
    // PackList_RB_Top() is the slot of that packet unless the ring is cleared meanwhile.
    using TCallBackFun = std::function<void(const TKvComPack2&)>;

    static constexpr int PackListSize = 1024;
    static constexpr int DefaultACKTimeOut = 5000; // milliseconds

    TKvComProtocal();
    ~TKvComProtocal();
    TKvComProtocal(const TKvComProtocal&) = delete;
    TKvComProtocal& operator=(const TKvComProtocal&) = delete;

    // Head 0xA7C4, TypeID = Id, Length 10, everything else zero.
    static TKvComPack CreatePack(std::uint8_t Id);
    // The packets that carry `count` bytes as packet type `typeId` (its low
    // byte; types 10, 11 and 13 are a head alone, 101 and 50..53 carry data
    // split into packets of up to 512 bytes); none for a type that is never
    // sent. Each packet's wire image is its first Length bytes.
    static std::vector<TKvComPack> MakePacks(std::uint16_t typeId, const std::uint8_t* data,
                                             int count, bool needAck, bool needCRC16);
    // CRC-16/MODBUS of the first Length bytes; 0xFFFF when Length <= 0.
    static std::uint16_t CalCRC16(const void* AData, int Length);

    // p may point into a byte stream; Len counts the bytes available from p.
    static bool CheckPack1(const TKvComPack* p, int Len);
    static bool CheckPack2(const TKvComPack* p, int Len);
    static bool CheckPack3(const TKvComPack* p, int Len);

    // Stores and reports every valid packet in buff[0, Len); returns the bytes consumed. Stops
    // before an incomplete packet, before fewer than 10 bytes, and at a packet whose TypeID is
    // 102 (stored and reported, but returned as not consumed).
    int ParserPack(const void* buff, int Len);
    // Length of a type-102 packet the last run stopped at and that was not yet stepped over;
    // returns it once, then 0.
    int TakePendingStepOver();

    void AddPackToPackList(const TKvComPack* KvComPack, const void* pPayload = nullptr);
    // Copy of slot i (0..1023); -1 copies the newest slot; any other value gives a zero record.
    TKvComPack GetPackByIndex(int i) const;
    TKvComPack2 GetLastPackHead() const;
    void ClearPacks();

    // Whether the newest packet ends a transfer.
    bool IsParserComplete() const;
    // True once for each stored packet that ends a transfer while it is the newest.
    bool TakeParserComplete();

    // Polls the newest packet about every millisecond for the acknowledgement of KvComPack.
    bool WaitingForACK(const TKvComPack2& KvComPack, int timeOut = DefaultACKTimeOut) const;

    TCallBackFun CallBackFun() const;
    void SetCallBackFun(TCallBackFun f);
    int PackList_RB_Top() const;
    int PackList_RB_Count() const;
    bool NeedCRC16() const { return FNeedCRC16.load(std::memory_order_relaxed); }
    void SetNeedCRC16(bool v) { FNeedCRC16.store(v, std::memory_order_relaxed); }

private:
    void Store(const std::uint8_t* pack, int len, bool stopsRun);

    mutable std::mutex FLock; // guards the ring, its counters and the pending flags
    std::unique_ptr<TKvComPack[]> FPackList_RB;
    int FPackList_RB_Top = 0;
    int FPackList_RB_Count = 0;
    bool FCompletePending = false;
    int FStepOverPending = 0;
    std::atomic<bool> FNeedCRC16{false};

    mutable std::mutex FCallBackLock;
    std::shared_ptr<const TCallBackFun> FCallBackFun;
};
