/*
 * Appends bytes to a log file through a raw descriptor and keeps in memory what the file will not
 * take. Write sends anything held through Retry first, then gives new data to WriteOut, which
 * opens the file if needed, rotates by period, then by size, and ends in WriteRaw. A step that
 * fails puts the unwritten bytes into FHeld in their order, so WriteOut must be entered with FHeld
 * empty. FSize and FPeriodKey describe the file now open and decide when to rotate. Nothing here
 * locks, so calls must come from one thread at a time.
 */
#include "cli/KvCliSink.h"

#include "platform/KvReadPiece.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TKvCliSink::TKvCliSink(TOptions o) : Now([] { return KvNowUs(); }), FOpt(std::move(o)) {
    // With 0, RotateBySize would remove a .0 and then find an existing .1 in the way, as
    // QFile::rename does not overwrite.
    FOpt.Keep = std::max(FOpt.Keep, 1);
}

TKvCliSink::~TKvCliSink() {
    Close();
}

void TKvCliSink::Close() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

// Local time as a sortable number: 14:30 on 5 March 2024 gives 20240305 for Daily and 2024030514
// for Hourly.
int64_t TKvCliSink::PeriodKey(int64_t us) const {
    if (FOpt.Period == NoPeriod)
        return 0;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(us / 1000);
    const QDate d = t.date();
    int64_t key = int64_t(d.year()) * 10000 + d.month() * 100 + d.day();
    return FOpt.Period == Hourly ? key * 100 + t.time().hour() : key;
}

QString TKvCliSink::PeriodSuffix(int64_t key) const {
    if (FOpt.Period == Hourly)
        return QStringLiteral(".%1-%2").arg(key / 100).arg(key % 100, 2, 10, QLatin1Char('0'));
    return QStringLiteral(".%1").arg(key);
}

