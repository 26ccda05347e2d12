/*
 * Turns a received byte stream into checked packets and builds packets for sending. ParserPack
 * looks for a head, lets PackValid judge the packet and passes a good one to Store, which copies
 * it into the ring and sets the two pending values under FLock. The callback gets the head after
 * that lock is released. TakeParserComplete and TakePendingStepOver then hand those pending values
 * to the owner of the buffer and reset them. WaitingForACK only watches the newest slot, so the
 * parsing has to go on in another thread while it blocks.
 */
#include "protocol/KvComProtocal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Slicing-by-8: Table[k][x] is the CRC effect of byte x followed by k zero bytes.
struct TCrcTables {
    std::uint16_t t[8][256];
};

// Row 0 is worked out bit by bit; each later row takes the row before it and runs one more zero
// byte through row 0, so row 0 must be finished first.
constexpr TCrcTables MakeCrcTables() {
    TCrcTables r{};
    for (unsigned x = 0; x < 256; ++x) {
        unsigned c = x;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        r.t[0][x] = std::uint16_t(c);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned x = 0; x < 256; ++x) {
            const unsigned prev = r.t[k - 1][x];
            r.t[k][x] = std::uint16_t((prev >> 8) ^ r.t[0][prev & 0xFF]);
        }
    return r;
}

constexpr TCrcTables kCrc = MakeCrcTables();

inline int Le16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// The head word 0xA7C4 is little-endian on the wire, so 0xC4 comes first; ParserPack relies on
// that when it searches for 0xC4 alone.
inline bool IsHead(const std::uint8_t* p) {
    return p[0] == 0xC4 && p[1] == 0xA7;
}

// Validity of the packet at p; all of its Length bytes (when 10..524) must be readable.
bool PackValid(const std::uint8_t* p) {
    const int l = Le16(p + 8);
    if (l > kKvPackMaxSize || l < kKvPackHeadSize)
        return false;
    // A bare head carries no CRC word, so there is nothing more to check.
    if (l == kKvPackHeadSize)
        return true;
    if (l == 11)
        return false; // its CRC word would overlap the Length field
    // The last two bytes hold the CRC of what lies between them and the head. With l = 15 the data
    // is bytes 10 to 12 and the word is at 13. With l = 12 there is no data and CalCRC16 gives
    // 0xFFFF.
    const int word = Le16(p + l - 2);
    return word == kKvNoCRCMarker || word == TKvComProtocal::CalCRC16(p + 10, l - 12);
}

// Whether head h ends a transfer.
bool Completes(const std::uint8_t* h) {
    const int typeId = Le16(h + 2);
    const int index = Le16(h + 4);
    const int total = Le16(h + 6);
    return (total - index == 1 && typeId > 101) || typeId == 13;
}

// An acknowledgement repeats the sent head field by field, except that the high byte of TypeID
// holds the flag.
bool IsACKFor(const TKvComPack2& got, const TKvComPack2& sent) {
    return got.Head == sent.Head && got.Index == sent.Index && got.Total == sent.Total &&
           got.Length == sent.Length && got.TypeID.b[0] == sent.TypeID.b[0] &&
           got.TypeID.b[1] == kKvAckFlag;
}

} // namespace

TKvComProtocal::TKvComProtocal() : FPackList_RB(std::make_unique<TKvComPack[]>(PackListSize)) {}

TKvComProtocal::~TKvComProtocal() = default;

TKvComPack TKvComProtocal::CreatePack(std::uint8_t Id) {
    TKvComPack p{};
    p.Head = kKvPackHeadMarker;
    p.TypeID = Id;
    p.Length = std::uint16_t(kKvPackHeadSize);
    return p;
}

