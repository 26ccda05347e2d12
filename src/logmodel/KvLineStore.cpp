/*
 * Stores a log's text as lines split at CR LF, packed one after another into groups that hold one
 * or two bytes a character. A group's ends, style runs and odd characters are positions counted in
 * characters, so they stay valid when the group changes width. New text is split into views and
 * copied into the last group, or arrives as a finished block whose groups are linked in without a
 * copy. An empty last segment stands for a text that ends with a line break, and at least one
 * segment remains after each edit. An edit has to keep the bytes, ends, positions, times, first
 * line numbers and totals in step.
 */
#include "logmodel/KvLineStore.h"

#include "platform/KvReadPiece.h"

#include "logmodel/KvPrefault.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
// A group closes once it holds about this many bytes or segments; editing a
// line then moves at most one group's bytes.
constexpr size_t kGroupBytes = 2 * 1024 * 1024;
// Short lines reach this limit before the bytes do: 65,536 lines of 20 characters fill only about
// 1.3 MB.
constexpr size_t kGroupSegs = 64 * 1024;
// Room left in a group for the line that will fill its empty last segment.
constexpr size_t kGroupSlack = 4096;
// Both the size from which memory is mapped and the unit mapped sizes are rounded to. The mask in
// AllocateBytes needs it to be a power of two.
constexpr size_t kHugePage = 2 * 1024 * 1024;

// Returns at least `cap` bytes or throws std::bad_alloc. `mapped` has to be kept with the pointer,
// because ReleaseBytes picks munmap or free by it.
char* AllocateBytes(size_t cap, bool& mapped) {
#ifdef __linux__
    if (cap >= kHugePage) {
        // Aligned to a huge page, so that a system that gives huge pages to
        // every mapping gives them here. None are asked for: where they must
        // be asked for, the kernel compacts memory to find them, and on a
        // busy or virtual machine that cost more than the faults it saves
        // (the pages are made present ahead on another thread in any case).
        size_t len = (cap + kHugePage - 1) / kHugePage * kHugePage;
        // One huge page more than needed is mapped, so that an aligned start is sure to lie within
        // the first part of it.
        void* p = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            uintptr_t base = reinterpret_cast<uintptr_t>(p);
            uintptr_t aligned = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
            // The surplus before and behind the aligned range goes back. With a length of 2 MB and
            // a base at 5 MB, 5 to 9 MB are mapped, the aligned start is 6 MB, and 1 MB is cut at
            // each end.
            if (aligned > base)
                munmap(p, aligned - base);
            size_t tail = (base + len + kHugePage) - (aligned + len);
            if (tail)
                munmap(reinterpret_cast<void*>(aligned + len), tail);
            mapped = true;
            return reinterpret_cast<char*>(aligned);
        }
    }
#endif
    // Small sizes come here, and large ones whose mapping failed.
    mapped = false;
    char* p = static_cast<char*>(std::malloc(cap));
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Rounds `cap` the way AllocateBytes did, so the size asked for and the already rounded one both
// unmap the same range.
void ReleaseBytes(char* p, size_t cap, bool mapped) {
    if (!p)
        return;
#ifdef __linux__
    if (mapped) {
        munmap(p, (cap + kHugePage - 1) / kHugePage * kHugePage);
        return;
    }
#endif
    (void)cap;
    (void)mapped;
    std::free(p);
}

// Writes t at dst, one byte a character unless wide; a narrow character no
// byte stands for goes to `odds`, its place there counted from `at`.
void Encode(char* dst, QStringView t, bool wide, std::vector<TKvOddChar>* odds = nullptr,
            uint32_t at = 0) {
    if (t.isEmpty())
        return;
    if (wide) {
        std::memcpy(dst, t.data(), size_t(t.size()) * 2);
        return;
    }
    // From here on one byte is written for each character, so dst needs room for n bytes, against
    // twice that when wide.
    const char16_t* s = t.utf16();
    const qsizetype n = t.size();
    const auto one = [&](qsizetype k) {
        const char16_t c = s[k];
        // The codes from kNarrowOdd through kNarrowReplacement serve as marks in the bytes. A
        // character that has one of these codes itself cannot stand as its own byte and is listed
        // as odd.
        if (c < kNarrowOdd || (c > kNarrowReplacement && c <= 0xFF)) {
            dst[k] = char(c);
        } else if (c == 0xFFFD) {
            dst[k] = char(kNarrowReplacement);
        } else {
            dst[k] = char(kNarrowOdd);
            if (odds)
                odds->push_back({at + uint32_t(k), c});
        }
    };
    qsizetype k = 0;
#ifdef __SSE2__
    // Eight characters at a time where they are ASCII, as most of a log is.
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    // Anything else, as binary data's text column mixes it: each character its
    // own byte, the replacement's or the odd one's, chosen without a branch;
    // the odd ones then listed.
    const __m128i latin = _mm_set1_epi16(short(0xFF00));
    const __m128i replacement = _mm_set1_epi16(short(0xFFFD));
    const __m128i odd = _mm_set1_epi16(short(kNarrowOdd));
    const __m128i stand = _mm_set1_epi16(short(kNarrowReplacement));
    for (; k + 8 <= n; k += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        // No lane has a bit above the low seven, so packing loses nothing. The marks are not
        // looked for here, so both have to lie above ASCII.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) ==
            0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(v, v));
            continue;
        }
        const __m128i isRepl = _mm_cmpeq_epi16(v, replacement);
        const __m128i taken = _mm_or_si128(_mm_cmpeq_epi16(v, odd), _mm_cmpeq_epi16(v, stand));
        // U+FFFD has bits in its high byte, so it is never its own byte. The masks for own byte,
        // replacement and odd therefore exclude each other, and one of them is set in each lane.
        const __m128i isSelf =
            _mm_andnot_si128(taken, _mm_cmpeq_epi16(_mm_and_si128(v, latin), _mm_setzero_si128()));
        const __m128i isOdd = _mm_andnot_si128(_mm_or_si128(isRepl, isSelf), _mm_set1_epi16(-1));
        const __m128i bytes =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(isSelf, v), _mm_and_si128(isRepl, stand)),
                         _mm_and_si128(isOdd, odd));
        // Each lane is now at most 0xFF, so the saturating pack leaves the values as they are. It
        // stores exactly eight bytes and does not write past the characters read.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(bytes, bytes));
        // Two mask bits a character: the even ones say which.
        for (unsigned m = unsigned(_mm_movemask_epi8(isOdd)) & 0x5555u; m; m &= m - 1) {
            // Lane 3 sets bits 6 and 7 of the mask. Only bit 6 is kept, and 6 / 2 gives the lane
            // back. Lowest bits come first, so the odd characters are listed in order of position.
            const int lane = __builtin_ctz(m) / 2;
            if (odds)
                odds->push_back({at + uint32_t(k + lane), s[k + lane]});
        }
    }
#endif
    // The last characters, at most seven after the vector loop, or the whole text where there is
    // no SSE2.
    for (; k < n; ++k)
        one(k);
}

// Every character of t has a byte of its own.
bool FitsNarrow(QStringView t) {
    const auto own = [](char16_t c) {
        return (c <= 0xFF && c != kNarrowOdd && c != kNarrowReplacement) || c == 0xFFFD;
    };
    // For Latin-1 text only the two mark codes can be in the way. Other text goes through the
    // slower loop, since U+FFFD also has a byte.
    if (QtPrivate::isLatin1(t))
        return !t.contains(QChar(kNarrowReplacement)) && !t.contains(QChar(kNarrowOdd));
    for (QChar c : t)
        if (!own(c.unicode()))
            return false;
    return true;
}

// For binary searches by position, which work only while the runs stay sorted by Pos. PutRuns,
// EraseRuns and ShiftRuns are what keep them so.
bool ByPos(const TKvStyleRun& r, uint32_t pos) {
    return r.Pos < pos;
}
bool OddByPos(const TKvOddChar& o, uint32_t pos) {
    return o.Pos < pos;
}

