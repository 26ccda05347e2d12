// One timeline of several logs: the lines of each, interleaved by when their
// first character was read. It holds no text, only where each line is (its
// log and its number in the whole log), so it costs a few bytes a line
// beside the logs it reads; a line's text is read from its log when shown.
#pragma once

#include "logmodel/KvLineStore.h"
#include "logmodel/KvLogSearch.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class TKvMergedTimeline {
public:
    // `store` outlives its place here (RemoveSource before it goes); `tag`
    // names its lines.
    int AddSource(const TKvLineStore* store, QString tag);
    void RemoveSource(int id);
    int SourceCount() const { return int(FSources.size()); }

    // Takes in what the logs gained, lost or cleared since the last call,
    // at most `budget` new lines (the rest at the next call); true when the
    // timeline changed. A line still growing is in it from its first
    // character on; its text is read as it is now.
    bool Sync(qsizetype budget = std::numeric_limits<qsizetype>::max());
    // Lines the logs hold that the timeline has not taken yet.
    bool Behind() const;

    qsizetype Count() const { return qsizetype(FLines.size()); }
    struct TRef {
        int Source = -1;
        qsizetype Line = 0; // in its log now
        int64_t Us = -1;
    };
    // Line i of the timeline; none when its log dropped it since the last Sync.
    std::optional<TRef> At(qsizetype i) const;
    QString Tag(int source) const;
    // The line's own text, and as shown: "[tag] text".
    QString Text(qsizetype i) const;
    QString Line(qsizetype i) const;

    // Rows shown: every line, or with a filter those that match (Only) or
    // not (Hide). New lines are placed as they come; the lines there were
    // when the filter was set are looked at by Step, a piece at a time.
    enum TMode { Off, Only, Hide };
    void SetFilter(TMode mode, std::shared_ptr<const TKvFindQuery> query);
    TMode FilterMode() const { return FMode; }
    // True when every line is placed; at least one piece of work.
    bool Step(const TKvGoOn& goOn);
    bool FilterSettled() const { return FMode == Off || FFilterPos >= FLines.size(); }
    qsizetype Rows() const { return FMode == Off ? Count() : qsizetype(FShown.size()); }
    // Row r, as At and Text and Line give line i.
    std::optional<TRef> RowAt(qsizetype r) const;
    // At most `limit` characters: a long line is not read whole to be drawn.
    QString RowText(qsizetype r, qsizetype limit = std::numeric_limits<qsizetype>::max()) const;
    QString RowLine(qsizetype r) const;

    // A row that stays named as the timeline changes: its log and its
    // number in the whole log.
    struct TKey {
        int SourceId = 0;
        qsizetype Number = 0;
    };
    std::vector<TKey> RowKeys() const;
    // "[tag] text" of the line; none when its log no longer holds it.
    std::optional<QString> KeyLine(const TKey& key) const;

private:
    struct TSource {
        int Id = 0;
        const TKvLineStore* Store = nullptr;
        QString Tag;
        uint64_t Generation = 0;
        qsizetype Next = 0; // number in the whole log of the first line not yet taken
        int64_t LastUs = 0; // keeps the log's own order where times are missing
        qsizetype Dropped = 0;
    };
    // 16 bytes a line.
    struct TEntry {
        int64_t Us;
        uint32_t Number; // in the whole log
        uint32_t Source; // index in FSources, renumbered on removal
        bool operator<(const TEntry& o) const {
            return Us != o.Us           ? Us < o.Us
                   : Source != o.Source ? Source < o.Source
                                        : Number < o.Number;
        }
    };
    std::vector<TSource> FSources;
    std::vector<TEntry> FLines;
    int FNextId = 1;
    TMode FMode = Off;
    std::shared_ptr<const TKvFindQuery> FQuery;
    std::vector<TEntry> FShown; // by time, as FLines
    size_t FFilterPos = 0;      // lines of FLines before this are placed
    int IndexOf(int id) const;
    // Lines that `gone` says went, out of the lines and the rows.
    template <class F> void EraseIf(F gone);
    std::optional<TRef> RefOf(const TEntry& e) const;
    bool Shows(const TEntry& e) const;
    static void MergeInto(std::vector<TEntry>& into, const std::vector<TEntry>& fresh);
};
