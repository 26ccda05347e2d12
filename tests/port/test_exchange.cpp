// Packet exchange over a pseudo-terminal: exact wire bytes of sent packets,
// received packets parsed on the parser thread, acknowledgements.
#include "port/KvComPackParserThread.h"
#include "protocol/KvComProtocal.h"
#include "support/KvPortFixture.h"
#include "support/KvPrint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {
// Builds the bytes a packet has on the wire. Length counts the whole packet, a head of 10 bytes
// and a CRC word of 2 around the payload: two payload bytes give 14, or 000E. Without `crc` the
// CRC word holds the marker for "no CRC" instead of a sum.
QByteArray Packet(uint16_t typeId, uint16_t index, uint16_t total, const QByteArray& payload,
                  bool crc = false) {
    TKvComPack p = TKvComProtocal::CreatePack(uint8_t(typeId));
    p.TypeID = typeId;
    p.Index = index;
    p.Total = total;
    p.Length = uint16_t(payload.size() + 12);
    std::memcpy(p.data, payload.constData(), size_t(payload.size()));
    p.SetCrcWord(crc ? TKvComProtocal::CalCRC16(p.data, int(payload.size())) : kKvNoCRCMarker);
    return QByteArray(reinterpret_cast<const char*>(p.Bytes()), p.Length);
}

// Neighboring bytes differ by 7 and the pattern repeats after 256 bytes, so data moved by a few
// bytes does not compare equal.
QByteArray Payload(int n) {
    QByteArray b(n, '\0');
    for (int k = 0; k < n; ++k)
        b[k] = char(k * 7);
    return b;
}
} // namespace

TEST(PacketSend, FragmentsCarryTheExactBytes) {
    // The lengths are those of whole packets, 12 more than their payload. 1000 bytes split into
    // 512 and 488, giving 524 and 500; 513 leaves one byte for a second packet of 13. An empty
    // list means that nothing goes out although the call still returns true, as for no data at all
    // or for types 12 and 102 here.
    struct Case {
        int count;
        uint16_t type;
        QList<int> lengths;
    } cases[] = {
        {1000, 101, {524, 500}}, {512, 101, {524}}, {513, 101, {524, 13}}, {0, 101, {}},
        {3, 50, {15}},           {100, 12, {}},     {100, 102, {}},
    };
    for (const Case& c : cases) {
        TPortFixture f;
        const QByteArray data = Payload(c.count);
        EXPECT_TRUE(f.Obj->SendProtocolData(reinterpret_cast<const uint8_t*>(data.constData()),
                                            c.count, c.type, false));
        QByteArray expected;
        int total = int(c.lengths.size());
        for (int i = 0; i < total; ++i)
            expected +=
                Packet(c.type, uint16_t(i), uint16_t(total), data.mid(i * 512, c.lengths[i] - 12));
        EXPECT_EQ(f.Pty.readSent(), expected) << c.count << " type " << c.type;
        // Sent packets are not shown unless SetShowSendedLog was turned on.
        EXPECT_EQ(f.View()->Count(), 0);
    }
}

TEST(PacketSend, HeadOnlyTypesAndEchoes) {
    TPortFixture f;
    f.Obj->SetShowSendedLog(true);
    // Type 13 goes out as its head alone: the data pointer may be null, the count of 77 is not
    // used, and the length field says 10.
    f.Obj->SendProtocolData(nullptr, 77, 13, false);
    // The size is given because the bytes contain zeros, at which a plain C string would end.
    EXPECT_EQ(f.Pty.read(10), QByteArray("\xC4\xA7\x0D\x00\x00\x00\x01\x00\x0A\x00", 10));
    f.Obj->RequestProtocolConnection();
    EXPECT_EQ(f.Pty.read(10), QByteArray("\xC4\xA7\x0A\x00\x00\x00\x01\x00\x0A\x00", 10));
    f.Obj->VeskComSendData_Common(QStringLiteral("31 32"), 2);
    EXPECT_EQ(f.Pty.read(14), Packet(101, 0, 1, "12"));
    // Heads alone are echoed byte by byte in wire order, packets with data as words with the high
    // byte first, so C4 A7 on the wire reads A7C4.
    EXPECT_EQ(f.Lines(),
              (QStringList{"> C4 A7 0D 00 00 00 01 00 0A 00 ", "> C4 A7 0A 00 00 00 01 00 0A 00 ",
                           "> A7C4 0065 0000 0001 000E, 31 32 5E39 ", ""}));
}

