/*
 * Finds the rules' patterns in a byte stream that arrives in pieces of any size, and lists the
 * replies due. Feed runs up to three scans over a read, for plain patterns, whole lines and
 * regular expressions, then keeps a short tail so that a match split between reads is still found.
 * Matches go through Fire, which applies the rate limit and the fire-once rule. Stream positions
 * count from the last Reset and let a rule remember where its last match ended. Nothing here
 * locks, so calls must come one at a time.
 */
#include "automation/KvReplyMatcher.h"

#include "automation/KvByteRegex.h"

#include <algorithm>
#include <chrono>
#include <cstring>

TKvReplyMatcher::TKvReplyMatcher() {
    // Steady time, so that setting the system clock cannot stretch or shorten the one-second
    // window in Fire.
    Now = [] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    };
}

void TKvReplyMatcher::SetRules(const std::vector<TKvReplyRule>& rules, QStringList* problems) {
    FRules.clear();
    FRules.reserve(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        TState s;
        s.Rule = rules[i];
        QString why;
        const bool ok = KvCompileReplyRule(s.Rule, s.C, &why);
        if (!ok && problems)
            *problems << QStringLiteral("reply rule %1: %2").arg(i + 1).arg(why);
        s.On = ok && s.Rule.Enabled;
        // A rule that does not compile keeps its place, so that indexes stay those given.
        FRules.push_back(std::move(s));
        // Reset switches a rule on from Rule.Enabled, so the compile result has to be stored there
        // too; otherwise a rule that failed to compile would be on after any Reset.
        FRules.back().Rule.Enabled = ok && rules[i].Enabled;
    }
    Reset();
}

void TKvReplyMatcher::Reset() {
    FTail.clear();
    FLine.clear();
    FLineTooLong = false;
    // The position and the rules' ReScanFrom and SkipUntil go back to 0 together. A mark left from
    // the old stream would suppress matches in the new one until FPos had passed it.
    FPos = 0;
    for (TState& s : FRules) {
        s.On = s.Rule.Enabled;
        s.Spent = s.CutOff = false;
        s.Fired.clear();
        s.ReScanFrom = s.SkipUntil = 0;
    }
    Recount();
}

namespace {
// How often a byte shows in what devices send, roughly: the scan looks for a
// pattern's least common byte.
int Commonness(unsigned char c) {
    if (c == ' ')
        return 12;
    if (c >= 'a' && c <= 'z')
        return 10;
    if (c >= '0' && c <= '9')
        return 8;
    if (c == '\r' || c == '\n')
        return 6;
    if (c >= 'A' && c <= 'Z')
        return 5;
    // The test for zero is needed because strchr also finds the terminator, which would rank a NUL
    // byte with punctuation.
    if (c && std::strchr(".,:;=-_/()[]\t", c))
        return 4;
    if (c >= 0x20 && c < 0x7f)
        return 3;
    // Control bytes and those from 0x7f up rank as rarest, so a pattern that holds one is looked
    // for by it.
    return 1;
}
} // namespace

// Has to run after each change of a rule's On, since Feed chooses its scans and the length of its
// tail from these totals. Fire calls it in the middle of a scan, so the sizes may shrink there
// while the probe tables stay as they were built.
void TKvReplyMatcher::Recount() {
    FActive = 0;
    FAnyRegex = FAnyLine = false;
    FMaxNeedle = FMaxLine = 0;
    for (const TState& s : FRules) {
        if (!s.On)
            continue;
        ++FActive;
        if (s.Rule.Kind == TKvReplyRule::Regex)
            FAnyRegex = true;
        else if (s.Rule.Kind == TKvReplyRule::Text && s.Rule.WholeLine) {
            FAnyLine = true;
            FMaxLine = std::max(FMaxLine, s.C.Needle.size());
        } else
            FMaxNeedle = std::max(FMaxNeedle, s.C.Needle.size());
    }
    // The scans' tables change between reads, never during one.
    FProbesDirty = true;
}

