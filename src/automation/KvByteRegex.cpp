/*
 * Compiles a pattern once with PCRE2's 8-bit functions and then runs it over byte buffers. Compile
 * fills a fresh set of handles, and Match runs them from a given offset and turns PCRE2's offset
 * vector into pairs. Until a Compile has succeeded, Match finds nothing.
 */
#include "automation/KvByteRegex.h"

// PCRE2 picks its function names by this width, so it must stand before the header.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {
// Enough for any sane pattern on a few KiB; a runaway one gives up instead of
// holding the receive path.
constexpr uint32_t kMatchLimit = 1000000;
} // namespace

struct TKvByteRegex::TImpl {
    pcre2_code* Code = nullptr;
    pcre2_match_data* Data = nullptr;
    pcre2_match_context* Context = nullptr;
    ~TImpl() {
        pcre2_match_data_free(Data);
        pcre2_match_context_free(Context);
        pcre2_code_free(Code);
    }
};

TKvByteRegex::TKvByteRegex() : d(std::make_unique<TImpl>()) {}
TKvByteRegex::~TKvByteRegex() = default;

bool TKvByteRegex::Compile(const QByteArray& pattern, QString* why) {
    // The old handles go with the old TImpl, so after a failed compile the object is invalid and
    // does not keep matching the previous pattern.
    d = std::make_unique<TImpl>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    d->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()),
                            PCRE2_SIZE(pattern.size()), PCRE2_MULTILINE, &error, &offset, nullptr);
    if (!d->Code) {
        if (why) {
            PCRE2_UCHAR text[256];
            pcre2_get_error_message(error, text, sizeof text);
            *why = QStringLiteral("%1 (at %2)")
                       .arg(QString::fromUtf8(reinterpret_cast<const char*>(text)))
                       .arg(offset);
        }
        return false;
    }
    pcre2_jit_compile(d->Code, PCRE2_JIT_COMPLETE); // without it, it is only slower
    d->Data = pcre2_match_data_create_from_pattern(d->Code, nullptr);
    d->Context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(d->Context, kMatchLimit);
    pcre2_set_depth_limit(d->Context, kMatchLimit / 10);
    return d->Data && d->Context;
}

bool TKvByteRegex::Valid() const {
    return d->Code && d->Data;
}

bool TKvByteRegex::Match(const char* data, qsizetype n, qsizetype from,
                         std::vector<std::pair<qsizetype, qsizetype>>& groups) const {
    groups.clear();
    if (!Valid() || from > n)
        return false;
    const int rc = pcre2_match(d->Code, reinterpret_cast<PCRE2_SPTR>(data), PCRE2_SIZE(n),
                               PCRE2_SIZE(from), 0, d->Data, d->Context);
    // Covers no match as well as a match given up at a limit.
    if (rc <= 0)
        return false;
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer(d->Data);
    const uint32_t count = pcre2_get_ovector_count(d->Data);
    // rc is one past the highest capture taken. For (a)|(b) on "a", rc is 2 and count is 3, giving
    // (0,1), (0,1), (-1,-1).
    for (uint32_t k = 0; k < count; ++k) {
        if (int(k) < rc && v[2 * k] != PCRE2_UNSET)
            groups.emplace_back(qsizetype(v[2 * k]), qsizetype(v[2 * k + 1]));
        else
            groups.emplace_back(-1, -1);
    }
    return true;
}
