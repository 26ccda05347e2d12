/*
 * Interleaves the lines of several logs by time without keeping their text. Sync compares each
 * store with what was last taken from it, erases entries of lines that went and merges new ones
 * into the sorted FLines. SetFilter starts FShown over, and Step then walks FLines, appending the
 * entries that Shows lets through. Entries before FFilterPos have been judged and FShown holds
 * those that passed, so a change to FLines has to move that position too. Readers go through
 * RefOf, which turns an entry into the line's present place in its store.
 */
#include "logmodel/KvMergedTimeline.h"

#include <algorithm>

int TKvMergedTimeline::AddSource(const TKvLineStore* store, QString tag) {
    TSource s;
    s.Id = FNextId++;
    s.Store = store;
    // The generation kept is one off the store's, so the next Sync goes through its cleared-log
    // path and starts at number 0.
    s.Tag = std::move(tag);
    // Taken from its first line on at the next Sync.
    s.Generation = store->Generation() - 1;
    FSources.push_back(std::move(s));
    return FSources.back().Id;
}

int TKvMergedTimeline::IndexOf(int id) const {
    for (size_t k = 0; k < FSources.size(); ++k)
        if (FSources[k].Id == id)
            return int(k);
    return -1;
}

template <class F> void TKvMergedTimeline::EraseIf(F gone) {
    // The filter's place moves back by the lines that went before it.
    size_t before = 0;
    // Counted before anything is erased, as FFilterPos indexes the old FLines: at 10, with 3 of
    // the first 10 gone, it becomes 7.
    for (size_t k = 0; k < FFilterPos && k < FLines.size(); ++k)
        before += gone(FLines[k]) ? 1 : 0;
    std::erase_if(FLines, gone);
    std::erase_if(FShown, gone);
    FFilterPos = std::min(FFilterPos - std::min(before, FFilterPos), FLines.size());
}

void TKvMergedTimeline::RemoveSource(int id) {
    const int k = IndexOf(id);
    if (k < 0)
        return;
    const uint32_t src = uint32_t(k);
    // Entries name a log by index, so those above the removed one shift down: with logs 0, 1 and
    // 2, removing 1 turns 2 into 1. The erase must come first, or the shifted entries would be
    // taken for the removed log's.
    EraseIf([src](const TEntry& e) { return e.Source == src; });
    for (std::vector<TEntry>* v : {&FLines, &FShown})
        for (TEntry& e : *v)
            if (e.Source > src)
                --e.Source;
    FSources.erase(FSources.begin() + k);
}

bool TKvMergedTimeline::Behind() const {
    for (const TSource& src : FSources)
        if (src.Store->Generation() != src.Generation ||
            src.Next < src.Store->Dropped() + src.Store->Count())
            return true;
    return false;
}

void TKvMergedTimeline::MergeInto(std::vector<TEntry>& into, const std::vector<TEntry>& fresh) {
    // New lines mostly come after all the others; the few that were read
    // before some already here merge into the tail.
    const size_t mid = into.size();
    into.insert(into.end(), fresh.begin(), fresh.end());
    // Both inputs must be sorted. Only the tail is merged: for times 10, 20, 30 and fresh 25, 40,
    // that is 30 with 25, 40.
    if (mid > 0 && !fresh.empty() && fresh.front() < into[mid - 1]) {
        const auto from =
            std::upper_bound(into.begin(), into.begin() + qsizetype(mid), fresh.front());
        std::inplace_merge(from, into.begin() + qsizetype(mid), into.end());
    }
}

bool TKvMergedTimeline::Sync(qsizetype budget) {
    bool changed = false;
    std::vector<TEntry> fresh;
    for (size_t k = 0; k < FSources.size(); ++k) {
        TSource& src = FSources[k];
        const TKvLineStore& st = *src.Store;
        const uint32_t id = uint32_t(k);
        if (st.Generation() != src.Generation) {
            // Cleared: what it held is gone from the timeline too.
            EraseIf([id](const TEntry& e) { return e.Source == id; });
            src.Generation = st.Generation();
            src.Next = 0;
            src.LastUs = 0;
            src.Dropped = 0;
            changed = true;
        }
        if (st.Dropped() != src.Dropped) {
            src.Dropped = st.Dropped();
            const qsizetype low = src.Dropped;
            EraseIf(
                [id, low](const TEntry& e) { return e.Source == id && qsizetype(e.Number) < low; });
            changed = true;
        }
        const qsizetype end = st.Dropped() + st.Count();
        if (end < src.Next) {
            // Its last lines went (a trim at its end): they may come back as new lines.
            const uint32_t from = uint32_t(end);
            EraseIf([id, from](const TEntry& e) { return e.Source == id && e.Number >= from; });
            src.Next = end;
            changed = true;
        }
        // Lines dropped before they were taken are passed over; otherwise the index given to
        // LineTime would be negative.
        src.Next = std::max(src.Next, st.Dropped());
        const qsizetype take = src.Next + std::clamp<qsizetype>(end - src.Next, 0, budget);
        for (qsizetype n = src.Next; n < take; ++n) {
            // Times never go back within a log: 50, 40, 60 are entered as 50, 50, 60, and the tie
            // is settled by line number.
            const int64_t us = std::max(st.LineTime(n - st.Dropped()), src.LastUs);
            src.LastUs = us;
            fresh.push_back({us, uint32_t(n), id});
        }
        budget = std::max<qsizetype>(0, budget - (take - src.Next));
        src.Next = take;
    }
    if (fresh.empty())
        return changed;
    std::sort(fresh.begin(), fresh.end());
    if (FMode != Off) {
        // Lines that fall before the filter's place are placed now; the others
        // it reaches as it goes on.
        const bool done = FFilterPos >= FLines.size();
        const auto behind =
            done ? fresh.end() : std::lower_bound(fresh.begin(), fresh.end(), FLines[FFilterPos]);
        std::vector<TEntry> shown;
        for (auto it = fresh.begin(); it != behind; ++it)
            if (Shows(*it))
                shown.push_back(*it);
        MergeInto(FShown, shown);
        // Done before FLines is merged, while the position still indexes the old lines. If it is 5
        // and two fresh entries sort before FLines[5], it becomes 7, where that same entry stands
        // after the merge.
        FFilterPos += size_t(behind - fresh.begin());
    }
    MergeInto(FLines, fresh);
    if (FMode == Off)
        FFilterPos = FLines.size();
    return true;
}