// Bytes [0, n) of a narrow group at unit `at` as text.
QString NarrowText(const char* d, qsizetype n, const std::vector<TKvOddChar>& odds = {},
                   uint32_t at = 0) {
    // The marks come out as plain characters first and are then put right: replacement marks in
    // one pass, odd ones by the list.
    QString s = QString::fromLatin1(d, n);
    if (n > 0 && std::memchr(d, kNarrowReplacement, size_t(n)))
        s.replace(QChar(kNarrowReplacement), QChar(0xFFFD));
    // Odd positions count from the start of the group, the string from `at`. With `at` 100, an odd
    // character at 105 goes to s[5].
    if (!odds.empty())
        for (auto it = std::lower_bound(odds.begin(), odds.end(), at, OddByPos);
             it != odds.end() && it->Pos < at + uint32_t(n); ++it)
            s[qsizetype(it->Pos - at)] = QChar(it->Ch);
    return s;
}

// Turns a group's bytes into two a character. Ends, runs and positions count characters, so none
// of them changes, but a byte offset or unit size worked out before this call is out of date after
// it.
void WidenGroup(TKvLineGroup& g) {
    if (g.Wide)
        return;
    const size_t n = g.Data.size();
    auto odd = g.Odd.cend();
    const auto charAt = [&](uint8_t b) {
        if (b != kNarrowOdd)
            return NarrowChar(b);
        // From the end: the odd characters are met last first.
        --odd;
        return odd->Ch;
    };
    if (g.Data.capacity() >= n * 2) {
        // In place, from the end: a character never lands on one not yet read.
        g.Data.resize(n * 2);
        char* d = g.Data.data();
        // With three characters, byte 2 goes to bytes 4 and 5, byte 1 to 2 and 3, byte 0 to 0 and
        // 1. Going forward, the first write would destroy byte 1 before it is read.
        for (size_t k = n; k-- > 0;) {
            const char16_t c = charAt(uint8_t(d[k]));
            std::memcpy(d + k * 2, &c, 2);
        }
    } else {
        TKvBytes wide;
        wide.resize(n * 2);
        for (size_t k = n; k-- > 0;) {
            const char16_t c = charAt(uint8_t(g.Data.data()[k]));
            std::memcpy(wide.data() + k * 2, &c, 2);
        }
        g.Data.swap(wide);
    }
    g.Odd.clear();
    g.Odd.shrink_to_fit();
    g.Wide = true;
}

// Writes t at unit `at` of g (room made): its odd characters join the group's.
void WriteText(TKvLineGroup& g, size_t at, QStringView t) {
    // The caller has already sized Data and, for a write inside the group, moved the later odd
    // characters. `at` counts characters, hence the doubled byte offset when wide.
    if (g.Wide) {
        Encode(g.Data.data() + at * 2, t, true);
        return;
    }
    // True when no listed odd character lies at or behind `at`. New ones can then be appended
    // straight to the list and leave it sorted.
    const bool atEnd = g.Odd.empty() || g.Odd.back().Pos < uint32_t(at);
    if (atEnd) {
        Encode(g.Data.data() + at, t, false, &g.Odd, uint32_t(at));
        return;
    }
    std::vector<TKvOddChar> odds;
    Encode(g.Data.data() + at, t, false, &odds, uint32_t(at));
    // Inside the text, the odd characters are gathered apart and put in as one run, so that the
    // list stays sorted for the binary searches.
    g.Odd.insert(std::lower_bound(g.Odd.begin(), g.Odd.end(), uint32_t(at), OddByPos), odds.begin(),
                 odds.end());
}

// A group whose odd characters have grown many turns wide: two bytes a
// character then cost less than a list of them.
void KeepSparse(TKvLineGroup& g) {
    // A group of 8000 characters may have 1008 odd ones and widens at the next. Callers run this
    // last, because it can change the group's unit size.
    if (!g.Wide && g.Odd.size() > size_t(g.Units()) / 8 + 8)
        WidenGroup(g);
}

// Gives back what a group that has stopped growing holds beyond its bytes and
// ends: a log of short lines closes its groups by their count of lines long
// before their bytes fill the room they started with.
void FitGroup(TKvLineGroup& g) {
    const size_t n = g.Data.size();
    // Borrowed bytes are part of an arena's chunk, so copying them out would not shorten that
    // chunk. For the rest, a spare eighth plus 4096 bytes is tolerated, as a copy would gain
    // little.
    if (!g.Data.borrowed() && g.Data.capacity() > n + n / 8 + 4096) {
        TKvBytes exact;
        exact.reserve(std::max<size_t>(n, 1));
        exact.resize(n);
        if (n)
            std::memcpy(exact.data(), g.Data.data(), n);
        g.Data.swap(exact);
    }
    if (g.Ends.capacity() > g.Ends.size() + g.Ends.size() / 8 + 64)
        g.Ends.shrink_to_fit();
}

// Runs (or odd characters) with a <= Pos < b go.
template <typename T> void EraseRuns(std::vector<T>& runs, uint32_t a, uint32_t b) {
    // The range is half open: an entry at `b` belongs to what follows and stays.
    if (runs.empty() || a >= b)
        return;
    const auto less = [](const T& r, uint32_t pos) { return r.Pos < pos; };
    const auto lo = std::lower_bound(runs.begin(), runs.end(), a, less);
    runs.erase(lo, std::lower_bound(lo, runs.end(), b, less));
}

// Runs (or odd characters) from `from` on move by `delta`.
template <typename T> void ShiftRuns(std::vector<T>& runs, uint32_t from, int64_t delta) {
    // Entries in a range that is being removed have to be erased first. Otherwise, with a negative
    // delta, later entries could land before them and break the order. The sum is signed because
    // Pos is not.
    if (runs.empty() || delta == 0)
        return;
    const auto less = [](const T& r, uint32_t pos) { return r.Pos < pos; };
    for (auto it = std::lower_bound(runs.begin(), runs.end(), from, less); it != runs.end(); ++it)
        it->Pos = uint32_t(int64_t(it->Pos) + delta);
}

// What lies at units of a group, its styles and odd characters, moves with them.
void ErasePositions(TKvLineGroup& g, uint32_t a, uint32_t b) {
    // Runs and odd characters have to be treated alike here: an odd mark without its entry, or an
    // entry without its mark, would make reading or widening the group go wrong.
    EraseRuns(g.Runs, a, b);
    EraseRuns(g.Odd, a, b);
}
void ShiftPositions(TKvLineGroup& g, uint32_t from, int64_t delta) {
    ShiftRuns(g.Runs, from, delta);
    ShiftRuns(g.Odd, from, delta);
}

// The style in force at `pos` of a segment that starts at `segStart`.
uint32_t StyleAt(const std::vector<TKvStyleRun>& runs, uint32_t segStart, uint32_t pos) {
    // The last run at or before `pos` counts only if it lies within the segment, so a style does
    // not carry over into the next line. A segment at 50 with its first run at 55 has the default
    // style at 52, even if a run at 40 set another.
    auto it = std::upper_bound(runs.begin(), runs.end(), pos,
                               [](uint32_t v, const TKvStyleRun& r) { return v < r.Pos; });
    if (it == runs.begin())
        return 0;
    --it;
    return it->Pos >= segStart ? it->Style : 0;
}

// A block this small is copied into the store rather than linked to it.
constexpr size_t kLinkBytes = 16 * 1024;
// Bytes a block's group holds before a line of the other width starts a new one.
constexpr size_t kWidthRunBytes = 1024;
// Chunks of an arena, and the room below which a new piece takes a new one.
constexpr size_t kArenaChunk = 4 * 1024 * 1024;
constexpr size_t kArenaMinRoom = 64 * 1024;
} // namespace

// The range counts characters from the start of the group and is not checked here. LinePart clamps
// it before it calls.
QString TKvLineGroup::Text(qsizetype from, qsizetype to) const {
    if (Wide)
        return QString(reinterpret_cast<const QChar*>(Data.data()) + from, to - from);
    return NarrowText(Data.data() + from, to - from, Odd, uint32_t(from));
}

