// `kelvaro log` of a text flood with millisecond stamps, next to `cat` of the
// same kind of pseudo-terminal into a file (the limit), best of three runs
// each, then the resident
// memory of `kelvaro log` during a longer flood. Each log must hold exactly the
// lines sent once the stamps are taken off.
//
//   clilog [KELVARO] [MIB [RSS_MIB]]   (default: the build's kelvaro, 256, 1024)
//
// Ends with: clilog mbps=X cat_mbps=Y ratio=R rss_mb=M identical=yes|no
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLine = 80;        // bytes of a line on the wire, CR LF included
// 819 * 80 gives 65520 bytes; one line more would make 65600 and pass 64 KiB.
constexpr size_t kChunkLines = 819; // lines per write: just under 64 KiB
constexpr size_t kStamp = 15;       // "(HH:MM:SS.mmm) "

// Line k: its number, then letters up to 78 characters, then CR LF.
void AppendLine(std::string& out, uint64_t k) {
    // Ten digits, the colon and the terminator take 12 bytes; numbers longer than ten digits widen
    // the field and fit up to 14 digits.
    char head[16];
    std::snprintf(head, sizeof head, "%010llu:", static_cast<unsigned long long>(k));
    const size_t start = out.size();
    out += head;
    while (out.size() - start < kLine - 2)
        out += char('a' + (out.size() - start) % 26);
    out += "\r\n";
}

// Owns both ends of a raw pseudo-terminal. The slave is held open here too, so that the line keeps
// an open slave while readers come and go. The destructor closes both descriptors, which is why
// copying is ruled out: a copy would close them a second time.
struct TPair {
    int Master = -1, Slave = -1;
    std::string Path;
    TPair() {
        char name[256] = {};
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        termios tio{};
        tcgetattr(Slave, &tio);
        // Raw mode must be set before the flood. With the usual settings the line would turn CR
        // into LF, hold input back for whole lines and echo it to the master, which nothing here
        // reads.
        cfmakeraw(&tio);
        tcsetattr(Slave, TCSANOW, &tio);
        Path = name;
    }
    ~TPair() {
        ::close(Master);
        ::close(Slave);
    }
    TPair(const TPair&) = delete;
    TPair& operator=(const TPair&) = delete;
};

// A write to a pseudo-terminal may take part of the data, so this goes on from where the last one
// stopped until all n bytes are gone. An interrupted or refused-for-now write is tried again; any
// other error gives false, with part of the data possibly sent.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Starts argv with standard output into outFile (or /dev/null).
pid_t Start(const std::vector<std::string>& args, const std::string& outFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(outFile.empty() ? "/dev/null" : outFile.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        const int in = ::open("/dev/null", O_RDONLY);
        dup2(in, 0);
        std::vector<char*> argv;
        // The pointers lead into args, which stays alive until execvp replaces the process; execvp
        // wants a list that ends in a null pointer.
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        // Reached when execvp failed. _exit leaves out the exit handlers and the flush of the
        // output buffers copied by fork, which would print the parent's pending text twice. 127 is
        // the shell's status for a command that was not found.
        _exit(127);
    }
    return pid;
}

// Compares path with the targets of the links in the process's descriptor directory, character for
// character. A directory that cannot be opened, as after the process has gone, counts as no.
bool HasOpen(pid_t pid, const std::string& path) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        char target[256];
        // readlink adds no terminator, so the target is built from the length returned. For "."
        // and ".." it fails with -1, and the n > 0 test passes over them.
        const ssize_t n = readlink((dir + e->d_name).c_str(), target, sizeof target);
        if (n > 0 && path == std::string(target, size_t(n)))
            found = true;
    }
    closedir(d);
    return found;
}