bool TKvCliSink::Open() {
    Close();
    const QByteArray path = QFile::encodeName(FOpt.Path);
    FFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (FFd < 0) {
        Fail(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    FSize = ::fstat(FFd, &st) == 0 ? qint64(st.st_size) : 0;
    // Set at the first successful open only. A file with content takes the period of its last
    // change, so yesterday's lines rotate under yesterday's key at the next write.
    if (FOpt.Period != NoPeriod && FPeriodKey < 0)
        FPeriodKey = FSize > 0 ? PeriodKey(int64_t(st.st_mtime) * 1000000) : PeriodKey(Now());
    return true;
}

void TKvCliSink::Reopen() {
    Open();
    Retry();
}

void TKvCliSink::Fail(const QString& reason) {
    if (FFailing)
        return;
    FFailing = true;
    if (OnSay)
        OnSay(QStringLiteral("cannot write to %1: %2; keeping what arrives (up to %3 MiB) until "
                             "it can")
                  .arg(FOpt.Path, reason)
                  .arg(FOpt.HoldBytes / (1024 * 1024)));
}

bool TKvCliSink::WriteRaw(const char* data, qint64 len) {
    while (len > 0) {
        const ssize_t n = ::write(FFd, data, size_t(len));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            // What went in stays; the rest waits.
            FHeld.prepend(data, len);
            Fail(QString::fromLocal8Bit(std::strerror(e)));
            return false;
        }
        data += n;
        len -= n;
        FSize += n;
    }
    return true;
}

void TKvCliSink::RotateBySize() {
    Close();
    const QString base = FOpt.Path;
    // Works from the highest number down, so that each target name is free. With Keep 3, .3 goes,
    // .2 becomes .3, .1 becomes .2 and the file itself becomes .1.
    QFile::remove(base + QLatin1Char('.') + QString::number(FOpt.Keep));
    for (int k = FOpt.Keep - 1; k >= 1; --k) {
        const QString from = base + QLatin1Char('.') + QString::number(k);
        if (QFileInfo::exists(from))
            QFile::rename(from, base + QLatin1Char('.') + QString::number(k + 1));
    }
    QFile::rename(base, base + QStringLiteral(".1"));
    Open();
}

void TKvCliSink::RotateByPeriod(int64_t oldKey) {
    Close();
    const QString base = FOpt.Path;
    QString to = base + PeriodSuffix(oldKey);
    // The period's name can be taken already, for instance after the clock was set back; a counter
    // is then added.
    for (int k = 1; QFileInfo::exists(to); ++k)
        to = base + PeriodSuffix(oldKey) + QLatin1Char('.') + QString::number(k);
    QFile::rename(base, to);
    // The oldest dated files beyond the number kept go.
    const QFileInfo info(base);
    QDir dir = info.dir();
    QStringList old =
        dir.entryList({info.fileName() + QStringLiteral(".2*")}, QDir::Files, QDir::Name);
    while (old.size() > FOpt.Keep)
        dir.remove(old.takeFirst());
    Open();
}

bool TKvCliSink::WriteOut(const char* data, qint64 len) {
    if (FFd < 0 && !Open()) {
        FHeld.prepend(data, len);
        return false;
    }
    if (FOpt.Period != NoPeriod) {
        const int64_t key = PeriodKey(Now());
        if (key != FPeriodKey) {
            if (FSize > 0)
                RotateByPeriod(FPeriodKey);
            // Moved on before the descriptor is checked, so that a later retry does not rotate
            // again for the same period.
            FPeriodKey = key;
            if (FFd < 0) {
                FHeld.prepend(data, len);
                return false;
            }
        }
    }
    while (FOpt.RotateBytes > 0 && FSize + len > FOpt.RotateBytes) {
        // The file ends at the last line break that fits; a line longer
        // than the whole size is cut where the size ends.
        qint64 room = FOpt.RotateBytes - FSize;
        qint64 cut = room;
        while (cut > 0 && data[cut - 1] != '\n')
            --cut;
        // With a limit of 100 and an empty file, 250 bytes without a line break go out as 100, 100
        // and 50. On a file that has content cut stays 0, and the line starts the next file whole.
        if (cut == 0 && FSize == 0)
            cut = room;
        if (cut > 0 && !WriteRaw(data, cut)) {
            // WriteRaw has already held the rest of the cut part, so the remainder goes behind it.
            FHeld.append(data + cut, len - cut);
            return false;
        }
        data += cut;
        len -= cut;
        RotateBySize();
        if (FFd < 0) {
            FHeld.prepend(data, len);
            return false;
        }
    }
    return WriteRaw(data, len);
}

bool TKvCliSink::Retry() {
    if (FHeld.isEmpty())
        return true;
    // Taken out first, because WriteOut puts back whatever it cannot write; left in place, those
    // bytes would be held twice.
    const QByteArray held = std::exchange(FHeld, QByteArray());
    if (!WriteOut(held.constData(), held.size()))
        return false;
    if (FDropped > 0) {
        const QString line =
            QStringLiteral("kelvaro: %1 bytes dropped here: %2 could not be written")
                .arg(FDropped)
                .arg(FOpt.Path);
        FDropped = 0;
        if (OnSay)
            OnSay(line);
        const QByteArray mark = '\n' + line.toUtf8() + '\n';
        if (!WriteOut(mark.constData(), mark.size()))
            return false;
    }
    if (FFailing && OnSay)
        OnSay(QStringLiteral("writing to %1 again").arg(FOpt.Path));
    FFailing = false;
    return true;
}

void TKvCliSink::Gap(qint64 n, const QString& why) {
    if (n <= 0)
        return;
    // FDropped is left alone: the mark is written right here, and Retry would tell the same bytes
    // a second time.
    FDroppedTotal += n;
    const QString line = QStringLiteral("kelvaro: %1 bytes dropped here: %2").arg(n).arg(why);
    if (OnSay)
        OnSay(line);
    Write('\n' + line.toUtf8() + '\n');
}

void TKvCliSink::Write(const QByteArray& data) {
    if (data.isEmpty())
        return;
    if (!FHeld.isEmpty() && !Retry()) {
        // With a bound of 100 and 90 held, 30 new bytes leave 10 kept and 20 counted as dropped.
        // The newest bytes go, so the gap lies behind what is held.
        const qint64 room = std::max<qint64>(0, FOpt.HoldBytes - FHeld.size());
        const qint64 keep = std::min<qint64>(room, data.size());
        FHeld.append(data.constData(), keep);
        FDropped += data.size() - keep;
        FDroppedTotal += data.size() - keep;
        return;
    }
    WriteOut(data.constData(), data.size());
    if (FHeld.size() > FOpt.HoldBytes) {
        FDropped += FHeld.size() - FOpt.HoldBytes;
        FDroppedTotal += FHeld.size() - FOpt.HoldBytes;
        FHeld.truncate(FOpt.HoldBytes);
    }
}
