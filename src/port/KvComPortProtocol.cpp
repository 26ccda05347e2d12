// Packet exchange of a port object: fragmented sending, acknowledgements,
// printing of sent and received packets.
#include "port/KvComPortObj.h"

#include "port/KvComPackParserThread.h"
#include "port/KvComUIHandleThread.h"
#include "protocol/KvComProtocal.h"

#include <QDeadlineTimer>
#include <QSerialPort>

#include <cstdio>

namespace {
// Adds four uppercase digits with leading zeros and then the tail: 0x2A with ", " becomes "002A,
// ". The buffer leaves room for a tail of at most 11 characters; snprintf would cut a longer one.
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

bool TKvComPortObj::SendProtocolData(const uint8_t* buffer, int32_t count, uint16_t typeId,
                                     bool needAck) {
    const uint8_t type = uint8_t(typeId & 0xFF);
    // Only the low byte decides, so 0x010A counts as type 10. These types are logged as raw bytes
    // and never waited for, even when needAck is set.
    const bool headOnly = type == 10 || type == 11 || type == 13;
    for (const TKvComPack& pack :
         TKvComProtocal::MakePacks(typeId, buffer, count, needAck, FNeedCRC16)) {
        const int length = pack.Length;
        VeskComSendBuffer(pack.Bytes(), length);
        if (FShowSendedLog) {
            if (headOnly)
                LogBuff(QStringLiteral("> "), pack.Bytes(), length);
            else
                PrintSendProtocolPack(pack);
        }
        // One fragment is outstanding at a time: the next goes out only once this one is
        // acknowledged, and a timeout leaves the remaining fragments unsent.
        if (!headOnly && needAck && !WaitForAck(pack.PackHead()))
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
    // One last look, because the acknowledgement may have come in during the final wait, just as
    // the deadline passed.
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
    // Length covers the whole packet, and 12 of its bytes are not data: a Length of 20 leaves 8 to
    // print, 12 or less none. The second bound keeps k inside the data array.
    for (int k = 0; k < len - 12 && k < kKvPackDataSize; ++k)
        AppendHexByte(s, pack.data[k]);
    AppendHex16(s, pack.CrcWord(), " ");
    s += QStringLiteral("\r\n");
    Log(s);
}

void TKvComPortObj::PrintReceivedProtocolData(int32_t index) {
    const TKvComPack pack = FKvComProtocal->GetPackByIndex(index < 0 ? -1 : index);
    QString s = HeadText(pack);
    // Length came in with the packet, so it is capped before it bounds the reads below. Whatever
    // follows the head is printed as one run of bytes.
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
    QMetaObject::invokeMethod(
        this,
        [this, slot] {
            NotifyOwner(0);
            PrintReceivedProtocolData(slot);
        },
        Qt::QueuedConnection);
}