// Groups the plain patterns by one probe byte each, so that ScanNeedles makes one memchr pass per
// group and not one per rule. Whole-line rules are only listed, and regular expressions need no
// table.
void TKvReplyMatcher::BuildProbes() {
    FProbesDirty = false;
    FGroups.clear();
    FLineRules.clear();
    // The least common bytes of each pattern, and how many patterns hold each.
    std::vector<std::vector<unsigned char>> rare(FRules.size());
    int shared[256] = {};
    for (size_t i = 0; i < FRules.size(); ++i) {
        const TState& s = FRules[i];
        if (!s.On || s.Rule.Kind == TKvReplyRule::Regex)
            continue;
        if (s.Rule.Kind == TKvReplyRule::Text && s.Rule.WholeLine) {
            FLineRules.push_back(int(i));
        } else {
            int least = 100;
            for (char c : s.C.Needle)
                least = std::min(least, Commonness(uchar(c)));
            for (char c : s.C.Needle)
                if (Commonness(uchar(c)) == least &&
                    std::find(rare[i].begin(), rare[i].end(), uchar(c)) == rare[i].end()) {
                    rare[i].push_back(uchar(c));
                    ++shared[uchar(c)];
                }
        }
    }
    for (size_t i = 0; i < FRules.size(); ++i) {
        if (rare[i].empty())
            continue;
        unsigned char b = rare[i].front();
        // Among equally rare bytes, the one that most patterns hold wins, which makes fewer
        // groups. For "OK" and "ERROR" the letters all rank 5 and only O is in both, so the two
        // share group O, with offsets 0 and 3.
        for (unsigned char c : rare[i])
            if (shared[c] > shared[b])
                b = c;
        auto g = std::find_if(FGroups.begin(), FGroups.end(),
                              [&](const TGroup& x) { return x.Byte == b; });
        if (g == FGroups.end()) {
            FGroups.push_back({b, {}});
            g = FGroups.end() - 1;
        }
        const QByteArray& needle = FRules[i].C.Needle;
        const qsizetype offset = needle.indexOf(char(b));
        // The probe points into the rule's own needle. This holds until SetRules replaces the
        // rules, and that marks the tables for rebuilding before the next scan.
        g->Probes.push_back({int(i), offset, needle.constData(), needle.size()});
        if (offset + 1 < needle.size())
            g->Follow[uchar(needle[offset + 1])] = true;
        else
            g->EndsOne = true;
    }
}

bool TKvReplyMatcher::RuleOn(int index) const {
    return index >= 0 && size_t(index) < FRules.size() && FRules[size_t(index)].On;
}

void TKvReplyMatcher::Fire(int index, const QByteArray& bytes, std::vector<TKvReplyDue>& due,
                           std::vector<int>* switchedOff) {
    TState& s = FRules[size_t(index)];
    if (!s.On)
        return;
    const std::int64_t now = Now();
    // Fired holds the times of the last second's replies, oldest first, so only the front can have
    // expired.
    while (!s.Fired.empty() && now - s.Fired.front() >= 1000)
        s.Fired.pop_front();
    // The match that goes over the limit gets no reply itself: with a limit of 20, the 21st within
    // 1000 ms switches the rule off and reports it.
    if (int(s.Fired.size()) >= kMaxPerSecond) {
        // A device that echoes the reply would keep the rule firing for ever.
        s.On = false;
        s.CutOff = true;
        if (switchedOff)
            switchedOff->push_back(index);
        Recount();
        return;
    }
    s.Fired.push_back(now);
    due.push_back({index, bytes, s.Rule.DelayMs});
    if (s.Rule.Once) {
        s.On = false;
        s.Spent = true;
        Recount();
    }
}

void TKvReplyMatcher::Feed(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                           std::vector<int>* switchedOff) {
    if (n <= 0)
        return;
    if (FActive > 0) {
        if (FProbesDirty)
            BuildProbes();
        if (FMaxNeedle > 0)
            ScanNeedles(data, n, due, switchedOff);
        if (FAnyLine)
            ScanLines(data, n, due, switchedOff);
        if (FAnyRegex)
            ScanRegex(data, n, due, switchedOff);
    }
    // Keep what a match across the next read needs, and no more.
    const qsizetype keep = FAnyRegex ? kTailBytes : std::max<qsizetype>(FMaxNeedle - 1, 0);
    // With a longest plain pattern of 5 bytes and no regular expression, 4 bytes are kept: a match
    // with all 5 in the old bytes has been found already. Rules switched off during this read no
    // longer count, so the tail may be emptied here.
    if (keep == 0) {
        FTail.clear();
    } else if (n >= keep) {
        FTail = QByteArray(data + n - keep, keep);
    } else {
        FTail.append(data, n);
        if (FTail.size() > keep)
            FTail.remove(0, FTail.size() - keep);
    }
    // Moved on last, because the scans take FPos as the position of data[0].
    FPos += n;
}