char16_t TKvLineGroup::CharAt(qsizetype pos) const {
    if (Wide) {
        char16_t c;
        std::memcpy(&c, Data.data() + size_t(pos) * 2, 2);
        return c;
    }
    const uint8_t b = uint8_t(Data.data()[pos]);
    if (b != kNarrowOdd)
        return NarrowChar(b);
    const auto it = std::lower_bound(Odd.begin(), Odd.end(), uint32_t(pos), OddByPos);
    // A mark with no entry in the list comes back as the mark's own code.
    return it != Odd.end() && it->Pos == uint32_t(pos) ? it->Ch : char16_t(b);
}

TKvBytes::~TKvBytes() {
    Release();
}

// Borrowed memory is only let go of, and the chunk lives on while another holder has it. FSize is
// left alone on purpose: reserve calls this between copying the bytes and taking the new buffer,
// and relies on the size staying.
void TKvBytes::Release() {
    if (FOwner)
        FOwner.reset();
    else
        ReleaseBytes(FData, FCap, FMapped);
    FData = nullptr;
    FCap = 0;
    FMapped = false;
}

// Holding `owner` keeps the chunk behind `data` alive for as long as these bytes point into it,
// even after the arena has gone.
void TKvBytes::borrow(std::shared_ptr<void> owner, char* data, size_t cap) {
    Release();
    FOwner = std::move(owner);
    FData = data;
    FCap = cap;
    FSize = 0;
}

// Only grows, and keeps the bytes in use. Borrowed bytes that outgrow their piece move to memory
// of their own here.
void TKvBytes::reserve(size_t n) {
    if (n <= FCap)
        return;
    bool mapped = false;
    char* p = AllocateBytes(n, mapped);
    if (FSize)
        std::memcpy(p, FData, FSize);
    Release();
    FData = p;
    // A mapping is rounded up to whole huge pages, and the rounded size is recorded so the rest
    // gets used: 3 MB asked for gives a capacity of 4 MB.
    FCap = mapped ? (n + kHugePage - 1) / kHugePage * kHugePage : n;
    FMapped = mapped;
}

// Doubling keeps the cost of many small appends low. Bytes gained are not cleared, so the caller
// has to write them.
void TKvBytes::resize(size_t n) {
    if (n > FCap)
        reserve(std::max({n, FCap * 2, size_t(256)}));
    FSize = n;
}

// Makes the `len` bytes at `pos` into room for `n`, which the caller then fills. With 10 bytes,
// pos 2, len 3 and n 5, the 5 bytes of tail move from 5 to 7 and the size becomes 12. pos + len
// must not exceed the size.
void TKvBytes::replace(size_t pos, size_t len, size_t n) {
    size_t tail = FSize - pos - len;
    size_t newSize = FSize - len + n;
    if (newSize > FCap)
        reserve(std::max({newSize, FCap * 2, size_t(256)}));
    if (tail && n != len)
        std::memmove(FData + pos + n, FData + pos + len, tail);
    FSize = newSize;
}

// Meant to run on another thread, so that the page faults happen there. The result is a bare
// handle: it has to be passed either to adopt or to Release, and only to one of them.
TKvBytes::TPrepared TKvBytes::Prepare(size_t cap) {
    TPrepared p;
    p.Data = AllocateBytes(cap, p.Mapped);
    p.Cap = p.Mapped ? (cap + kHugePage - 1) / kHugePage * kHugePage : cap;
    // One write a page makes it present (and zeroed) now rather than on first use.
    for (size_t k = 0; k < p.Cap; k += 4096)
        p.Data[k] = 0;
    return p;
}

void TKvBytes::Release(const TPrepared& p) {
    ReleaseBytes(p.Data, p.Cap, p.Mapped);
}

// Takes over the memory, so `p` must not be released or adopted again. The buffer starts out
// empty, with its pages already present.
void TKvBytes::adopt(const TPrepared& p) {
    Release();
    FData = p.Data;
    FCap = p.Cap;
    FMapped = p.Mapped;
    FSize = 0;
}

void TKvBytes::swap(TKvBytes& o) {
    std::swap(FData, o.FData);
    std::swap(FSize, o.FSize);
    std::swap(FCap, o.FCap);
    std::swap(FMapped, o.FMapped);
    // The owner has to move along with the pointer, or Release would treat borrowed memory as its
    // own.
    std::swap(FOwner, o.FOwner);
}

TKvLineStore::TKvLineStore() {
    Clear();
}

TKvLineStore::~TKvLineStore() {
    // A spare group may still be in preparation. get() waits for it, and its memory has to be
    // released by hand since no group has adopted it.
    if (FSpare.valid())
        TKvBytes::Release(FSpare.get().Data);
}

// Yields at least one piece: "a" CR LF "b" gives "a" and "b", and "a" CR LF gives "a" and an empty
// piece. A CR or LF on its own stays in the text. The pieces are views into `t`, which has to
// outlive them.
void TKvLineStore::SplitCrLf(QStringView t, std::vector<QStringView>& out) {
    out.clear();
    const char16_t* s = t.utf16();
    const qsizetype n = t.size();
    qsizetype from = 0;
    // Searching for the CR alone takes Qt's vectorised path.
    for (qsizetype k = t.indexOf(u'\r'); k >= 0 && k + 1 < n; k = t.indexOf(u'\r', k + 1)) {
        if (s[k + 1] == u'\n') {
            out.push_back(t.mid(from, k - from));
            from = k + 2;
        }
    }
    out.push_back(t.mid(from));
}

// An empty text is one group with one empty segment, so the other methods can use FGroups.back()
// and Ends.back() without a check. Style 0 is put back as the default one.
void TKvLineStore::Clear() {
    FStyles.assign(1, TKvTextStyle());
    FStyleIndex.clear();
    FGroups.clear();
    FGroups.push_back(std::make_unique<Group>());
    FGroups.back()->Ends.push_back(0);
    FSegments = 1;
    FTimes.assign(1, kNoTime);
    FDropped = 0;
    ++FGeneration;
    FUnits = 0;
    FMaxLineLength = 0;
    NoteChange(0);
}

// Appending and following the log ask for the last group, so it is tried first. The search finds
// the first group that starts behind `seg` and steps back one, which needs each FirstSeg to be up
// to date.
qsizetype TKvLineStore::GroupOf(qsizetype seg) const {
    if (seg >= FGroups.back()->FirstSeg)
        return qsizetype(FGroups.size()) - 1;
    auto it = std::upper_bound(
        FGroups.begin(), FGroups.end(), seg,
        [](qsizetype s, const std::unique_ptr<Group>& g) { return s < g->FirstSeg; });
    return qsizetype(it - FGroups.begin()) - 1;
}

// Only ends are stored, and the CR LF between lines takes no room. Ends of 3, 3 and 8 mean lines
// at 0 to 3, an empty one at 3, and 3 to 8.
uint32_t TKvLineStore::SegStart(const Group& g, qsizetype local) const {
    return local == 0 ? 0 : g.Ends[size_t(local - 1)];
}

bool TKvLineStore::IsEmpty() const {
    return FSegments == 1 && FGroups.front()->Ends.front() == 0;
}

// A break at the end leaves an empty segment behind it. A single empty segment is an empty text
// instead, hence the test for two.
bool TKvLineStore::EndsWithLineBreak() const {
    if (FSegments < 2)
        return false;
    const Group& g = *FGroups.back();
    return SegStart(g, qsizetype(g.Ends.size()) - 1) == g.Ends.back();
}

// Leaves out the empty segment behind a final break: "a" CR LF "b" CR LF has three segments and
// two lines. An empty text has none.
qsizetype TKvLineStore::Count() const {
    const Group& g = *FGroups.back();
    bool lastEmpty = SegStart(g, qsizetype(g.Ends.size()) - 1) == g.Ends.back();
    return FSegments - (lastEmpty ? 1 : 0);
}

