#include "automation/KvReplyMatcher.h"

#include <QRegularExpressionMatch>

#include <chrono>
#include <cstring>

TKvReplyMatcher::TKvReplyMatcher() {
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
        FRules.back().Rule.Enabled = ok && rules[i].Enabled;
    }
    Reset();
}

void TKvReplyMatcher::Reset() {
    FTail.clear();
    FLine.clear();
    FLineTooLong = false;
    FPos = 0;
    for (TState& s : FRules) {
        s.On = s.Rule.Enabled;
        s.Spent = s.CutOff = false;
        s.Fired.clear();
        s.ReScanFrom = s.SkipUntil = 0;
    }
    Recount();
}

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
        } else {
            FMaxNeedle = std::max(FMaxNeedle, s.C.Needle.size());
        }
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
    while (!s.Fired.empty() && now - s.Fired.front() >= 1000)
        s.Fired.pop_front();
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
        if (FMaxNeedle > 0)
            ScanNeedles(data, n, due, switchedOff);
        if (FAnyLine)
            ScanLines(data, n, due, switchedOff);
        if (FAnyRegex)
            ScanRegex(data, n, due, switchedOff);
    }
    // Keep what a match across the next read needs, and no more.
    const qsizetype keep = FAnyRegex ? kTailBytes : std::max<qsizetype>(FMaxNeedle - 1, 0);
    if (keep == 0) {
        FTail.clear();
    } else if (n >= keep) {
        FTail = QByteArray(data + n - keep, keep);
    } else {
        FTail.append(data, n);
        if (FTail.size() > keep)
            FTail.remove(0, FTail.size() - keep);
    }
    FPos += n;
}

void TKvReplyMatcher::ScanNeedles(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                                  std::vector<int>* switchedOff) {
    for (size_t i = 0; i < FRules.size(); ++i) {
        TState& s = FRules[i];
        if (!s.On || s.Rule.Kind == TKvReplyRule::Regex ||
            (s.Rule.Kind == TKvReplyRule::Text && s.Rule.WholeLine))
            continue;
        const QByteArray& needle = s.C.Needle;
        const qsizetype len = needle.size();
        // A match that starts in the bytes kept from before.
        const qsizetype back = std::min<qsizetype>(len - 1, FTail.size());
        if (back > 0) {
            FScratch = FTail.right(back);
            FScratch.append(data, std::min<qsizetype>(len - 1, n));
            const char* b = FScratch.constData();
            for (qsizetype at = 0; at < back && s.On;) {
                const void* hit =
                    ::memmem(b + at, size_t(FScratch.size() - at), needle.constData(), size_t(len));
                if (!hit)
                    break;
                const qsizetype p = static_cast<const char*>(hit) - b;
                if (p >= back)
                    break;
                const std::int64_t pos = FPos - back + p;
                if (pos >= s.SkipUntil) {
                    s.SkipUntil = pos + len;
                    Fire(int(i), s.C.Reply.empty() ? QByteArray() : s.C.Reply.front().Bytes, due,
                         switchedOff);
                }
                at = p + 1;
            }
        }
        for (qsizetype at = 0; at + len <= n && s.On;) {
            const void* hit = ::memmem(data + at, size_t(n - at), needle.constData(), size_t(len));
            if (!hit)
                break;
            const qsizetype p = static_cast<const char*>(hit) - data;
            const std::int64_t pos = FPos + p;
            if (pos >= s.SkipUntil) {
                s.SkipUntil = pos + len;
                Fire(int(i), s.C.Reply.empty() ? QByteArray() : s.C.Reply.front().Bytes, due,
                     switchedOff);
                at = p + len;
            } else {
                at = p + 1;
            }
        }
    }
}

void TKvReplyMatcher::ScanLines(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                                std::vector<int>* switchedOff) {
    const char* end = data + n;
    const char* p = data;
    const char* nextCr = nullptr;
    const char* nextLf = nullptr;
    auto find = [&](const char*& cache, char c) {
        if (cache == end || (cache && cache >= p))
            return cache;
        const void* hit = std::memchr(p, c, size_t(end - p));
        cache = hit ? static_cast<const char*>(hit) : end;
        return cache;
    };
    while (p < end && FAnyLine) {
        const char* q = std::min(find(nextCr, '\r'), find(nextLf, '\n'));
        const qsizetype piece = q - p;
        if (!FLineTooLong) {
            if (FLine.size() + piece > FMaxLine) {
                FLineTooLong = true;
                FLine.clear();
            } else {
                FLine.append(p, piece);
            }
        }
        if (q == end)
            break;
        // A line ended: an empty one (between CR and LF) matches nothing.
        if (!FLineTooLong && !FLine.isEmpty()) {
            for (size_t i = 0; i < FRules.size(); ++i) {
                TState& s = FRules[i];
                if (s.On && s.Rule.Kind == TKvReplyRule::Text && s.Rule.WholeLine &&
                    s.C.Needle == FLine)
                    Fire(int(i), s.C.Reply.empty() ? QByteArray() : s.C.Reply.front().Bytes, due,
                         switchedOff);
            }
        }
        FLine.clear();
        FLineTooLong = false;
        p = q + 1;
    }
}

void TKvReplyMatcher::ScanRegex(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                                std::vector<int>* switchedOff) {
    QByteArray bytes = FTail;
    bytes.append(data, n);
    const std::int64_t start = FPos - FTail.size();
    const QString text = QString::fromLatin1(bytes);
    for (size_t i = 0; i < FRules.size(); ++i) {
        TState& s = FRules[i];
        if (s.Rule.Kind != TKvReplyRule::Regex)
            continue;
        qsizetype from = qsizetype(std::max<std::int64_t>(s.ReScanFrom - start, 0));
        while (s.On && from <= text.size()) {
            const QRegularExpressionMatch m = s.C.Re.match(text, from);
            if (!m.hasMatch())
                break;
            if (m.capturedLength(0) == 0) {
                from = m.capturedEnd(0) + 1;
                continue;
            }
            QByteArray reply;
            for (const auto& piece : s.C.Reply)
                reply += piece.Capture < 0 ? piece.Bytes : m.captured(piece.Capture).toLatin1();
            from = m.capturedEnd(0);
            s.ReScanFrom = start + from;
            Fire(int(i), reply, due, switchedOff);
        }
    }
}