// Gives 0 when the status file or its VmRSS line is not there, which leaves a running maximum as
// it was. The label is six characters long; atol skips the blanks after it and stops before the
// unit.
long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Whether the file's end holds the last line, as the reader writes it.
bool EndsWithLine(const std::string& file, uint64_t last) {
    // Called every few milliseconds during a flood, so it reads the tail and not the whole file,
    // which grows to hundreds of megabytes.
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    fstat(fd, &st);
    char tail[256] = {};
    // At most 255 bytes are read, which keeps the buffer's last byte zero: a file of 1000 bytes is
    // read from offset 745, one of 100 bytes from 0. A stamped line with CR LF is 95 bytes and
    // fits.
    const off_t from = std::max<off_t>(0, st.st_size - off_t(sizeof tail) + 1);
    const ssize_t n = pread(fd, tail, sizeof tail - 1, from);
    ::close(fd);
    if (n <= 0)
        return false;
    std::string want;
    AppendLine(want, last);
    // Cuts off CR LF, so the search works whichever line end the reader writes. A stamp before the
    // text does not matter to rfind, but a LF must follow it: a line still being written does not
    // count.
    want.resize(kLine - 2);
    const std::string got(tail, size_t(n));
    const size_t at = got.rfind(want);
    return at != std::string::npos && got.find('\n', at) != std::string::npos;
}

struct TRun {
    double Secs = 0;
    // The early figure is the first sample taken a second or more into the flood and stays 0 when
    // the run is shorter; set beside the maximum it shows whether memory grows with the log.
    long MaxRssKiB = 0, EarlyRssKiB = 0;
    double CpuSecs = 0; // the reader's, user and system: steadier than Secs on a busy machine
    // The exit code, or 128 plus the signal's number: a reader that SIGTERM kills gives 143.
    int Status = -1;
};

