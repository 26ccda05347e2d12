// One timeline of several logs: the lines of each, interleaved by when their
// first character was read. It holds no text, only where each line is (its
// log and its number in the whole log), so it costs a few bytes a line
// beside the logs it reads; a line's text is read from its log when shown.
#pragma once

#include "logmodel/KvLineStore.h"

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

    // Takes in what the logs gained, lost or cleared since the last call;
    // true when the timeline changed. A line still growing is in it from its
    // first character on; its text is read as it is now.
    bool Sync();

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
    int IndexOf(int id) const;
    void Forget(int source);
};