void TKvMergedTimeline::SetFilter(TMode mode, std::shared_ptr<const TKvFindQuery> query) {
    FMode = query ? mode : Off;
    FQuery = std::move(query);
    FShown.clear();
    FFilterPos = FMode == Off ? FLines.size() : 0;
}

bool TKvMergedTimeline::Shows(const TEntry& e) const {
    const std::optional<TRef> r = RefOf(e);
    if (!r)
        return false;
    std::vector<std::pair<qsizetype, qsizetype>> hits;
    if (FQuery->IsValid())
        FQuery->MatchesIn(FSources[e.Source].Store->Line(r->Line), hits);
    // An invalid query leaves no hits, so Only shows nothing and Hide shows every line still held.
    return (FMode == Only) == !hits.empty();
}

bool TKvMergedTimeline::Step(const TKvGoOn& goOn) {
    if (FilterSettled())
        return true;
    // The caller is asked only after a piece of up to 512 lines, so a call gets ahead even if the
    // answer is no at once. Walking FLines in order keeps FShown sorted by plain appending.
    do {
        const size_t end = std::min(FLines.size(), FFilterPos + 512);
        for (; FFilterPos < end; ++FFilterPos)
            if (Shows(FLines[FFilterPos]))
                FShown.push_back(FLines[FFilterPos]);
    } while (!FilterSettled() && goOn());
    return FilterSettled();
}

std::optional<TKvMergedTimeline::TRef> TKvMergedTimeline::RefOf(const TEntry& e) const {
    const TSource& src = FSources[e.Source];
    const qsizetype line = qsizetype(e.Number) - src.Store->Dropped();
    if (line < 0 || line >= src.Store->Count())
        return std::nullopt;
    return TRef{int(e.Source), line, e.Us};
}

std::optional<TKvMergedTimeline::TRef> TKvMergedTimeline::At(qsizetype i) const {
    if (i < 0 || i >= Count())
        return std::nullopt;
    return RefOf(FLines[size_t(i)]);
}

std::optional<TKvMergedTimeline::TRef> TKvMergedTimeline::RowAt(qsizetype r) const {
    if (FMode == Off)
        return At(r);
    if (r < 0 || r >= Rows())
        return std::nullopt;
    return RefOf(FShown[size_t(r)]);
}

QString TKvMergedTimeline::Tag(int source) const {
    return source >= 0 && source < SourceCount() ? FSources[size_t(source)].Tag : QString();
}

namespace {
QString Tagged(const QString& tag, const QString& text) {
    return QLatin1Char('[') + tag + QStringLiteral("] ") + text;
}
} // namespace

QString TKvMergedTimeline::Text(qsizetype i) const {
    const std::optional<TRef> r = At(i);
    return r ? FSources[size_t(r->Source)].Store->Line(r->Line) : QString();
}

QString TKvMergedTimeline::Line(qsizetype i) const {
    const std::optional<TRef> r = At(i);
    return r ? Tagged(FSources[size_t(r->Source)].Tag, Text(i)) : QString();
}

QString TKvMergedTimeline::RowText(qsizetype r, qsizetype limit) const {
    const std::optional<TRef> ref = RowAt(r);
    if (!ref)
        return QString();
    const TKvLineStore& st = *FSources[size_t(ref->Source)].Store;
    return limit < st.LineLength(ref->Line) ? st.LinePart(ref->Line, 0, limit) : st.Line(ref->Line);
}

QString TKvMergedTimeline::RowLine(qsizetype r) const {
    const std::optional<TRef> ref = RowAt(r);
    return ref ? Tagged(FSources[size_t(ref->Source)].Tag, RowText(r)) : QString();
}

// Keys carry the log's id, not its index, so they still name the right log after RemoveSource has
// renumbered the entries.
std::vector<TKvMergedTimeline::TKey> TKvMergedTimeline::RowKeys() const {
    const std::vector<TEntry>& rows = FMode == Off ? FLines : FShown;
    std::vector<TKey> out;
    out.reserve(rows.size());
    for (const TEntry& e : rows)
        out.push_back({FSources[e.Source].Id, qsizetype(e.Number)});
    return out;
}

std::optional<QString> TKvMergedTimeline::KeyLine(const TKey& key) const {
    const int k = IndexOf(key.SourceId);
    if (k < 0)
        return std::nullopt;
    const TSource& src = FSources[size_t(k)];
    const qsizetype line = key.Number - src.Store->Dropped();
    // A log cleared since the last Sync has another generation; its keys are refused then, as the
    // same number may by now stand for a new line.
    if (line < 0 || line >= src.Store->Count() || src.Store->Generation() != src.Generation)
        return std::nullopt;
    return Tagged(src.Tag, src.Store->Line(line));
}