// Floods a fresh raw pseudo-terminal with `lines` lines for the reader that
// args (with @ for the slave's path) starts, until the reader's file ends
// with the last line; then SIGTERM.
TRun Flood(std::vector<std::string> args, const std::string& stdoutFile, const std::string& file,
           uint64_t lines) {
    TPair pty;
    for (std::string& a : args)
        if (a == "@")
            a = pty.Path;
    const pid_t pid = Start(args, stdoutFile);
    const auto wait0 = Clock::now();
    while (!HasOpen(pid, pty.Path)) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid || Clock::now() - wait0 > std::chrono::seconds(20)) {
            std::fprintf(stderr, "clilog: %s did not open %s\n", args[0].c_str(), pty.Path.c_str());
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The reader sets the port up after it opens it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    TRun run;
    std::atomic<bool> failed{false};
    const auto t0 = Clock::now();
    // Writing needs a thread of its own: the pseudo-terminal holds little, so write blocks until
    // the reader catches up, while this thread watches the file and the memory.
    std::thread writer([&] {
        std::string chunk;
        chunk.reserve(kChunkLines * kLine);
        for (uint64_t k = 0; k < lines;) {
            chunk.clear();
            // k moves on in here and not in the outer loop's head; the last chunk is short when
            // lines is no multiple of 819.
            for (size_t i = 0; i < kChunkLines && k < lines; ++i)
                AppendLine(chunk, k++);
            if (!WriteAll(pty.Master, chunk.data(), chunk.size())) {
                failed = true;
                return;
            }
        }
    });
    // Set a second back so that the first pass of the loop already takes a memory sample.
    auto lastRss = Clock::now() - std::chrono::seconds(1);
    // The clock stops when the last line is in the file, not when it has been sent, so data still
    // on its way through the reader counts as time.
    while (!EndsWithLine(file, lines - 1)) {
        int st = 0;
        // After a failed write or the reader's end the last line would never arrive and the loop
        // would not finish, so both end the program.
        if (failed || waitpid(pid, &st, WNOHANG) == pid) {
            std::fprintf(stderr, "clilog: %s ended before the flood did\n", args[0].c_str());
            std::exit(1);
        }
        const auto now = Clock::now();
        if (now - lastRss >= std::chrono::milliseconds(50)) {
            lastRss = now;
            const long rss = RssKiB(pid);
            run.MaxRssKiB = std::max(run.MaxRssKiB, rss);
            if (run.EarlyRssKiB == 0 && now - t0 >= std::chrono::seconds(1))
                run.EarlyRssKiB = rss;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.Secs = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    // The last sample has to come before SIGTERM, since an ended process has no VmRSS line.
    run.MaxRssKiB = std::max(run.MaxRssKiB, RssKiB(pid));
    kill(pid, SIGTERM);
    int st = 0;
    rusage use{};
    // wait4 gives the usage of this one child; the total for all children would mix in the earlier
    // runs.
    wait4(pid, &st, 0, &use);
    run.CpuSecs = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                  double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    run.Status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

// Whether the file holds lines 0..lines-1 and nothing else, each with or
// without the millisecond stamp, ending in LF or CR LF.
bool Identical(const std::string& file, uint64_t lines, bool stamped) {
    // Reads in blocks of 1 MiB and compares line by line with what AppendLine makes for the same
    // number, so the file is never held whole. It stops at the first difference and reports it.
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    std::vector<char> buf(1 << 20);
    std::string line, want;
    uint64_t k = 0;
    bool ok = true;
    auto check = [&](std::string& l) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        size_t from = 0;
        if (stamped) {
            // "(HH:MM:SS.mmm) "
            static const char form[] = "(dd:dd:dd.ddd) ";
            bool stamp = l.size() >= kStamp;
            // The length is tested first, so a short line is never read past its end. In the form
            // 'd' stands for a digit and every other character for itself.
            for (size_t i = 0; stamp && i < kStamp; ++i)
                stamp = form[i] == 'd' ? std::isdigit(uint8_t(l[i])) != 0 : l[i] == form[i];
            if (!stamp) {
                std::fprintf(stderr, "clilog: line %llu has no stamp: '%s'\n",
                             static_cast<unsigned long long>(k), l.c_str());
                return false;
            }
            from = kStamp;
        }
        want.clear();
        AppendLine(want, k);
        want.resize(kLine - 2);
        if (l.compare(from, std::string::npos, want) != 0) {
            std::fprintf(stderr, "clilog: line %llu is '%s', expected '%s'\n",
                         static_cast<unsigned long long>(k), l.c_str(), want.c_str());
            return false;
        }
        ++k;
        return true;
    };
    size_t n;
    while (ok && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        for (size_t i = 0; ok && i < n;) {
            const char* nl = static_cast<const char*>(std::memchr(buf.data() + i, '\n', n - i));
            const size_t end = nl ? size_t(nl - buf.data()) : n;
            // A line cut by the end of a block stays in line, and the next block adds the rest
            // before check sees it.
            line.append(buf.data() + i, end - i);
            i = end;
            if (nl) {
                ++i;
                ok = check(line);
                line.clear();
            }
        }
    }
    std::fclose(f);
    if (ok && !line.empty()) {
        std::fprintf(stderr, "clilog: the file ends in an unfinished line\n");
        ok = false;
    }
    if (ok && k != lines) {
        std::fprintf(stderr, "clilog: %llu lines, expected %llu\n",
                     static_cast<unsigned long long>(k), static_cast<unsigned long long>(lines));
        ok = false;
    }
    return ok;
}

// Tells a size from a program name in the first argument: "64" is a size, "./kelvaro" a program.
// An empty string is no number. The cast is needed because isdigit is undefined for negative
// values.
bool IsNumber(const char* s) {
    return *s &&
           std::all_of(s, s + std::strlen(s), [](char c) { return std::isdigit(uint8_t(c)); });
}

} // namespace

int main(int argc, char** argv) {
    std::string kelvaro;
#ifdef KV_KELVARO
    kelvaro = KV_KELVARO;
#endif
    int arg = 1;
    if (arg < argc && !IsNumber(argv[arg]))
        kelvaro = argv[arg++];
    // Zero or text that is no number becomes 1, so there is at least one line and lines - 1 cannot
    // wrap round.
    const uint64_t mib = arg < argc ? std::max(1, std::atoi(argv[arg++])) : 256;
    const uint64_t rssMib = arg < argc ? std::max(1, std::atoi(argv[arg++])) : 1024;
    if (kelvaro.empty()) {
        std::fprintf(stderr, "usage: clilog KELVARO [MIB [RSS_MIB]]\n");
        return 2;
    }
    // Rounds down to whole lines: 256 MiB gives 3355443 lines. The megabytes below are counted
    // from the lines, so they match what is sent.
    const uint64_t lines = mib * 1024 * 1024 / kLine, rssLines = rssMib * 1024 * 1024 / kLine;

    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/clilog.XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a buffer of its own with a
    // terminator.
    std::vector<char> dirBuf(pattern.begin(), pattern.end());
    dirBuf.push_back('\0');
    if (!mkdtemp(dirBuf.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirBuf.data();
    const std::string catFile = dir + "/cat.txt", logFile = dir + "/kelvaro.log",
                      rssFile = dir + "/rss.log";
    const double mb = double(lines * kLine) / 1e6, rssMb = double(rssLines * kLine) / 1e6;

    // Turns about, best of three each: other programs on the machine slow single runs.
    double catSecs = 1e30, logSecs = 1e30;
    bool catSame = true, logSame = true, logOk = true;
    for (int round = 0; round < 3; ++round) {
        const TRun cat = Flood({"cat", "@"}, catFile, catFile, lines);
        // Identical stands first so that it still runs, and reports, after an earlier round has
        // failed.
        catSame = Identical(catFile, lines, false) && catSame;
        std::remove(catFile.c_str());
        catSecs = std::min(catSecs, cat.Secs);
        std::printf("cat: %.0f MB in %.2f s (%.1f MB/s), cpu %.2f s\n", mb, cat.Secs, mb / cat.Secs,
                    cat.CpuSecs);

        const TRun log =
            Flood({kelvaro, "log", "@", "--stamp", "ms", "--out", logFile}, "", logFile, lines);
        logSame = Identical(logFile, lines, true) && logSame;
        // The log's status must be 0, so it has to end in good order on SIGTERM; cat's status is
        // not looked at, since the signal kills it.
        logOk = logOk && log.Status == 0;
        // Must go before the next round: the old file ends with the same last line, and Flood
        // would take it for a finished run.
        std::remove(logFile.c_str());
        logSecs = std::min(logSecs, log.Secs);
        std::printf("kelvaro log: %.0f MB in %.2f s (%.1f MB/s), cpu %.2f s, status %d\n", mb,
                    log.Secs, mb / log.Secs, log.CpuSecs, log.Status);
    }
    std::printf("identical: cat %s, kelvaro log %s\n", catSame ? "yes" : "no",
                logSame ? "yes" : "no");

    const TRun rss =
        Flood({kelvaro, "log", "@", "--stamp", "ms", "--out", rssFile}, "", rssFile, rssLines);
    const bool rssSame = Identical(rssFile, rssLines, true);
    std::remove(rssFile.c_str());
    rmdir(dir.c_str());
    std::printf("kelvaro log: %.0f MB in %.2f s (%.1f MB/s), status %d, rss after 1 s %.1f MB, "
                "most %.1f MB, identical=%s\n",
                rssMb, rss.Secs, rssMb / rss.Secs, rss.Status, double(rss.EarlyRssKiB) / 1024.0,
                double(rss.MaxRssKiB) / 1024.0, rssSame ? "yes" : "no");

    const double mbps = mb / logSecs, catMbps = mb / catSecs;
    const bool identical = catSame && logSame && rssSame && logOk && rss.Status == 0;
    std::printf("clilog mbps=%.1f cat_mbps=%.1f ratio=%.2f rss_mb=%.1f identical=%s\n", mbps,
                catMbps, mbps / catMbps, double(rss.MaxRssKiB) / 1024.0, identical ? "yes" : "no");
    return identical ? 0 : 1;
}