// `seg` is not checked, so callers have to pass an index below FSegments.
QString TKvLineStore::SegText(qsizetype seg) const {
    const Group& g = *FGroups[size_t(GroupOf(seg))];
    qsizetype local = seg - g.FirstSeg;
    uint32_t a = SegStart(g, local), b = g.Ends[size_t(local)];
    if (!g.Wide)
        return NarrowText(g.Data.data() + a, qsizetype(b - a), g.Odd, a);
    QString out(qsizetype(b - a), Qt::Uninitialized);
    std::memcpy(out.data(), g.Data.data() + size_t(a) * 2, size_t(b - a) * 2);
    return out;
}

QString TKvLineStore::Line(qsizetype i) const {
    if (i < 0 || i >= FSegments)
        return QString();
    return SegText(i);
}

qsizetype TKvLineStore::LineLength(qsizetype i) const {
    if (i < 0 || i >= FSegments)
        return 0;
    const Group& g = *FGroups[size_t(GroupOf(i))];
    qsizetype local = i - g.FirstSeg;
    return qsizetype(g.Ends[size_t(local)] - SegStart(g, local));
}

// Puts `t`, which must be free of CR LF, in place of one segment. A line at 10 to 20 replaced by
// four characters gives a delta of -6, so its end becomes 14 and a run at 25 moves to 19.
void TKvLineStore::ReplaceInGroup(Group& g, qsizetype local, QStringView t,
                                  const TStyleSource& src) {
    const size_t unit = g.Wide ? 2 : 1;
    NoteChange(g.FirstSeg + local);
    uint32_t a = SegStart(g, local), b = g.Ends[size_t(local)];
    int64_t delta = int64_t(t.size()) - int64_t(b - a);
    // What belonged to the old text goes, then what follows moves, and only then come the new
    // runs. In another order the new runs would be erased or moved along with the old.
    ErasePositions(g, a, b);
    ShiftPositions(g, b, delta);
    PutRuns(g, a, t, src, 0);
    if (!t.isEmpty())
        TimeOnText(g.FirstSeg + local);
    g.Data.replace(size_t(a) * unit, size_t(b - a) * unit, size_t(t.size()) * unit);
    WriteText(g, a, t);
    // Starts with the line's own end, since that moves by the same amount as those behind it.
    if (delta != 0)
        for (size_t k = size_t(local); k < g.Ends.size(); ++k)
            g.Ends[k] = uint32_t(int64_t(g.Ends[k]) + delta);
    FUnits += qsizetype(delta);
    NoteLength(t.size());
    KeepSparse(g);
}

// Adds one segment behind the last one of a group, where no later position has to move. The caller
// raises FSegments and sees to the times.
void TKvLineStore::AppendSegToGroup(Group& g, QStringView t, const TStyleSource& src) {
    const size_t unit = g.Wide ? 2 : 1;
    size_t at = g.Data.size();
    PutRuns(g, uint32_t(at / unit), t, src, 0);
    g.Data.resize(at + size_t(t.size()) * unit);
    WriteText(g, at / unit, t);
    // Ends does not hold the new segment yet, so its size is that segment's index within the
    // group.
    NoteChange(g.FirstSeg + qsizetype(g.Ends.size()));
    g.Ends.push_back(uint32_t(g.Data.size() / unit));
    FUnits += t.size();
    NoteLength(t.size());
    KeepSparse(g);
}

TKvLineStore::Group& TKvLineStore::NewGroupAtEnd() {
    Group& prev = *FGroups.back();
    // The group before takes no more appended lines after this, so its spare room can go now.
    FitGroup(prev);
    // Lines of a log are alike: the last group's count and bytes are a good
    // guess for the next one's.
    const size_t segs = std::min(kGroupSegs, prev.Ends.size() + prev.Ends.size() / 16 + 16);
    const size_t bytes =
        std::min(kGroupBytes, prev.Data.size() + prev.Data.size() / 16 + kGroupSlack);
    auto g = std::make_unique<Group>();
    g->FirstSeg = prev.FirstSeg + qsizetype(prev.Ends.size());
    // get() waits if the spare is not ready. It was sized after an earlier group, so it is only a
    // start, and the buffer grows when the guess was short.
    if (FSpare.valid()) {
        TSpare spare = FSpare.get();
        g->Data.adopt(spare.Data);
        g->Ends = std::move(spare.Ends);
    } else {
        g->Data.reserve(bytes);
    }
    // The next spare is ordered as soon as this one is used. The lambda takes its sizes by value,
    // because it runs while this group is already changing.
    FSpare = KvPrefault([segs, bytes] {
        TSpare spare;
        spare.Data = TKvBytes::Prepare(bytes);
        // Sizing and then clearing the vector writes to its memory ahead of use and keeps the
        // capacity.
        spare.Ends.resize(segs);
        spare.Ends.clear();
        return spare;
    });
    // Text that needed two bytes a character so far most likely goes on
    // needing them: starting wide saves filling a narrow group only to copy it.
    g->Wide = prev.Wide;
    FGroups.push_back(std::move(g));
    return *FGroups.back();
}

// Each group is counted from the one before it, so all groups before `gi` have to be right
// already.
void TKvLineStore::RenumberFrom(size_t gi) {
    for (size_t k = gi; k < FGroups.size(); ++k)
        FGroups[k]->FirstSeg =
            k == 0 ? 0 : FGroups[k - 1]->FirstSeg + qsizetype(FGroups[k - 1]->Ends.size());
}

// Puts pieces in as new segments behind `seg`. At the end of the text they can open new groups.
// Elsewhere they join the one group, which may then exceed the usual size.
void TKvLineStore::InsertSegsAfter(qsizetype seg, std::span<const QStringView> pieces,
                                   const TStyleSource& src) {
    if (pieces.empty())
        return;
    NoteChange(seg + 1);
    InsertTimes(seg + 1, pieces);
    size_t gi = size_t(GroupOf(seg));
    Group* g = FGroups[gi].get();
    qsizetype local = seg - g->FirstSeg;
    if (gi + 1 == FGroups.size() && local + 1 == qsizetype(g->Ends.size())) {
        // At the end of the text: new segments fill groups in order.
        for (QStringView p : pieces) {
            size_t bytes = std::max(size_t(p.size()) * (g->Wide ? 2 : 1), kGroupSlack);
            // A line larger than a whole group starts a new one and lets its buffer grow. The
            // width is looked at anew for each piece, since the piece before may have widened the
            // group.
            if (g->Data.size() + bytes > kGroupBytes || g->Ends.size() >= kGroupSegs)
                g = &NewGroupAtEnd();
            AppendSegToGroup(*g, p, src);
            ++FSegments;
        }
        return;
    }
    // Inside the text: the new segments join the group of `seg`.
    const size_t unit = g->Wide ? 2 : 1;
    // The end of `seg` is also the start of the segment behind it, so runs and odd characters
    // found exactly here belong to that one and move on.
    uint32_t at = g->Ends[size_t(local)];
    size_t total = 0;
    for (QStringView p : pieces)
        total += size_t(p.size());
    // Room for all pieces is made in one go, so the bytes behind them move once and not once a
    // piece.
    g->Data.replace(size_t(at) * unit, 0, total * unit);
    ShiftPositions(*g, at, int64_t(total));
    std::vector<uint32_t> ends;
    ends.reserve(pieces.size());
    uint32_t pos = at;
    for (QStringView p : pieces) {
        PutRuns(*g, pos, p, src, 0);
        WriteText(*g, pos, p);
        pos += uint32_t(p.size());
        ends.push_back(pos);
        NoteLength(p.size());
    }
    // Done before the new ends go in, since those are already final.
    for (size_t k = size_t(local) + 1; k < g->Ends.size(); ++k)
        g->Ends[k] += uint32_t(total);
    FUnits += qsizetype(total);
    g->Ends.insert(g->Ends.begin() + local + 1, ends.begin(), ends.end());
    FSegments += qsizetype(pieces.size());
    KeepSparse(*g);
    RenumberFrom(gi + 1);
}

