/*
 * Ties received bytes to the moments they were read. KvTimedText decodes a read piece by piece and
 * records a mark where each piece's text begins; TimeAt and SegmentTimes look times up in those
 * marks. The `lastUs` and `lineOpen` the caller passes carry state from one read to the next, so
 * reads must be handed over in the order they arrived.
 */
#include "logmodel/KvReceiveTimes.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

void KvStagePieces(std::vector<TKvStagedPiece>& staged, int64_t at,
                   const std::vector<TKvReadPiece>& pieces, int64_t& lastUs) {
    for (const TKvReadPiece& p : pieces) {
        if (p.Bytes <= 0)
            continue;
        // The gap runs from LastUs of the piece before to FirstUs of this one: 2000 to 5000 gives
        // 3000.
        staged.push_back({at, p.FirstUs, lastUs > 0 ? p.FirstUs - lastUs : -1});
        at += p.Bytes;
        lastUs = p.LastUs;
    }
}

int64_t TKvTimedText::TimeAt(qsizetype at) const {
    // Finds the first mark past `at`; the one before it covers `at`. With marks at 0 and 10,
    // character 9 takes the first time and 10 the second.
    auto it = std::upper_bound(Marks.begin(), Marks.end(), at,
                               [](qsizetype v, const auto& m) { return v < m.first; });
    if (it == Marks.begin())
        return Marks.empty() ? -1 : Marks.front().second;
    return std::prev(it)->second;
}

std::vector<int64_t> TKvTimedText::SegmentTimes() const {
    std::vector<int64_t> out;
    out.push_back(Text.isEmpty() ? -1 : TimeAt(0));
    for (qsizetype k = Text.indexOf(QLatin1String("\r\n")); k >= 0;
         k = Text.indexOf(QLatin1String("\r\n"), k + 2))
        out.push_back(k + 2 < Text.size() ? TimeAt(k + 2) : -1);
    return out;
}

TKvTimedText KvTimedText(const char* bytes, qsizetype count,
                         const std::vector<TKvReadPiece>& pieces,
                         const std::function<QString(const char*, qsizetype)>& decode,
                         int64_t pauseUs, bool& lineOpen, int64_t& lastUs) {
    TKvTimedText out;
    qsizetype at = 0;
    for (TKvReadPiece p : pieces) {
        p.Bytes = std::min<int64_t>(p.Bytes, count - at);
        if (p.Bytes <= 0)
            continue;
        const bool pause = pauseUs > 0 && lastUs > 0 && p.FirstUs - lastUs >= pauseUs;
        // Until this read has given text, the line left open by the one before decides.
        const bool open = out.Text.isEmpty() ? lineOpen : !out.Text.endsWith(QLatin1Char('\n'));
        if (pause && open)
            out.Text += QLatin1String("\r\n");
        // Marked after an added CR LF, so the line it opens starts with this piece's time.
        out.Marks.emplace_back(out.Text.size(), p.FirstUs);
        out.Text += decode(bytes + at, qsizetype(p.Bytes));
        at += qsizetype(p.Bytes);
        lastUs = p.LastUs;
    }
    // Bytes no piece tells of count as read now.
    if (at < count) {
        out.Marks.emplace_back(out.Text.size(), KvNowUs());
        out.Text += decode(bytes + at, count - at);
    }
    if (!out.Text.isEmpty())
        lineOpen = !out.Text.endsWith(QLatin1Char('\n'));
    return out;
}

void AppendTimeStampMs(QString& out, int mode, int64_t us) {
    // Local time changes once a second: the texts of the last second are kept.
    thread_local int64_t cachedSecond = INT64_MIN;
    thread_local char date[16], time[16];
    // Rounds down for times before 1970 too: -1 gives second -1, and the milliseconds below come
    // to 999 instead of a negative number.
    const int64_t sec = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    if (sec != cachedSecond) {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(sec);
        const QDate d = t.date();
        const QTime c = t.time();
        std::snprintf(date, sizeof date, "%04d%02d%02d", d.year(), d.month(), d.day());
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", c.hour(), c.minute(), c.second());
        cachedSecond = sec;
    }
    const int ms = int((us - sec * 1000000) / 1000);
    char buf[48];
    if (mode == 0)
        std::snprintf(buf, sizeof buf, "(%s) ", date);
    else if (mode == 1)
        std::snprintf(buf, sizeof buf, "(%s.%03d) ", time, ms);
    else
        std::snprintf(buf, sizeof buf, "(%s %s.%03d) ", date, time, ms);
    out += QLatin1String(buf);
}