void TKvReplyMatcher::ScanNeedles(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                                  std::vector<int>* switchedOff) {
    // Matches that start in the bytes kept from before: a small window
    // across the boundary.
    const qsizetype back = std::min<qsizetype>(FMaxNeedle - 1, FTail.size());
    if (back > 0) {
        FScratch = FTail.right(back);
        FScratch.append(data, std::min<qsizetype>(FMaxNeedle - 1, n));
        const char* b = FScratch.constData();
        for (size_t i = 0; i < FRules.size(); ++i) {
            TState& s = FRules[i];
            if (!s.On || s.Rule.Kind == TKvReplyRule::Regex ||
                (s.Rule.Kind == TKvReplyRule::Text && s.Rule.WholeLine))
                continue;
            const qsizetype len = s.C.Needle.size();
            // The region where a match starts before `back` and ends after it.
            const qsizetype from = std::max<qsizetype>(0, back - (len - 1));
            // If "ERROR" comes as ".ERR" and "OR", back is 4 and the window is ".ERROR", searched
            // from 0 to 6. The hit at 1 starts before the boundary and lies at stream position
            // FPos - 3.
            const qsizetype to = std::min<qsizetype>(FScratch.size(), back + len - 1);
            for (qsizetype at = from; at < back && s.On;) {
                const void* hit =
                    ::memmem(b + at, size_t(to - at), s.C.Needle.constData(), size_t(len));
                if (!hit)
                    break;
                const qsizetype p = static_cast<const char*>(hit) - b;
                if (p >= back)
                    break;
                const std::int64_t pos = FPos - back + p;
                // Matches of one rule do not overlap: in "aaa" the pattern "aa" fires at 0 and
                // sets SkipUntil to 2, so the hit at 1 is passed over. The mark also holds for the
                // scan of the new bytes below.
                if (pos >= s.SkipUntil) {
                    s.SkipUntil = pos + len;
                    Fire(int(i), s.C.Reply.empty() ? QByteArray() : s.C.Reply.front().Bytes, due,
                         switchedOff);
                }
                at = p + 1;
            }
        }
    }
    // Matches inside the new bytes: one memchr pass a group.
    const char* end = data + n;
    for (const TGroup& group : FGroups) {
        for (const char* p = data; p < end;) {
            const void* hit = std::memchr(p, group.Byte, size_t(end - p));
            if (!hit)
                break;
            const char* h = static_cast<const char*>(hit);
            p = h + 1;
            // A match ending past these bytes is found with the next ones.
            if (!group.EndsOne && (p == end || !group.Follow[uchar(*p)]))
                continue;
            // The byte after the hit has let at least one pattern of the group through, or one
            // ends at the probe byte; each still needs a full compare. A start before `data`
            // belongs to the window above.
            for (const TProbe& probe : group.Probes) {
                const char* start = h - probe.Offset;
                if (start < data || start + probe.Len > end || *start != *probe.Needle ||
                    std::memcmp(start, probe.Needle, size_t(probe.Len)) != 0)
                    continue;
                TState& s = FRules[size_t(probe.Rule)];
                const std::int64_t pos = FPos + (start - data);
                // Fire may have switched the rule off earlier in this read, and its probe stays in
                // the table until the next one.
                if (!s.On || pos < s.SkipUntil)
                    continue;
                s.SkipUntil = pos + probe.Len;
                Fire(probe.Rule, s.C.Reply.empty() ? QByteArray() : s.C.Reply.front().Bytes, due,
                     switchedOff);
            }
        }
    }
}

void TKvReplyMatcher::CheckLine(const char* a, qsizetype n, std::vector<TKvReplyDue>& due,
                                std::vector<int>* switchedOff) {
    // Empty lines match nothing. This keeps CR LF from counting as a second line.
    if (n <= 0 || n > FMaxLine)
        return;
    for (const int i : FLineRules) {
        TState& s = FRules[size_t(i)];
        if (s.On && s.C.Needle.size() == n &&
            std::memcmp(a, s.C.Needle.constData(), size_t(n)) == 0)
            Fire(i, s.C.Reply.empty() ? QByteArray() : s.C.Reply.front().Bytes, due, switchedOff);
    }
}

// A line ended at `b`; its start is [a, b) after what is carried from before.
void TKvReplyMatcher::EndLine(const char* a, const char* b, std::vector<TKvReplyDue>& due,
                              std::vector<int>* switchedOff) {
    if (FLine.isEmpty() && !FLineTooLong) {
        // A line that lies wholly in this read is compared in place, without a copy.
        CheckLine(a, b - a, due, switchedOff);
    } else if (!FLineTooLong && FLine.size() + (b - a) <= FMaxLine) {
        FLine.append(a, b - a);
        CheckLine(FLine.constData(), FLine.size(), due, switchedOff);
    }
    FLine.clear();
    FLineTooLong = false;
}

