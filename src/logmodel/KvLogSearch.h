// Finding text in a log store: plain text (with or without case, as whole
// words or anywhere) or a regular expression. A match never leaves its line.
//
// Matches of a line are taken from its start, left to right, each one after
// the end of the one before; a candidate refused as a whole word gives way to
// the next character. Searching and counting go a piece at a time, so that
// the window's thread can do other work in between.
#pragma once

#include "logmodel/KvLineStore.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TKvFindOptions {
    bool MatchCase = false;
    bool WholeWords = false;
    bool Regex = false;
    bool operator==(const TKvFindOptions&) const = default;
};

// `Length` characters of line `Line` from column `Col`; Line < 0: none.
struct TKvFindMatch {
    qsizetype Line = -1;
    qsizetype Col = 0;
    qsizetype Length = 0;
    bool Found() const { return Line >= 0; }
    bool operator==(const TKvFindMatch&) const = default;
};

struct TKvTextPos {
    qsizetype Line = 0;
    qsizetype Col = 0;
};

// An expression stops trying a subject after this many steps of matching
// (PCRE2's match limit): a line it would take longer over is skipped and
// counted as too complex, so no expression can hold a search for long.
inline constexpr uint32_t kKvRegexStepLimit = 100000;
// A part of a long line is read with this much of the line before and after
// it, for expressions that look behind or match across the part's end.
inline constexpr qsizetype kKvRegexBehind = 256;
inline constexpr qsizetype kKvRegexAhead = 4096;

struct TKvPcre;

// Takes each match in order; false stops the scan.
using TKvMatchSink = std::function<bool(qsizetype line, qsizetype col, qsizetype length)>;

class TKvFindQuery {
public:
    TKvFindQuery() = default;
    TKvFindQuery(const QString& text, const TKvFindOptions& options);

    // An empty text or a faulty expression finds nothing.
    bool IsValid() const { return FValid; }
    // Why the expression was refused; empty otherwise.
    QString Error() const { return FError; }
    const QString& Text() const { return FText; }
    const TKvFindOptions& Options() const { return FOptions; }

    // Matches of one line as (column, length).
    void MatchesIn(QStringView line, std::vector<std::pair<qsizetype, qsizetype>>& out) const;
    // The same for `text`, columns [textCol, textCol + text.size()) of a line
    // of `lineLength` characters; the columns given out are the line's.
    // False when the expression found the text too complex.
    bool MatchesIn(QStringView text, qsizetype textCol, qsizetype lineLength,
                   std::vector<std::pair<qsizetype, qsizetype>>& out) const;
    // Matches in lines [first, last) of `store`, in line `first` only those
    // from column `fromCol` on. False when the sink stopped the scan. Lines
    // too complex for the expression are added to `tooComplex`.
    bool Scan(const TKvLineStore& store, qsizetype first, qsizetype fromCol, qsizetype last,
              const TKvMatchSink& sink, qsizetype* tooComplex = nullptr) const;
    // Matches of line `line` that start in columns [fromCol, toCol), for a
    // line too long to be read in one piece; `resume` gets the column the
    // next part starts at (past the last match given out).
    bool ScanPart(const TKvLineStore& store, qsizetype line, qsizetype fromCol, qsizetype toCol,
                  const TKvMatchSink& sink, qsizetype& resume,
                  qsizetype* tooComplex = nullptr) const;

    // Characters a piece of work looks at, about: a plain search reads a
    // piece in well under a millisecond, an expression takes far longer.
    qsizetype PieceUnits() const;
    // Characters of a long line read in one part.
    qsizetype PartUnits() const;

private:
    QString FText;
    TKvFindOptions FOptions;
    bool FValid = false;
    QString FError;
    std::shared_ptr<const TKvPcre> FPcre;
    // Whole words: the edges that must not touch a letter, digit or '_'.
    bool FWordStart = false, FWordEnd = false;
    // One-byte groups: each byte's stand-in (its case folded away unless the
    // case matters), the text in stand-ins, and the skip of each byte.
    bool FNarrowPossible = false;
    // With case ignored, a character of the text equals one that a one-byte
    // group keeps beside its bytes (µ and μ, k and the Kelvin sign): groups
    // that keep any are read as text.
    bool FOddFolds = false;
    std::array<uint8_t, 256> FCanon{};
    std::string FNeedle;
    std::array<uint32_t, 256> FSkip{};
    // Two places of the text whose bytes are rare in logs, and the one or
    // two bytes each may hold: candidates are looked for there, 16 bytes at
    // a time. FProbe[0] < 0: no such places.
    qsizetype FProbe[2] = {-1, -1};
    uint8_t FProbeBytes[2][2] = {};
    bool FProbeFirst = false;
    void ChooseProbes();
    bool NarrowAt(const uint8_t* at) const;
    qsizetype FindProbed(const uint8_t* hay, qsizetype n) const;
    static bool NarrowAtOf(const TKvFindQuery* q, const uint8_t* at) { return q->NarrowAt(at); }

