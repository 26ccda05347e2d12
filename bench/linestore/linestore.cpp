// Resident memory a log's store costs per short line beyond its characters,
// for the three ways lines reach it: one at a time (text with line prefixes),
// in chunks of many lines (text without prefixes, trimmed after each) and in
// blocks built on another thread (rows). Each way runs in a child process of
// its own, so that one's freed memory does not hide the next one's growth.
//
//   linestore [MILLION_LINES]   (default 16)
#include "logmodel/KvLineStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kChars = 5;

long RssBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

QString ShortLine(qsizetype k) {
    QString s(kChars, Qt::Uninitialized);
    for (int j = 0; j < kChars; ++j)
        s[j] = QChar(char16_t(u'a' + (k + j) % 26));
    return s;
}

// Bytes of resident growth per line less one byte a character.
double Overhead(char mode, qsizetype lines) {
    std::vector<QString> sample;
    for (int k = 0; k < 26; ++k)
        sample.push_back(ShortLine(k));
    // Chunks of about 4 KiB of lines, each ended by CR LF, as a read brings them.
    QString chunk;
    qsizetype perChunk = 0;
    while (chunk.size() < 4096) {
        chunk += sample[size_t(perChunk % 26)] + QStringLiteral("\r\n");
        ++perChunk;
    }
    TKvLineArena arena;
    const long before = RssBytes();
    TKvLineStore st;
    if (mode == 'a') {
        for (qsizetype k = 0; k < lines; ++k)
            st.Add(sample[size_t(k % 26)]);
    } else if (mode == 'c') {
        for (qsizetype k = 0; k < lines; k += perChunk) {
            if (st.IsEmpty())
                st.AppendToLine(0, chunk);
            else
                st.Add(chunk);
            st.Trim();
        }
    } else {
        size_t expect = 0;
        for (qsizetype k = 0; k < lines; k += 4096) {
            auto block = std::make_unique<TKvLineBlock>(expect + expect / 16, &arena);
            for (int j = 0; j < 4096; ++j)
                block->AddLine(sample[size_t((k + j) % 26)], false);
            block->Finish();
            expect = block->ByteSize();
            st.Add(std::move(block));
        }
    }
    const long grown = RssBytes() - before;
    return (double(grown) - double(st.Count()) * kChars) / double(st.Count());
}
} // namespace

int main(int argc, char** argv) {
    const qsizetype lines = qsizetype(argc > 1 ? std::atof(argv[1]) : 16.0) * 1000000;
    const char modes[] = {'a', 'c', 'b'};
    double figures[3] = {};
    for (int m = 0; m < 3; ++m) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const double v = Overhead(modes[m], lines);
            (void)!write(fds[1], &v, sizeof v);
            _exit(0);
        }
        close(fds[1]);
        if (read(fds[0], &figures[m], sizeof figures[m]) != ssize_t(sizeof figures[m]))
            return 1;
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
    }
    std::printf("linestore lines=%lld chars_per_line=%d overhead_bytes_per_line=%.1f "
                "add=%.1f chunk=%.1f block=%.1f\n",
                static_cast<long long>(lines), kChars,
                std::max({figures[0], figures[1], figures[2]}), figures[0], figures[1], figures[2]);
    return 0;
}