TEST(PacketReceive, PacketInTwoPiecesIsStoredAndPrintedOnce) {
    TPortFixture f(rfProtocol);
    const QByteArray packet = Packet(101, 0, 1, Payload(512), true);
    ASSERT_TRUE(f.Chunk(packet.left(300)));
    // Without this wait, a count of 0 could just mean that the parser had not got to the piece
    // yet.
    ASSERT_TRUE(KvParserSettled(f.Obj.get()));
    EXPECT_EQ(f.Obj->GetPacks(), 0);
    EXPECT_EQ(f.View()->Count(), 0);
    ASSERT_TRUE(f.Chunk(packet.mid(300)));
    ASSERT_TRUE(KvParserSettled(f.Obj.get()));
    EXPECT_EQ(f.Obj->GetPacks(), 1);
    ASSERT_EQ(f.View()->Count(), 1);
    QString expected = QStringLiteral("A7C4 0065 0000 0001 020C, ");
    // After the 10 head bytes come 512 of payload and 2 of CRC. The length 020C in the head is
    // 524, all of them together.
    for (int k = 10; k < packet.size(); ++k)
        expected +=
            QStringLiteral("%1 ").arg(uint8_t(packet[k]), 2, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(f.View()->Line(0), expected);
}

TEST(PacketReceive, SmallPacketPrintsItsCrcBytesInWireOrder) {
    TPortFixture f(rfProtocol);
    // The two bytes in front belong to no packet; the parser has to pass over them to find the
    // head.
    ASSERT_TRUE(f.Chunk(QByteArray("\x01\x02", 2) + Packet(101, 0, 1, "12")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.View()->Count() == 1; }, 3000));
    // The CRC word that the echo of a sent packet shows as 5E39 appears here as its two bytes, low
    // one first.
    EXPECT_EQ(f.View()->Line(0), QStringLiteral("A7C4 0065 0000 0001 000E, 31 32 39 5E "));
}

// Bytes after a completed transfer are kept: a packet arriving in pieces
// after a completion is still stored.
TEST(PacketReceive, PiecesAfterACompletionAreKept) {
    TPortFixture f(rfProtocol);
    ASSERT_TRUE(f.Chunk(Packet(0x0B65, 0, 1, "done")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Obj->GetPacks() == 1; }, 3000));
    const QByteArray next = Packet(101, 0, 1, Payload(100));
    ASSERT_TRUE(f.Chunk(next.left(40)));
    // The parser has seen the first piece alone before the rest arrives.
    ASSERT_TRUE(KvParserSettled(f.Obj.get()));
    EXPECT_EQ(f.Obj->GetPacks(), 1);
    ASSERT_TRUE(f.Chunk(next.mid(40)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Obj->GetPacks() == 2; }, 3000));
}

TEST(PacketReceive, FormatChangeAndClearLogEmptyTheRing) {
    TPortFixture f(rfProtocol);
    ASSERT_TRUE(f.Chunk(Packet(101, 0, 1, "ab")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Obj->GetPacks() == 1; }, 3000));
    f.Obj->ClearLog();
    EXPECT_EQ(f.Obj->GetPacks(), 0);
    // The count starts again from zero, so one packet after the clear makes it 1 and not 2.
    ASSERT_TRUE(f.Chunk(Packet(101, 0, 1, "cd")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Obj->GetPacks() == 1; }, 3000));
    f.Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfAscii, nullptr, false,
                             false, false, false, true);
    EXPECT_EQ(f.Obj->GetPacks(), 0);
}

TEST(PacketAck, PeerAnswersEveryFragment) {
    TPortFixture f(rfProtocol);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    // The peer reads each fragment's head and length and echoes it back with 0x0E.
    std::thread peer([&] {
        QByteArray in;
        const int fd = f.Pty.masterFd();
        while (!stop) {
            // The short timeout lets the loop look at `stop` again even when nothing arrives.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            in.append(buf, n);
            // One read may bring several fragments or part of one. The length is in bytes 8 and 9,
            // so 10 bytes must be there before it can be read; an incomplete fragment stays in
            // `in` for the next read.
            while (in.size() >= 10) {
                int len = uint8_t(in[8]) | (uint8_t(in[9]) << 8);
                if (in.size() < len)
                    break;
                QByteArray ack = in.left(len);
                // Byte 3 is the high byte of the type, so a fragment sent as 0B65 comes back as
                // 0E65 with the rest unchanged.
                ack[3] = char(0x0E);
                in.remove(0, len);
                ssize_t w = ::write(fd, ack.constData(), size_t(ack.size()));
                (void)w;
                ++answered;
            }
        }
    });
    const QByteArray data = Payload(2000);
    bool ok = f.Obj->SendProtocolData(reinterpret_cast<const uint8_t*>(data.constData()), 2000, 101,
                                      true);
    // The peer is stopped only after the send has returned, since the send waits for its answers.
    stop = true;
    peer.join();
    EXPECT_TRUE(ok);
    // 2000 bytes are three fragments of 512 and one of 464.
    EXPECT_EQ(answered.load(), 4);
}

TEST(PacketAck, WithoutAPeerOnlyTheFirstFragmentGoesOut) {
    TPortFixture f(rfProtocol);
    f.Obj->AckTimeOutMs = 300;
    const QByteArray data = Payload(2000);
    EXPECT_FALSE(f.Obj->SendProtocolData(reinterpret_cast<const uint8_t*>(data.constData()), 2000,
                                         101, true));
    // The fragment still announces a total of 4; the other three are held back because the first
    // was not answered within 300 ms.
    EXPECT_EQ(f.Pty.readSent(), Packet(0x0B65, 0, 4, data.left(512)));
}