    void CompileNarrow();
    qsizetype FindNarrow(const uint8_t* hay, qsizetype n) const;
    // `toCol` >= 0: only matches of line `local` that start before it, read
    // from `fromCol` on (a part of a long line).
    bool ScanGroup(const TKvLineGroup& g, qsizetype local, qsizetype fromCol, qsizetype localEnd,
                   const TKvMatchSink& sink, qsizetype* tooComplex) const;
    bool ScanNarrow(const TKvLineGroup& g, qsizetype local, qsizetype fromCol, qsizetype localEnd,
                    const TKvMatchSink& sink, qsizetype toCol = -1) const;
    bool ScanWide(const TKvLineGroup& g, qsizetype local, qsizetype fromCol, qsizetype localEnd,
                  const TKvMatchSink& sink, qsizetype toCol = -1) const;
    bool ScanRegex(const TKvLineGroup& g, qsizetype local, qsizetype fromCol, qsizetype localEnd,
                   const TKvMatchSink& sink, qsizetype* tooComplex) const;
    enum TRegexEnd { rxDone, rxStopped, rxTooComplex };
    // Matches by the expression in `subject` that start in [fromCol, startEnd);
    // `notBol`/`notEol`: the subject does not begin or end its line.
    TRegexEnd RegexLine(QStringView subject, qsizetype fromCol, qsizetype startEnd, bool notBol,
                        bool notEol, const std::function<bool(qsizetype, qsizetype)>& sink) const;
    bool WordEdgesOk(QStringView line, qsizetype col, qsizetype len, bool start, bool end) const;
};

// Lines of a piece of work from `line` on (or up to `line`, backwards):
// within one group, about `units` characters, at least one line.
qsizetype KvPieceEnd(const TKvLineStore& s, qsizetype line, qsizetype units);
qsizetype KvPieceStart(const TKvLineStore& s, qsizetype line, qsizetype units);

// Asked between two pieces of work whether to go on.
using TKvGoOn = std::function<bool()>;

// The next or previous match from a position, wrapping around the ends.
class TKvFindScan {
public:
    enum TState { Idle, Running, Found, NotFound };

    // Forwards: the first match from `from` on. Backwards: the last match
    // that starts before `from`.
    void Start(std::shared_ptr<const TKvFindQuery> query, TKvTextPos from, bool backward);
    void Cancel() { FState = Idle; }
    // Works until the end or until `goOn` says stop; at least one piece.
    TState Step(const TKvLineStore& s, const TKvGoOn& goOn);
    TState State() const { return FState; }
    TKvFindMatch Match() const { return FMatch; }
    // The match lies on the other side of the end (or the start) of the text.
    bool Wrapped() const { return FWrapped; }

private:
    std::shared_ptr<const TKvFindQuery> FQuery;
    TState FState = Idle;
    bool FBackward = false;
    bool FWrapped = false;
    TKvTextPos FOrigin;
    qsizetype FLine = 0;
    qsizetype FCol = 0;
    // Backwards in a long line: matches are looked for before this column.
    qsizetype FBackCol = -1;
    TKvFindMatch FMatch;

    bool StepForward(const TKvLineStore& s);
    bool StepBackward(const TKvLineStore& s);
};

// Counts the matches of a text that may grow at its end while it counts.
// The last two lines may still change and are counted afresh each time.
class TKvMatchCounter {
public:
    // `target`: a match whose number in the count is wanted (Line < 0: none).
    void Start(std::shared_ptr<const TKvFindQuery> query, TKvFindMatch target = {});
    void Cancel() { FQuery.reset(); }
    bool Active() const { return FQuery != nullptr; }
    // Lines from `low` on changed: what was counted there is counted again.
    void TextChanged(qsizetype low);
    // Counts until every settled line is counted (true) or `goOn` says stop.
    bool Step(const TKvLineStore& s, const TKvGoOn& goOn);
    // With every settled line counted: all matches, and the number of the
    // target among them (0 when it is not a match).
    qsizetype Total(const TKvLineStore& s) const;
    qsizetype TargetNumber(const TKvLineStore& s) const;
    // Counted lines (or parts of a long line) the expression found too complex.
    qsizetype TooComplex() const { return FTooComplex; }
    TKvFindMatch Target() const { return FTarget; }
    void SetTarget(TKvFindMatch target, qsizetype number);

private:
    std::shared_ptr<const TKvFindQuery> FQuery;
    TKvFindMatch FTarget;
    qsizetype FDone = 0;    // lines counted
    qsizetype FDoneCol = 0; // and columns of line FDone, a long one
    qsizetype FCount = 0;   // matches in them
    qsizetype FTooComplex = 0;
    qsizetype FBefore = 0; // of those, matches before the target
    bool FTargetSeen = false;
    // Counts lines [from, to), line `from` from column `fromCol` on, into the
    // three figures.
    void CountLines(const TKvLineStore& s, qsizetype from, qsizetype fromCol, qsizetype to,
                    qsizetype& count, qsizetype& before, bool& seen) const;
    // The sink that counts into the three figures.
    TKvMatchSink Counting(qsizetype& count, qsizetype& before, bool& seen) const;
};
