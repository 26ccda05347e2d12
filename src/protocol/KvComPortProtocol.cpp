// Packet exchange of a port object: fragmented sending, acknowledgements,
// printing of sent and received packets.
#include "port/KvComPortObj.h"

#include "port/KvComUIHandleThread.h"
#include "protocol/KvComPackParserThread.h"
#include "protocol/KvComProtocal.h"

#include <QDeadlineTimer>
#include <QSerialPort>

#include <cstdio>

namespace {
// Writes `v` as four upper-case hex digits and then `tail`; the buffer has room for a tail of 11
// characters, and snprintf cuts a longer one.
void AppendHex16(QString& out, uint16_t v, const char* tail) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X%s", unsigned(v), tail);
    out += QLatin1String(buf);
}

QString HeadText(const TKvComPack& p) {
    QString s;
    AppendHex16(s, p.Head, " ");
    AppendHex16(s, p.TypeID, " ");
    AppendHex16(s, p.Index, " ");
    AppendHex16(s, p.Total, " ");
    AppendHex16(s, p.Length, ", ");
    return s;
}
} // namespace

// The low byte of `typeId` picks the path: 10, 11 and 13 go out as a bare head, 101 and 50 to 53
// carry the buffer in fragments, and other types send nothing and return true. False comes only
// from a fragment whose acknowledgement did not arrive.
bool TKvComPortObj::SendProtocolData(const uint8_t* buffer, int32_t count, uint16_t typeId,
                                     bool needAck) {
    // The fragments are cut from this copy, so they stay the same if the caller's buffer changes
    // while WaitForAck runs the receive path. A negative count becomes an empty payload.
    const QByteArray copy(reinterpret_cast<const char*>(buffer), std::max(count, 0));
    TKvComPack pack = TKvComProtocal::CreatePack(uint8_t(typeId & 0xFF));
    const uint8_t type = uint8_t(typeId & 0xFF);
    if (type == 10 || type == 11 || type == 13) {
        pack.Index = 0;
        pack.Total = 1;
        pack.Length = 10;
        VeskComSendBuffer(pack.Bytes(), 10);
        if (FShowSendedLog)
            LogBuff(QStringLiteral("> "), pack.Bytes(), 10);
        return true;
    }
    if (!(type == 101 || (type >= 50 && type <= 53)))
        return true;
    const int32_t n = int32_t(copy.size());
    // Rounds up: 1024 bytes make 2 packets, 1025 make (1025 + 511) / 512 = 3.
    const int32_t total = n <= kKvPackDataSize ? 1 : (n + kKvPackDataSize - 1) / kKvPackDataSize;
    for (int32_t i = 0;; ++i) {
        const int32_t start = kKvPackDataSize * i;
        // With no payload this ends the loop at i = 0, before anything is sent.
        if (start >= n)
            break;
        const int32_t payload = std::min(kKvPackDataSize, n - start);
        pack.Head = kKvPackHeadMarker;
        // Adds the acknowledgement request to the high byte, 0x0065 becoming 0x0B65, which needs a
        // `typeId` whose high byte is zero.
        pack.TypeID = uint16_t(needAck ? typeId + 0x0B00 : typeId);
        pack.Index = uint16_t(i);
        pack.Total = uint16_t(total);
        // Head and CRC add 12 bytes: 1025 bytes go out as packets of 524, 524 and 13. Length must
        // be set before SetCrcWord, which finds its place from it.
        pack.Length = uint16_t(payload + 12);
        std::memcpy(pack.data, copy.constData() + start, size_t(payload));
        pack.SetCrcWord(FNeedCRC16 ? TKvComProtocal::CalCRC16(pack.data, payload) : kKvNoCRCMarker);
        VeskComSendBuffer(pack.Bytes(), payload + 12);
        if (FShowSendedLog)
            PrintSendProtocolPack(pack);
        // The next fragment waits for this one's acknowledgement; on a timeout the remaining ones
        // are not sent.
        if (needAck && !WaitForAck(pack.PackHead()))
            return false;
    }
    return true;
}

bool TKvComPortObj::WaitForAck(const TKvComPack2& head) {
    // The acknowledgement arrives through the receive path, which runs on
    // this thread: keep taking bytes off the line while waiting.
    QDeadlineTimer deadline(AckTimeOutMs);
    while (!deadline.hasExpired()) {
        FlushDisplay();
        if (FKvComProtocal->WaitingForACK(head, 0))
            return true;
        if (Connected())
            WaitForReadyRead(1);
    }
    // A last look for an acknowledgement that came in during the final wait.
    return FKvComProtocal->WaitingForACK(head, 0);
}

void TKvComPortObj::RequestProtocolConnection() {
    SendProtocolData(nullptr, 0, 10, false);
}

void TKvComPortObj::SendProtocolACK() {
    SendProtocolData(nullptr, 0, 11, false);
}

void TKvComPortObj::PrintSendProtocolPack(const TKvComPack& pack) {
    QString s = QStringLiteral("> ") + HeadText(pack);
    const int len = pack.Length;
    // The second bound keeps the index inside `data`; a Length of 12 or less prints no payload.
    for (int k = 0; k < len - 12 && k < kKvPackDataSize; ++k)
        AppendHexByte(s, pack.data[k]);
    AppendHex16(s, pack.CrcWord(), " ");
    s += QStringLiteral("\r\n");
    Log(s);
}

void TKvComPortObj::PrintReceivedProtocolData(int32_t index) {
    const TKvComPack pack = FKvComProtocal->GetPackByIndex(index < 0 ? -1 : index);
    QString s = HeadText(pack);
    // Length is capped at the record's 524 bytes, so a larger value cannot lead the loop past its
    // end. The CRC is printed as the last two bytes, in wire order.
    const int len = std::min<int>(pack.Length, kKvPackMaxSize);
    for (int k = kKvPackHeadSize; k < len; ++k)
        AppendHexByte(s, pack.Bytes()[k]);
    Log(s);
}

int32_t TKvComPortObj::GetPacks() const {
    return FKvComProtocal->PackList_RB_Count();
}

void TKvComPortObj::ComPackReceived(const TKvComPack2&) {
    // Runs on the parser thread: the printing is the window's work, handed
    // over without waiting, with the slot of this packet.
    const int slot = FKvComProtocal->PackList_RB_Top();
    // With `this` as context, Qt runs the call on the port object's thread and drops it if the
    // object is destroyed first. The slot is captured by value because the top may have moved on
    // by then.
    QMetaObject::invokeMethod(
        this,
        [this, slot] {
            NotifyOwner(0);
            PrintReceivedProtocolData(slot);
        },
        Qt::QueuedConnection);
}
