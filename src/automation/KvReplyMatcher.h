// Finds reply rules' patterns in received bytes as they arrive, in pieces of
// any size, and tells which replies are due. Not thread-safe: one receive
// path feeds it (off the window's thread). Memory stays bounded: a tail of
// kTailBytes of the stream, and for whole-line rules the current line up to
// the longest such pattern.
#pragma once

#include "automation/KvReplyRule.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

struct TKvReplyDue {
    int Rule = -1;    // index in the rules given to SetRules
    QByteArray Bytes; // what to send
    int DelayMs = 0;  // after how long
};

class TKvReplyMatcher {
public:
    // A match may be at most this long, a regular expression's included.
    static constexpr qsizetype kTailBytes = 4096;
    // A rule firing more often than this within a second is switched off.
    static constexpr int kMaxPerSecond = 20;

    TKvReplyMatcher();
    // Rules that cannot be compiled are left out; `problems` gets one line per such rule.
    void SetRules(const std::vector<TKvReplyRule>& rules, QStringList* problems = nullptr);
    // Forgets what was received and re-arms rules that fire once.
    void Reset();
    // Whether any rule can still fire.
    bool Active() const { return FActive > 0; }

    // Appends the replies due for these bytes to `due` and the rules it
    // switched off (fired too often) to `switchedOff`, each once.
    void Feed(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
              std::vector<int>* switchedOff = nullptr);
    // Whether rule `index` is still on (off when spent once, cut off, or never on).
    bool RuleOn(int index) const;

    // Milliseconds of a steady clock; tests may set their own.
    std::function<std::int64_t()> Now;

private:
    struct TState {
        TKvReplyRule Rule;
        TKvCompiledRule C;
        bool On = false;
        bool Spent = false;
        bool CutOff = false;
        std::deque<std::int64_t> Fired;
        std::int64_t ReScanFrom = 0; // stream position where a regex rule searches next
        std::int64_t SkipUntil = 0;  // text/hex: matches must start here or after
    };
    std::vector<TState> FRules;
    int FActive = 0;
    bool FAnyRegex = false;
    bool FAnyLine = false;
    qsizetype FMaxNeedle = 0;
    qsizetype FMaxLine = 0;
    QByteArray FTail;      // the last bytes of the stream, at most kTailBytes
    std::int64_t FPos = 0; // bytes fed so far
    QByteArray FLine;      // the current line, while it may still match
    bool FLineTooLong = false;
    QByteArray FScratch;
    // Text and hexadecimal rules grouped by the byte their scan looks for: the
    // rarest of the pattern, shared by as many rules as can share it, so that
    // 20 rules cost a few memchr passes rather than 20 searches.
    struct TProbe {
        int Rule;
        qsizetype Offset; // of the byte in the pattern
        const char* Needle;
        qsizetype Len;
    };
    struct TGroup {
        unsigned char Byte;
        std::vector<TProbe> Probes;
        // The bytes that follow Byte in the patterns: most hits end at this test.
        bool Follow[256] = {};
        bool EndsOne = false; // Byte ends a pattern: nothing follows to test
    };
    std::vector<TGroup> FGroups;
    std::vector<int> FLineRules;
    bool FProbesDirty = true;
    void BuildProbes();
    void CheckLine(const char* a, qsizetype n, std::vector<TKvReplyDue>& due,
                   std::vector<int>* switchedOff);
    void EndLine(const char* a, const char* b, std::vector<TKvReplyDue>& due,
                 std::vector<int>* switchedOff);

    void Fire(int index, const QByteArray& bytes, std::vector<TKvReplyDue>& due,
              std::vector<int>* switchedOff);
    void Recount();
    void ScanNeedles(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                     std::vector<int>* switchedOff);
    void ScanLines(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                   std::vector<int>* switchedOff);
    void ScanRegex(const char* data, qsizetype n, std::vector<TKvReplyDue>& due,
                   std::vector<int>* switchedOff);
};