void TKvReplyMatcher::ScanLines(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                                std::vector<int>* switchedOff) {
    const char* end = data + n;
    const char* p = data;
    // Stops early once Fire has switched off the last whole-line rule.
    while (p < end && FAnyLine) {
        const void* lf = std::memchr(p, '\n', size_t(end - p));
        const char* q = lf ? static_cast<const char*>(lf) : end;
        // CR ends a line too.
        const char* s = p;
        // "OK\r\n" ends the line "OK" at the CR and an empty one at the LF, so a rule for "OK"
        // fires once. It fires at the CR, even if the LF comes in a later read.
        while (const void* cr = std::memchr(s, '\r', size_t(q - s))) {
            EndLine(s, static_cast<const char*>(cr), due, switchedOff);
            s = static_cast<const char*>(cr) + 1;
        }
        if (q == end) {
            // The line goes on in the next read: keep it while it may still match.
            if (!FLineTooLong) {
                if (FLine.size() + (end - s) > FMaxLine) {
                    // Once longer than the longest line pattern, the line cannot match. The flag
                    // makes its remaining pieces be ignored up to the next CR or LF, so that its
                    // end is not taken for a whole line.
                    FLineTooLong = true;
                    FLine.clear();
                } else {
                    FLine.append(s, end - s);
                }
            }
            break;
        }
        EndLine(s, q, due, switchedOff);
        p = q + 1;
    }
}

void TKvReplyMatcher::ScanRegex(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                                std::vector<int>* switchedOff) {
    std::vector<std::pair<qsizetype, qsizetype>> g;
    // Fires rule i for a match in `base` (stream position `start`) and moves it on.
    auto fire = [&](size_t i, const char* base, std::int64_t start) {
        TState& s = FRules[i];
        QByteArray reply;
        // Builds the reply from literal pieces (negative Capture) and captured groups. A group
        // that took no part in the match adds nothing.
        for (const auto& piece : s.C.Reply) {
            if (piece.Capture < 0)
                reply += piece.Bytes;
            else if (size_t(piece.Capture) < g.size() && g[size_t(piece.Capture)].first >= 0)
                reply.append(base + g[size_t(piece.Capture)].first,
                             g[size_t(piece.Capture)].second - g[size_t(piece.Capture)].first);
        }
        // Kept as a stream position because the two scans below count from different bases.
        s.ReScanFrom = start + g[0].second;
        Fire(int(i), reply, due, switchedOff);
    };
    // Matches that start in the bytes kept from before and end in the new ones.
    const qsizetype back = FTail.size();
    if (back > 0) {
        FScratch = FTail;
        FScratch.append(data, std::min(n, kTailBytes));
        const std::int64_t start = FPos - back;
        for (size_t i = 0; i < FRules.size(); ++i) {
            TState& s = FRules[i];
            if (!s.On || s.Rule.Kind != TKvReplyRule::Regex)
                continue;
            qsizetype from = qsizetype(std::max<std::int64_t>(s.ReScanFrom - start, 0));
            // A match that starts at or after `back` is left to the second scan, which sees the
            // whole read and not just its first kTailBytes.
            while (s.On && from < back &&
                   s.C.Re->Match(FScratch.constData(), FScratch.size(), from, g) &&
                   g[0].first < back) {
                // An empty match gives no reply, and the search moves on by one byte; from the
                // same place it would find the same match for ever.
                if (g[0].second == g[0].first) {
                    from = g[0].second + 1;
                    continue;
                }
                fire(i, FScratch.constData(), start);
                from = g[0].second;
            }
        }
    }
    for (size_t i = 0; i < FRules.size(); ++i) {
        TState& s = FRules[i];
        if (!s.On || s.Rule.Kind != TKvReplyRule::Regex)
            continue;
        // Skips what a match across the boundary has used. With FPos 100 and such a match ending
        // at position 103, this scan starts at byte 3.
        qsizetype from = qsizetype(std::max<std::int64_t>(s.ReScanFrom - FPos, 0));
        while (s.On && from <= n && s.C.Re->Match(data, n, from, g)) {
            if (g[0].second == g[0].first) {
                from = g[0].second + 1;
                continue;
            }
            fire(i, data, FPos);
            from = g[0].second;
        }
    }
}