std::vector<TKvComPack> TKvComProtocal::MakePacks(std::uint16_t typeId, const std::uint8_t* data,
                                                  int count, bool needAck, bool needCRC16) {
    std::vector<TKvComPack> packs;
    const std::uint8_t type = std::uint8_t(typeId & 0xFF);
    if (type == 10 || type == 11 || type == 13) {
        TKvComPack pack = CreatePack(type);
        pack.Index = 0;
        pack.Total = 1;
        packs.push_back(pack);
        return packs;
    }
    // Other types give an empty list, and so does a data type with null data or a count of 0 or
    // less, because the loop below then does not run.
    if (!(type == 101 || (type >= 50 && type <= 53)))
        return packs;
    const int n = data ? std::max(count, 0) : 0;
    // Rounds up: 1100 bytes give (1100 + 511) / 512 = 3 packets with 512, 512 and 76 data bytes,
    // whose Length values are 524, 524 and 88.
    const int total = n <= kKvPackDataSize ? 1 : (n + kKvPackDataSize - 1) / kKvPackDataSize;
    for (int i = 0; kKvPackDataSize * i < n; ++i) {
        const int start = kKvPackDataSize * i;
        const int payload = std::min(kKvPackDataSize, n - start);
        TKvComPack pack = CreatePack(type);
        // CreatePack took only the low byte; this writes the caller's full type word back, with
        // 0x0B added to its high byte when an acknowledgement is wanted.
        pack.TypeID = std::uint16_t(needAck ? typeId + 0x0B00 : typeId);
        pack.Index = std::uint16_t(i);
        pack.Total = std::uint16_t(total);
        pack.Length = std::uint16_t(payload + 12);
        std::memcpy(pack.data, data + start, size_t(payload));
        // SetCrcWord comes after Length and the data are set. The marker makes PackValid accept
        // the packet without computing a CRC.
        pack.SetCrcWord(needCRC16 ? CalCRC16(pack.data, payload) : kKvNoCRCMarker);
        packs.push_back(pack);
    }
    return packs;
}