void TKvLineStore::ReplaceSeg(qsizetype seg, QStringView t, const TStyleSource& src) {
    std::vector<QStringView> pieces;
    SplitCrLf(t, pieces);
    Group& g = *FGroups[size_t(GroupOf(seg))];
    ReplaceInGroup(g, seg - g.FirstSeg, pieces.front(), src);
    if (pieces.size() > 1)
        InsertSegsAfter(seg, std::span<const QStringView>(pieces).subspan(1), src);
}

// An index of -1, which is Count() - 1 on an empty store, means the first line there. Other
// indexes out of range are ignored.
void TKvLineStore::PutLine(qsizetype i, QStringView t, TStyles styles) {
    if (i < 0 && IsEmpty())
        i = 0;
    if (i < 0 || i >= FSegments)
        return;
    ReplaceSeg(i, t, {styles, t.utf16()});
}

void TKvLineStore::AppendToLine(qsizetype i, QStringView t, TStyles styles) {
    if (i < 0 && IsEmpty())
        i = 0;
    if (i < 0 || i >= FSegments)
        return;
    // A line inside the text is put together anew and replaced. Only the last one can grow in
    // place, with nothing behind it to move.
    if (i != FSegments - 1) {
        QString whole = SegText(i);
        const qsizetype old = whole.size();
        whole += t;
        // The line's own styles, then those of t from where it joins.
        std::vector<TKvStyleSpan> joined;
        LineStyles(i, joined);
        // Without a default span at the joint, the style in force at the end of the old text would
        // run on into `t`.
        const bool startsDefault = styles.empty() || styles.front().Start > 0;
        if (startsDefault && !joined.empty())
            joined.push_back({old, TKvTextStyle()});
        for (const TKvStyleSpan& sp : styles)
            joined.push_back({old + sp.Start, sp.Style});
        ReplaceSeg(i, whole, {joined, QStringView(whole).utf16()});
        return;
    }
    std::vector<QStringView> pieces;
    SplitCrLf(t, pieces);
    Group& g = *FGroups.back();
    QStringView first = pieces.front();
    const TStyleSource src{styles, t.utf16()};
    if (!first.isEmpty()) {
        NoteChange(i);
        TimeOnText(i);
        const size_t unit = g.Wide ? 2 : 1;
        size_t at = g.Data.size();
        const uint32_t a = SegStart(g, qsizetype(g.Ends.size()) - 1), b = uint32_t(at / unit);
        // The style of the line's last character is handed over as inherited, so a run is written
        // at the joint only where the style changes. An empty line has nothing to inherit.
        PutRuns(g, b, first, src, b > a ? StyleAt(g.Runs, a, b - 1) : 0);
        g.Data.resize(at + size_t(first.size()) * unit);
        WriteText(g, at / unit, first);
        g.Ends.back() = uint32_t(g.Data.size() / unit);
        FUnits += first.size();
        NoteLength(qsizetype(g.Ends.back() - SegStart(g, qsizetype(g.Ends.size()) - 1)));
        KeepSparse(g);
    }
    if (pieces.size() > 1)
        InsertSegsAfter(i, std::span<const QStringView>(pieces).subspan(1), src);
}

// FPieces is a member so that its memory is used again from one call to the next.
void TKvLineStore::Add(QStringView t, TStyles styles) {
    SplitCrLf(t, FPieces);
    AddPieces(FPieces, {styles, t.utf16()});
}

// Adds whole lines. To an empty store "a" gives "a" and an empty segment, and "b" then fills that
// segment and leaves a new empty one. Behind an unfinished line the pieces start a line of their
// own, and the text goes on ending without a break.
void TKvLineStore::AddPieces(std::vector<QStringView>& pieces, const TStyleSource& src) {
    qsizetype last = FSegments - 1;
    if (IsEmpty() || EndsWithLineBreak()) {
        Group& g = *FGroups.back();
        ReplaceInGroup(g, last - g.FirstSeg, pieces.front(), src);
        // The rest, and the empty segment behind the CR LF that ends t.
        pieces.push_back(QStringView());
        InsertSegsAfter(last, std::span<const QStringView>(pieces).subspan(1), src);
    } else {
        InsertSegsAfter(last, pieces, src);
    }
}

// Returns the place of a style in the table, adding it if it is new. Id 0 is the default style,
// and also what a new style gets once the table is full.
uint32_t TKvLineStore::StyleId(const TKvTextStyle& s) {
    if (s.IsDefault())
        return 0;
    // Different styles may share a key, so the candidates under it are compared in full.
    const uint64_t key =
        (uint64_t(s.Fg) << 32 | s.Bg) ^ (uint64_t(s.Flags) * 0x9E3779B97F4A7C15ull);
    const auto it = FStyleIndex.find(key);
    if (it != FStyleIndex.end())
        for (uint32_t id : it->second)
            if (FStyles[id] == s)
                return id;
    if (FStyles.size() >= kMaxStyles)
        return 0;
    FStyles.push_back(s);
    FStyleIndex[key].push_back(uint32_t(FStyles.size() - 1));
    return uint32_t(FStyles.size() - 1);
}

// Turns spans given against the whole source text into runs for one piece of it. Runs at or behind
// `at` must have been moved by then, and `inherited` is the style already in force there.
void TKvLineStore::PutRuns(Group& g, uint32_t at, QStringView t, const TStyleSource& src,
                           uint32_t inherited) {
    if (t.isEmpty() || (src.Spans.empty() && inherited == 0))
        return;
    // The piece is a view into the source, so the distance between the pointers is its place
    // there. An empty piece, which may have a null pointer, has returned above.
    const qsizetype from = src.Base ? t.utf16() - src.Base : 0, to = from + t.size();
    // Spans have to be sorted by Start. For a piece covering 4 to 8 of the source and put at 100,
    // a span at 5 becomes a run at 101, and the last span at or before 4 decides the style at 100.
    auto sp = std::upper_bound(src.Spans.begin(), src.Spans.end(), from,
                               [](qsizetype v, const TKvStyleSpan& x) { return v < x.Start; });
    const uint32_t first = sp == src.Spans.begin() ? 0 : StyleId(std::prev(sp)->Style);
    std::vector<TKvStyleRun> add;
    if (first != inherited)
        add.push_back({at, first});
    for (; sp != src.Spans.end() && sp->Start < to; ++sp) {
        const uint32_t id = StyleId(sp->Style);
        const uint32_t pos = at + uint32_t(sp->Start - from);
        // Of several spans that start at the same place, the last one wins.
        if (!add.empty() && add.back().Pos == pos)
            add.pop_back();
        const uint32_t before = add.empty() ? inherited : add.back().Style;
        // Only changes are written, so a span that repeats the style in force adds no run.
        if (id != before)
            add.push_back({pos, id});
    }
    if (add.empty())
        return;
    g.Runs.insert(std::lower_bound(g.Runs.begin(), g.Runs.end(), at, ByPos), add.begin(),
                  add.end());
}

// Appends to `out` without clearing it. Starts count from the beginning of the line, not from
// `from`. A line without spans has the default style.
void TKvLineStore::LineStyles(qsizetype i, std::vector<TKvStyleSpan>& out, qsizetype from,
                              qsizetype to) const {
    if (i < 0 || i >= FSegments)
        return;
    const Group& g = *FGroups[size_t(GroupOf(i))];
    if (g.Runs.empty())
        return;
    const qsizetype local = i - g.FirstSeg;
    const uint32_t a = SegStart(g, local), b = g.Ends[size_t(local)];
    from = std::clamp<qsizetype>(from, 0, qsizetype(b - a));
    to = std::clamp<qsizetype>(to, from, qsizetype(b - a));
    if (from == to)
        return;
    // The style at `from` may have been set further left, so it is looked up and given a span at
    // `from`. The search after it takes only later runs, so none comes twice.
    if (const uint32_t s = StyleAt(g.Runs, a, a + uint32_t(from)); s != 0)
        out.push_back({from, FStyles[s]});
    auto it = std::upper_bound(g.Runs.begin(), g.Runs.end(), a + uint32_t(from),
                               [](uint32_t v, const TKvStyleRun& r) { return v < r.Pos; });
    for (; it != g.Runs.end() && it->Pos < a + uint32_t(to); ++it)
        out.push_back({qsizetype(it->Pos - a), FStyles[it->Style]});
}

