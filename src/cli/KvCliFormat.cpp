#include "cli/KvCliFormat.h"

#include "logmodel/KvLineFormat.h"
#include "logmodel/KvReceiveTimes.h"

#include <cstring>

void TKvCliFormat::AppendStamp(QByteArray& out, int64_t us) {
    if (FStamp == NoStamp)
        return;
    // Lines of one read share their stamp: it is made once.
    const int64_t key = FStamp == TimeStamp ? us / 1000000 : us / 1000;
    if (key != FStampKey || FStampText.isEmpty()) {
        QString s;
        AppendTimeStampMs(s, 1, us);
        if (FStamp == TimeStamp)
            s.remove(s.size() - 6, 4); // ".mmm"
        FStampText = s.toLatin1();
        FStampKey = key;
    }
    out += FStampText;
}

void TKvCliFormat::EndRow(QByteArray& out) {
    AppendStamp(out, FRowUs);
    QString hex;
    AppendHexBytes(hex, FRow.data(), qsizetype(FRow.size()));
    // A partial row keeps the text column where full rows have it.
    hex += QString(3 * (FWidth - int(FRow.size())), QLatin1Char(' '));
    QString row = TrimLow(hex).toString();
    row += QString(hex.size() - row.size() - 1, QLatin1Char(' '));
    row += QStringLiteral("   ");
    // The text column as the log shows it, but no control character reaches
    // the user's terminal: a device must not steer it with escape sequences.
    const qsizetype text = row.size();
    AppendDisplayText(row, FRow.data(), qsizetype(FRow.size()));
    for (qsizetype k = text; k < row.size(); ++k) {
        const char16_t c = row.at(k).unicode();
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            row[k] = QLatin1Char('.');
    }
    out += TrimLow(row).toString().toUtf8();
    out += '\n';
    FRow.clear();
}

void TKvCliFormat::Add(const char* bytes, qsizetype count, const std::vector<TKvReadPiece>& pieces,
                       QByteArray& out) {
    size_t piece = 0;
    int64_t pieceLeft = pieces.empty() ? count : pieces[0].Bytes;
    int64_t us = pieces.empty() ? KvNowUs() : pieces[0].FirstUs;
    qsizetype i = 0;
    while (i < count) {
        while (pieceLeft <= 0 && piece + 1 < pieces.size()) {
            ++piece;
            pieceLeft = pieces[piece].Bytes;
            us = pieces[piece].FirstUs;
        }
        if (pieceLeft <= 0) // pieces that tell fewer bytes than came
            pieceLeft = count - i;
        qsizetype take = qsizetype(std::min<int64_t>(pieceLeft, count - i));
        if (FWidth > 0) {
            take = std::min<qsizetype>(take, FWidth - qsizetype(FRow.size()));
            if (FRow.empty())
                FRowUs = us;
            FRow.append(bytes + i, size_t(take));
            if (int(FRow.size()) == FWidth)
                EndRow(out);
        } else {
            if (FLineStart) {
                AppendStamp(out, us);
                FLineStart = false;
            }
            const void* lf = std::memchr(bytes + i, '\n', size_t(take));
            if (lf) {
                take = static_cast<const char*>(lf) - (bytes + i) + 1;
                FLineStart = true;
            }
            out.append(bytes + i, take);
        }
        i += take;
        pieceLeft -= take;
    }
}

void TKvCliFormat::Pause(QByteArray& out) {
    if (!FRow.empty())
        EndRow(out);
}
