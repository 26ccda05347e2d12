// A regular expression over received bytes: PCRE2 with one byte a character
// (no UTF), so that offsets are byte offsets and any byte can match. The
// pattern is UTF-8: a non-ASCII literal stands for its UTF-8 bytes. ^ and $
// stand at line ends. Compiled to machine code where the system allows, and
// bounded, so that no device's bytes can keep a match running for long.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class TKvByteRegex {
public:
    TKvByteRegex();
    ~TKvByteRegex();
    TKvByteRegex(const TKvByteRegex&) = delete;
    TKvByteRegex& operator=(const TKvByteRegex&) = delete;

    // False, and why, for a pattern that cannot be read.
    bool Compile(const QByteArray& pattern, QString* why);
    bool Valid() const;
    // The first match in data[from, n): the whole match and each capture as
    // [start, end) offsets into `data` (-1, -1 for a capture not taken).
    // Not thread-safe: one user at a time.
    bool Match(const char* data, qsizetype n, qsizetype from,
               std::vector<std::pair<qsizetype, qsizetype>>& groups) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