QString TKvLineStore::LinePart(qsizetype i, qsizetype from, qsizetype to) const {
    if (i < 0 || i >= FSegments)
        return QString();
    const Group& g = *FGroups[size_t(GroupOf(i))];
    const qsizetype local = i - g.FirstSeg;
    const qsizetype a = SegStart(g, local), len = qsizetype(g.Ends[size_t(local)]) - a;
    from = std::clamp<qsizetype>(from, 0, len);
    to = std::clamp<qsizetype>(to, from, len);
    return g.Text(a + from, a + to);
}

// Lends all the rest of the chunk. FUsed does not move until Seal, so only one piece may be out at
// a time, or two would share the same bytes.
void TKvLineArena::Lend(TKvBytes& b, size_t min) {
    // Pieces start on 16 bytes.
    FUsed = (FUsed + 15) & ~size_t(15);
    // A new chunk is due when less than 64 KB or less than `min` remains. The old one is freed
    // once the last group in it lets go.
    if (!FChunk || FChunk->capacity() < FUsed + std::max(min, kArenaMinRoom)) {
        FChunk = std::make_shared<TKvBytes>();
        // A chunk still being made present is not waited for: this thread
        // then maps its own pages while the other goes on with the next.
        if (FNext.valid() && min <= kArenaChunk &&
            FNext.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            FChunk->adopt(FNext.get());
        else
            FChunk->reserve(std::max(kArenaChunk, min));
        FUsed = 0;
        if (!FNext.valid())
            FNext = KvPrefault([] { return TKvBytes::Prepare(kArenaChunk); });
    }
    b.borrow(FChunk, FChunk->data() + FUsed, FChunk->capacity() - FUsed);
}

TKvLineArena::~TKvLineArena() {
    if (FNext.valid())
        TKvBytes::Release(FNext.get());
}

void TKvLineArena::Seal(TKvBytes& b) {
    // FUsed moves only if the bytes still lie where the last piece was lent. Of a piece at 112
    // with 1000 bytes used, FUsed becomes 1112 and the next starts at 1120. A group that has moved
    // to its own memory uses none of the chunk.
    if (FChunk && b.borrowed() && b.data() == FChunk->data() + FUsed)
        FUsed += b.size();
    b.seal();
}

// The arena is only pointed to, so it has to stay alive until Finish.
TKvLineBlock::TKvLineBlock(size_t expectBytes, TKvLineArena* arena)
    : FExpect(expectBytes), FArena(arena) {}

TKvLineBlock::~TKvLineBlock() = default;

void TKvLineBlock::Grow(TKvLineGroup& g, size_t bytes) {
    if (!FArena) {
        g.Data.reserve(std::max(bytes, g.Data.capacity() * 2));
        return;
    }
    // On to a fresh piece, with what the group holds so far.
    TKvBytes fresh;
    // Half as much again leaves room for the following lines, so that a growing group is not
    // copied for each of them.
    FArena->Lend(fresh, bytes + bytes / 2);
    fresh.resize(g.Data.size());
    if (g.Data.size())
        std::memmove(fresh.data(), g.Data.data(), g.Data.size());
    g.Data.swap(fresh);
}

// Sealing comes first, because the next piece lent starts where this group's bytes end.
void TKvLineBlock::Close(TKvLineGroup& g) {
    if (FArena)
        FArena->Seal(g.Data);
    FitGroup(g);
}

TKvLineGroup& TKvLineBlock::NewGroup(size_t bytes, bool wide) {
    if (!FGroups.empty())
        Close(*FGroups.back());
    auto fresh = std::make_unique<TKvLineGroup>();
    // The first group goes by the size the caller expects, capped at a group's size. `bytes`
    // itself is not capped, so a very long line gets its room.
    const size_t expect =
        std::max(bytes, std::min(FGroups.empty() ? FExpect : kGroupBytes, kGroupBytes));
    // A piece of the arena is the rest of its chunk: asking for more than
    // this line would leave the chunk half used.
    if (FArena)
        FArena->Lend(fresh->Data, bytes);
    else
        fresh->Data.reserve(expect);
    fresh->Wide = wide;
    FGroups.push_back(std::move(fresh));
    return *FGroups.back();
}

// Adds one line to the group, or returns false and leaves the text and odd characters as they
// were, for AddSeg to put the line elsewhere.
bool TKvLineBlock::Append(TKvLineGroup& g, QStringView t) {
    const size_t unit = g.Wide ? 2 : 1;
    const size_t need = (size_t(g.Units()) + size_t(t.size())) * unit;
    if (need > g.Data.capacity())
        Grow(g, need);
    // These two sizes are all that is needed to take the line back, since its end is recorded only
    // after the decision.
    const size_t at = g.Data.size(), odds = g.Odd.size();
    g.Data.resize(at + size_t(t.size()) * unit);
    WriteText(g, at / unit, t);
    // A line mostly of characters no byte stands for, after a run of lines
    // of one byte a character: it goes to a wide group of its own instead.
    if (!g.Wide && at >= kWidthRunBytes && g.Odd.size() - odds > size_t(t.size()) / 8 + 2) {
        // A line of 80 characters comes here with 13 odd ones or more, 80 / 8 + 2 being 12. In a
        // group below 1024 bytes the line stays, and KeepSparse may widen the group instead.
        g.Odd.resize(odds);
        g.Data.resize(at);
        return false;
    }
    g.Ends.push_back(uint32_t(g.Data.size() / unit));
    KeepSparse(g);
    return true;
}

void TKvLineBlock::AddSeg(QStringView t) {
    TKvLineGroup* g = FGroups.empty() ? nullptr : FGroups.back().get();
    const size_t bytes = size_t(t.size()) * 2;
    // A one-byte group takes a line with a few odd characters beside its
    // bytes; a one-byte line after a wide group of some size starts a group
    // of its own, so that narrow text does not stay wide.
    const bool otherWidth = g && g->Wide && g->Data.size() >= kWidthRunBytes && FitsNarrow(t);
    // The size limit does not apply to a group without lines, so a line larger than a group still
    // finds a place.
    if (!g || otherWidth || (!g->Ends.empty() && g->Data.size() + bytes > kGroupBytes) ||
        g->Ends.size() >= kGroupSegs)
        g = &NewGroup(bytes, false);
    // Append refuses only for a one-byte group, so the second call, into a wide group, succeeds.
    if (!Append(*g, t))
        Append(NewGroup(bytes, true), t);
    FMaxLineLength = std::max(FMaxLineLength, t.size());
    ++FCount;
}

// `mayHoldCrLf` false is a promise by the caller. The text is then not searched, and a CR LF in it
// would end up inside a line.
void TKvLineBlock::AddLine(QStringView t, bool mayHoldCrLf) {
    if (!mayHoldCrLf) {
        AddSeg(t);
        return;
    }
    qsizetype from = 0;
    for (qsizetype k = t.indexOf(u'\r'); k >= 0 && k + 1 < t.size(); k = t.indexOf(u'\r', k + 1)) {
        if (t[k + 1] == u'\n') {
            AddSeg(t.mid(from, k - from));
            from = k + 2;
        }
    }
    AddSeg(t.mid(from));
}

// Walks the groups, taking off each one's lines, so `i` ends up as an index within its group. An
// index past the end gives an empty string.
QString TKvLineBlock::Line(qsizetype i) const {
    for (const auto& g : FGroups) {
        const qsizetype n = qsizetype(g->Ends.size());
        if (i >= n) {
            i -= n;
            continue;
        }
        const uint32_t a = i == 0 ? 0 : g->Ends[size_t(i - 1)], b = g->Ends[size_t(i)];
        if (!g->Wide)
            return NarrowText(g->Data.data() + a, qsizetype(b - a), g->Odd, a);
        return QString(reinterpret_cast<const QChar*>(g->Data.data() + size_t(a) * 2),
                       qsizetype(b - a));
    }
    return QString();
}

// Counts CR LF between the lines but not behind the last: three lines of 5 characters make 19.
qsizetype TKvLineBlock::TextLength() const {
    qsizetype n = 0;
    for (const auto& g : FGroups)
        n += g->Units();
    return n + 2 * std::max<qsizetype>(0, FCount - 1);
}

size_t TKvLineBlock::ByteSize() const {
    size_t n = 0;
    for (const auto& g : FGroups)
        n +=
            g->Data.size() + g->Ends.size() * sizeof(uint32_t) + g->Odd.size() * sizeof(TKvOddChar);
    return n;
}

void TKvLineBlock::Finish() {
    if (!FGroups.empty())
        Close(*FGroups.back());
    // After this the block no longer needs the arena. Its groups keep the chunks alive by
    // themselves.
    FArena = nullptr;
}

// Links the block's groups into the store. After an unfinished line they start a new line and the
// text stays unfinished. Otherwise they replace the empty last segment, and a new one is put
// behind them.
void TKvLineStore::Add(std::unique_ptr<TKvLineBlock> block) {
    if (!block || block->FCount == 0)
        return;
    // A small block is turned back into text and added line by line, so that many small blocks do
    // not leave as many tiny groups for the searches to go through.
    if (block->ByteSize() < kLinkBytes) {
        QString t;
        t.reserve(block->TextLength());
        qsizetype seg = 0;
        for (const auto& g : block->FGroups) {
            uint32_t a = 0;
            for (uint32_t b : g->Ends) {
                if (seg++ > 0)
                    t += u"\r\n";
                if (g->Wide)
                    t.append(reinterpret_cast<const QChar*>(g->Data.data() + size_t(a) * 2),
                             qsizetype(b - a));
                else
                    t.append(NarrowText(g->Data.data() + a, qsizetype(b - a), g->Odd, a));
                a = b;
            }
        }
        Add(t);
        return;
    }
    NoteLength(block->FMaxLineLength);
    NoteChange(FSegments - 1);
    // Settled before anything changes, since the steps below all depend on it and would alter the
    // answer.
    const bool fresh = IsEmpty() || EndsWithLineBreak();
    if (fresh)
        FTimes.pop_back();
    // FTimes keeps one entry a segment. The entry of the empty last segment was taken off above
    // and comes back behind the new ones.
    FTimes.insert(FTimes.end(), size_t(block->FCount), ClockMark());
    if (fresh)
        FTimes.push_back(kNoTime);
    if (fresh) {
        // The empty last segment gives way to the block's lines.
        Group& last = *FGroups.back();
        // If the empty segment was all its group held, the group goes too. FGroups can then be
        // empty for a moment, which the loop below allows for.
        if (last.Ends.size() > 1)
            last.Ends.pop_back();
        else
            FGroups.pop_back();
        --FSegments;
    }
    for (auto& g : block->FGroups) {
        g->FirstSeg =
            FGroups.empty() ? 0 : FGroups.back()->FirstSeg + qsizetype(FGroups.back()->Ends.size());
        FSegments += qsizetype(g->Ends.size());
        FUnits += g->Units();
        FGroups.push_back(std::move(g));
    }
    if (fresh) {
        Group& g = *FGroups.back();
        // An end equal to the one before it is an empty segment, and needs no bytes.
        g.Ends.push_back(g.Ends.back());
        ++FSegments;
    }
}

void TKvLineStore::EraseSeg(qsizetype seg) {
    NoteChange(seg);
    // The only segment is emptied rather than removed, which keeps at least one group with one
    // end.
    if (FSegments == 1) {
        Group& g = *FGroups.front();
        g.Data.clear();
        g.Runs.clear();
        g.Odd.clear();
        g.Ends.assign(1, 0);
        FUnits = 0;
        FTimes.assign(1, kNoTime);
        return;
    }
    size_t gi = size_t(GroupOf(seg));
    Group& g = *FGroups[gi];
    qsizetype local = seg - g.FirstSeg;
    const size_t unit = g.Wide ? 2 : 1;
    uint32_t a = SegStart(g, local), b = g.Ends[size_t(local)];
    ErasePositions(g, a, b);
    ShiftPositions(g, b, -int64_t(b - a));
    g.Data.erase(size_t(a) * unit, size_t(b - a) * unit);
    // The segment's own end is still in the list and is taken out below, so the change starts one
    // behind it.
    for (size_t k = size_t(local) + 1; k < g.Ends.size(); ++k)
        g.Ends[k] -= (b - a);
    FUnits -= qsizetype(b - a);
    g.Ends.erase(g.Ends.begin() + local);
    FTimes.erase(FTimes.begin() + seg);
    --FSegments;
    // A group without ends would break SegStart and the search for a line. It can be dropped,
    // since another segment, and so another group, is left.
    if (g.Ends.empty()) {
        FGroups.erase(FGroups.begin() + qsizetype(gi));
        RenumberFrom(gi);
    } else {
        RenumberFrom(gi + 1);
    }
}

// Gives the current time as milliseconds from FTimeBaseUs, which the first call sets. 32 bits
// reach a little under 25 days. FClockUs, when not negative, stands in for the clock.
int32_t TKvLineStore::ClockMark() {
    const int64_t us = FClockUs >= 0 ? FClockUs : KvNowUs();
    if (FTimeBaseUs < 0)
        FTimeBaseUs = us;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t ms = (us - FTimeBaseUs) / 1000;
    if (ms >= kMax || ms <= kNoTime + 1) {
        // A log open for weeks: the base moves to this time, and lines too
        // old for it keep the oldest time there is.
        const int64_t shift = ms;
        for (int32_t& t : FTimes)
            if (t != kNoTime)
                t = int32_t(std::clamp<int64_t>(t - shift, kNoTime + 1, kMax));
        // Base and marks move by opposite amounts, so a line keeps its time: with a shift of
        // 2147483647, a mark of 2147483000 becomes -647.
        FTimeBaseUs += shift * 1000;
        ms = 0;
    }
    return int32_t(ms);
}

void TKvLineStore::InsertTimes(qsizetype at, std::span<const QStringView> pieces) {
    at = std::clamp<qsizetype>(at, 0, qsizetype(FTimes.size()));
    // Read once, so all pieces of one insertion carry the same time, and before the iterator is
    // taken, since ClockMark may rewrite the marks.
    const int32_t now = ClockMark();
    auto it = FTimes.begin() + at;
    // Each piece gets an entry to stay in step with the segments. An empty one has no time until
    // TimeOnText is called for it.
    for (QStringView p : pieces)
        it = std::next(FTimes.insert(it, p.isEmpty() ? kNoTime : now));
}

// Microseconds, but only as fine as the milliseconds stored. -1 means an index out of range or a
// line without a time.
int64_t TKvLineStore::LineTime(qsizetype i) const {
    if (i < 0 || size_t(i) >= FTimes.size() || FTimes[size_t(i)] == kNoTime)
        return -1;
    return FTimeBaseUs + int64_t(FTimes[size_t(i)]) * 1000;
}

void TKvLineStore::DeleteLine(qsizetype i) {
    if (i < 0 || i >= FSegments)
        return;
    EraseSeg(i);
}

void TKvLineStore::DropFront(qsizetype n) {
    // The last segment stays in any case, so the store is not left without one.
    n = std::min(n, FSegments - 1);
    if (n <= 0)
        return;
    // Kept aside because NoteChange(0) below would lower both marks to the first line, although
    // the text that stays is unchanged.
    const qsizetype logLow = FLogChangeLow, filterLow = FFilterChangeLow;
    // Whole groups first, then the front of the group where line n lies.
    size_t whole = 0;
    // A group goes whole if the next one starts at or before line n. With groups starting at 0,
    // 100 and 250 and n = 120, the first goes whole and 20 lines are cut from the second.
    while (whole + 1 < FGroups.size() && FGroups[whole + 1]->FirstSeg <= n)
        FUnits -= FGroups[whole++]->Units();
    FGroups.erase(FGroups.begin(), FGroups.begin() + qsizetype(whole));
    Group& g = *FGroups.front();
    const qsizetype rest = n - g.FirstSeg;
    if (rest > 0) {
        const uint32_t cut = g.Ends[size_t(rest - 1)];
        ErasePositions(g, 0, cut);
        ShiftPositions(g, cut, -int64_t(cut));
        g.Data.erase(0, size_t(cut) * (g.Wide ? 2 : 1));
        g.Ends.erase(g.Ends.begin(), g.Ends.begin() + rest);
        for (auto& end : g.Ends)
            end -= cut;
        FUnits -= qsizetype(cut);
    }
    FSegments -= n;
    FTimes.erase(FTimes.begin(), FTimes.begin() + n);
    FDropped += n;
    RenumberFrom(0);
    // Every line has a new index; the text of those that stay is the same.
    NoteChange(0);
    FLogChangeLow = logLow == kNoChange ? kNoChange : std::max<qsizetype>(logLow - n, 0);
    FFilterChangeLow = filterLow == kNoChange ? kNoChange : std::max<qsizetype>(filterLow - n, 0);
}

QString TKvLineStore::Text() const {
    QString out;
    out.reserve(TextLength());
    for (qsizetype s = 0; s < FSegments; ++s) {
        if (s)
            out += u"\r\n";
        out += SegText(s);
    }
    return out;
}

void TKvLineStore::SetText(QStringView t) {
    Clear();
    PutLine(0, t);
}

// Takes characters at or below the blank from both ends of the text. A text of nothing else ends
// up as one empty segment.
void TKvLineStore::Trim() {
    // Trailing: whole blank segments go with the CR LF before them.
    for (;;) {
        Group& g = *FGroups.back();
        qsizetype local = qsizetype(g.Ends.size()) - 1;
        uint32_t a = SegStart(g, local), b = g.Ends.back();
        uint32_t e = b;
        if (g.Wide) {
            while (e > a) {
                char16_t c;
                std::memcpy(&c, g.Data.data() + size_t(e - 1) * 2, 2);
                if (c > u' ')
                    break;
                --e;
            }
        } else {
            // The comparison is unsigned, as a plain char may be negative for bytes from 0x80 up
            // and would then pass for a blank.
            while (e > a && uint8_t(g.Data.data()[e - 1]) <= uint8_t(' '))
                --e;
        }
        // Nothing is left of this segment, so it goes with its break and the loop looks at the one
        // before.
        if (e == a && FSegments > 1) {
            EraseSeg(FSegments - 1);
            continue;
        }
        if (e != b) {
            NoteChange(FSegments - 1);
            ErasePositions(g, e, b);
            g.Data.resize(size_t(e) * (g.Wide ? 2 : 1));
            g.Ends.back() = e;
            FUnits -= qsizetype(b - e);
        }
        break;
    }
    // Leading, likewise with the CR LF after them.
    for (;;) {
        Group& g = *FGroups.front();
        uint32_t b = g.Ends.front();
        uint32_t e = 0;
        if (g.Wide) {
            while (e < b) {
                char16_t c;
                std::memcpy(&c, g.Data.data() + size_t(e) * 2, 2);
                if (c > u' ')
                    break;
                ++e;
            }
        } else {
            while (e < b && uint8_t(g.Data.data()[e]) <= uint8_t(' '))
                ++e;
        }
        if (e == b && FSegments > 1) {
            EraseSeg(0);
            continue;
        }
        if (e > 0) {
            NoteChange(0);
            // What stays keeps the style it had.
            const uint32_t kept = e < b ? StyleAt(g.Runs, 0, e) : 0;
            // The run at `e` goes as well, since `kept` already holds its style and is put back at
            // 0. With e = 3 and runs at 1 and 6, the first is kept as a run at 0 and the second
            // moves to 3.
            EraseRuns(g.Runs, 0, e + 1);
            ShiftRuns(g.Runs, e + 1, -int64_t(e));
            // Unlike the runs, an odd character exactly at `e` is text that stays, so here the cut
            // ends before it.
            EraseRuns(g.Odd, 0, e);
            ShiftRuns(g.Odd, e, -int64_t(e));
            if (kept != 0)
                g.Runs.insert(g.Runs.begin(), {0, kept});
            g.Data.erase(0, size_t(e) * (g.Wide ? 2 : 1));
            for (auto& end : g.Ends)
                end -= e;
            FUnits -= qsizetype(e);
        }
        break;
    }
}

qsizetype TKvLineStore::TextLength() const {
    return FUnits + 2 * (FSegments - 1);
}

// Counts room held rather than room used, so it differs from the length of the text. The times and
// the table of styles are not included.
qsizetype TKvLineStore::ByteSize() const {
    qsizetype n = 0;
    for (const auto& g : FGroups)
        n += qsizetype(g->Data.capacity() + g->Ends.capacity() * sizeof(uint32_t) +
                       g->Runs.capacity() * sizeof(TKvStyleRun) +
                       g->Odd.capacity() * sizeof(TKvOddChar) + sizeof(Group));
    return n;
}

// Offsets count the text as Text() gives it, with two characters for each break. A line or column
// out of range is taken to the nearest end.
qsizetype TKvLineStore::OffsetOf(qsizetype line, qsizetype col) const {
    if (line < 0)
        return 0;
    if (line >= FSegments)
        return TextLength();
    size_t gi = size_t(GroupOf(line));
    qsizetype off = 0;
    for (size_t k = 0; k < gi; ++k)
        off += FGroups[k]->Units() + 2 * qsizetype(FGroups[k]->Ends.size());
    const Group& g = *FGroups[gi];
    qsizetype local = line - g.FirstSeg;
    qsizetype len = qsizetype(g.Ends[size_t(local)] - SegStart(g, local));
    return off + qsizetype(SegStart(g, local)) + 2 * local + std::clamp<qsizetype>(col, 0, len);
}

// The reverse of OffsetOf. An offset within a break counts as the end of the line before it, and
// one past the text as the end of the last line.
void TKvLineStore::PositionOf(qsizetype offset, qsizetype& line, qsizetype& col) const {
    offset = std::max<qsizetype>(offset, 0);
    for (size_t k = 0; k < FGroups.size(); ++k) {
        const Group& g = *FGroups[k];
        qsizetype span = g.Units() + 2 * qsizetype(g.Ends.size());
        if (offset < span || k + 1 == FGroups.size()) {
            // Segment j starts at Ends[j-1] + 2j within the group.
            qsizetype lo = 0, hi = qsizetype(g.Ends.size()) - 1;
            // Finds the last segment that starts at or before the offset. `mid` is rounded up, as
            // otherwise `lo = mid` could repeat without end when two are left.
            while (lo < hi) {
                qsizetype mid = (lo + hi + 1) / 2;
                if (qsizetype(SegStart(g, mid)) + 2 * mid <= offset)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            line = g.FirstSeg + lo;
            qsizetype len = qsizetype(g.Ends[size_t(lo)] - SegStart(g, lo));
            col = std::min(offset - (qsizetype(SegStart(g, lo)) + 2 * lo), len);
            return;
        }
        offset -= span;
    }
}

QString TKvLineStore::Mid(qsizetype from, qsizetype to) const {
    QString out;
    ForEachPiece(
        from, to, [&](qsizetype line, qsizetype a, qsizetype b) { out += LinePart(line, a, b); },
        [&](QStringView brk) { out += brk; });
    return out;
}