std::uint16_t TKvComProtocal::CalCRC16(const void* AData, int Length) {
    const auto* p = static_cast<const std::uint8_t*>(AData);
    unsigned crc = 0xFFFF;
    if (!p || Length <= 0)
        return std::uint16_t(crc);
    std::size_t n = std::size_t(Length);
    const auto& t = kCrc.t;
    for (; n >= 8; n -= 8, p += 8) {
        // The running CRC is 16 bits wide, so it mixes with the first two bytes only; the other
        // six are looked up as they are. The first byte uses row 7 because seven bytes follow it
        // in the block.
        crc ^= unsigned(p[0]) | (unsigned(p[1]) << 8);
        crc = t[7][crc & 0xFF] ^ t[6][crc >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return std::uint16_t(crc);
}

bool TKvComProtocal::CheckPack1(const TKvComPack*, int Len) {
    return Len >= kKvPackHeadSize;
}

// A Length above the maximum passes here even when fewer bytes are there, so that CheckPack3 can
// reject it instead of the caller waiting for bytes that may not come.
bool TKvComProtocal::CheckPack2(const TKvComPack* p, int Len) {
    const int l = p->Length;
    return Len >= l || l > kKvPackMaxSize;
}

bool TKvComProtocal::CheckPack3(const TKvComPack* p, int) {
    return PackValid(p->Bytes());
}

int TKvComProtocal::ParserPack(const void* buff, int Len) {
    const auto* b = static_cast<const std::uint8_t*>(buff);
    if (!b || Len < kKvPackHeadSize)
        return 0;

    // The shared pointer keeps the function alive for the whole run, even if SetCallBackFun
    // replaces it meanwhile, and lets the callback run without the lock held.
    std::shared_ptr<const TCallBackFun> callBack;
    {
        std::lock_guard lock(FCallBackLock);
        callBack = FCallBackFun;
    }

    const int lastStart = Len - kKvPackHeadSize; // last position with a whole head behind it
    int pos = 0;
    while (pos <= lastStart) {
        if (!IsHead(b + pos)) {
            // The search ends at lastStart, so a hit has a whole head behind it. Without a hit the
            // last 9 bytes stay unconsumed, as a head may begin there: Len 30 returns 21.
            const void* hit = std::memchr(b + pos + 1, 0xC4, std::size_t(lastStart - pos));
            pos = hit ? int(static_cast<const std::uint8_t*>(hit) - b) : lastStart + 1;
            continue;
        }
        const int l = Le16(b + pos + 8);
        if (l <= kKvPackMaxSize && Len - pos < l)
            return pos; // wait for the rest
        if (!PackValid(b + pos)) {
            // Moves on by one byte, not by Length, because the Length of a bad packet means
            // nothing and a real head may start inside it.
            ++pos;
            continue;
        }
        const bool stopsRun = Le16(b + pos + 2) == 102;
        Store(b + pos, l, stopsRun);
        if (callBack && *callBack) {
            TKvComPack2 head;
            std::memcpy(&head, b + pos, sizeof head);
            (*callBack)(head);
        }
        // The packet is already stored, so parsing again from pos without adding
        // TakePendingStepOver would store and report it a second time.
        if (stopsRun)
            return pos;
        pos += l;
    }
    return pos;
}

int TKvComProtocal::TakePendingStepOver() {
    std::lock_guard lock(FLock);
    const int r = FStepOverPending;
    FStepOverPending = 0;
    return r;
}

void TKvComProtocal::Store(const std::uint8_t* pack, int len, bool stopsRun) {
    // AddPackToPackList passes Length unchecked; the two clamps keep the copy inside one slot and
    // make sure a whole head is written.
    if (len > kKvPackMaxSize)
        len = kKvPackMaxSize;
    if (len < kKvPackHeadSize)
        len = kKvPackHeadSize;
    std::lock_guard lock(FLock);
    // Top moves before the copy, so the first packet after a clear lands in slot 1 and slot 0 is
    // used by the 1024th. The count is a running total and does not stop at the ring size.
    FPackList_RB_Top = (FPackList_RB_Top + 1) % PackListSize;
    // Only len bytes are replaced; behind them the slot still holds bytes of an older packet, so
    // readers must go by Length.
    std::memcpy(FPackList_RB[FPackList_RB_Top].Bytes(), pack, std::size_t(len));
    ++FPackList_RB_Count;
    // Set anew for each packet, so a later packet that ends nothing cancels a completion not yet
    // taken.
    FCompletePending = Completes(pack);
    if (stopsRun)
        FStepOverPending = len;
}

void TKvComProtocal::AddPackToPackList(const TKvComPack* KvComPack, const void*) {
    if (KvComPack)
        Store(KvComPack->Bytes(), KvComPack->Length, false);
}

TKvComPack TKvComProtocal::GetPackByIndex(int i) const {
    TKvComPack r{};
    std::lock_guard lock(FLock);
    if (i == -1)
        i = FPackList_RB_Top;
    if (i >= 0 && i < PackListSize)
        r = FPackList_RB[i];
    return r;
}

TKvComPack2 TKvComProtocal::GetLastPackHead() const {
    TKvComPack2 r;
    std::lock_guard lock(FLock);
    std::memcpy(&r, FPackList_RB[FPackList_RB_Top].Bytes(), sizeof r);
    return r;
}

void TKvComProtocal::ClearPacks() {
    std::lock_guard lock(FLock);
    std::memset(FPackList_RB.get(), 0, sizeof(TKvComPack) * PackListSize);
    FPackList_RB_Top = 0;
    FPackList_RB_Count = 0;
    FCompletePending = false;
    FStepOverPending = 0;
}

bool TKvComProtocal::IsParserComplete() const {
    std::lock_guard lock(FLock);
    return Completes(FPackList_RB[FPackList_RB_Top].Bytes());
}

bool TKvComProtocal::TakeParserComplete() {
    std::lock_guard lock(FLock);
    const bool r = FCompletePending;
    FCompletePending = false;
    if (r)
        FStepOverPending = 0; // the owner discards the bytes it would have stepped over
    return r;
}

// Blocks the caller until a match or the timeout. A matching head that is already in the newest
// slot counts at once.
bool TKvComProtocal::WaitingForACK(const TKvComPack2& KvComPack, int timeOut) const {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    while (elapsedMs() <= timeOut) {
        if (IsACKFor(GetLastPackHead(), KvComPack))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TKvComProtocal::TCallBackFun TKvComProtocal::CallBackFun() const {
    std::lock_guard lock(FCallBackLock);
    return FCallBackFun ? *FCallBackFun : TCallBackFun{};
}

void TKvComProtocal::SetCallBackFun(TCallBackFun f) {
    // An empty function is stored as a null pointer, which ParserPack skips.
    auto p = f ? std::make_shared<const TCallBackFun>(std::move(f)) : nullptr;
    std::lock_guard lock(FCallBackLock);
    FCallBackFun = std::move(p);
}

int TKvComProtocal::PackList_RB_Top() const {
    std::lock_guard lock(FLock);
    return FPackList_RB_Top;
}

int TKvComProtocal::PackList_RB_Count() const {
    std::lock_guard lock(FLock);
    return FPackList_RB_Count;
}
