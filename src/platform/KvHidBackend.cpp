/*
 * Enumerates HID devices through hidapi but fetches report descriptors and moves reports on the
 * hidraw nodes directly. The paths that Enumerate yields are what ReportDescriptor and Open take,
 * and the descriptor bytes are meant for KvParseReportDescriptor, which reduces them to usages and
 * report lengths. An open handle pairs the device descriptor with an eventfd, so that another
 * thread can end a wait in poll. The default backend sits in one process-wide slot behind a mutex,
 * and an empty slot falls back to the hidapi one.
 */
#include "platform/KvHidBackend.h"

#include <QFile>
#include <QFileInfo>

#include <hidapi.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

// Walks the items once. Global values last until changed or popped, a usage only until the next
// main item. Field bits are summed per report ID, and the longest report gives each length. An
// item cut off by the end of the data stops the walk, and what was gathered so far is returned.
TKvHidReportLayout KvParseReportDescriptor(const std::vector<uint8_t>& d) {
    TKvHidReportLayout layout;
    struct TGlobals {
        uint32_t Page = 0;
        uint32_t Size = 0;
        uint32_t Count = 0;
        uint32_t Id = 0;
    } g;
    std::vector<TGlobals> stack;
    std::map<uint32_t, uint64_t> inBits, outBits;
    bool haveUsage = false;
    TKvHidUsage firstUsage;
    int depth = 0;
    size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) { // long item
            if (i + 1 >= d.size())
                break;
            // Prefix, size byte and tag byte come before the data, so a size byte of 4 skips 7
            // bytes.
            i += 3 + size_t(d[i + 1]);
            continue;
        }
        // The two low bits give the data length, where code 3 stands for four bytes.
        size_t size = prefix & 3;
        if (size == 3)
            size = 4;
        if (i + 1 + size > d.size())
            break;
        // Data is little-endian: bytes 34 12 give 0x1234. An item without data leaves 0.
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k)
            value |= uint32_t(d[i + 1 + k]) << (8 * k);
        // Prefix 0x95, for example, splits into size 1, type 1 and tag 9: a report count with one
        // data byte.
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        i += 1 + size;
        if (type == 1) { // global
            switch (tag) {
            case 0:
                g.Page = value;
                break;
            case 7:
                g.Size = value;
                break;
            case 8:
                g.Id = value;
                layout.NumberedReports = true;
                break;
            case 9:
                g.Count = value;
                break;
            case 10:
                // The limit keeps a descriptor full of pushes from growing the stack without
                // bound.
                if (stack.size() < 64)
                    stack.push_back(g);
                break;
            case 11:
                if (!stack.empty()) {
                    g = stack.back();
                    stack.pop_back();
                }
                break;
            default:
                break;
            }
        } else if (type == 2) { // local
            // Just the first usage before a main item is kept, as that is the one that names a
            // collection.
            if (tag == 0 && !haveUsage) {
                haveUsage = true;
                // A four-byte usage brings its own page in the upper half: 0x00010006 is page 1,
                // usage 6. A shorter one takes the page in force here.
                if (size == 4)
                    firstUsage = {uint16_t(value >> 16), uint16_t(value & 0xFFFF)};
                else
                    firstUsage = {uint16_t(g.Page), uint16_t(value)};
            }
        } else if (type == 0) { // main
            // Widened before multiplying, as two 32-bit values can overflow 32 bits. Size 8 and
            // count 64 give 512 bits.
            const uint64_t bits = uint64_t(g.Size) * uint64_t(g.Count);
            switch (tag) {
            case 8:
                // Fields of one report add up over several main items. Without report IDs
                // everything gathers under 0.
                inBits[g.Id] += bits;
                break;
            case 9:
                outBits[g.Id] += bits;
                break;
            case 10:
                // Nested collections are only counted. A top-level one without a usage is still
                // listed, as 0/0.
                if (depth == 0)
                    layout.Collections.push_back(haveUsage ? firstUsage : TKvHidUsage{});
                ++depth;
                break;
            case 12:
                // Held at 0, since a stray end would otherwise make the depth negative and hide
                // the next top-level collection.
                depth = std::max(0, depth - 1);
                break;
            default:
                break;
            }
            haveUsage = false;
        }
    }
    // Rounds up to whole bytes, then adds the ID byte: 12 bits make 2 bytes, length 3, and 512
    // bits make 65. No bits at all stay 0. The cap is applied before narrowing to int.
    auto longest = [](const std::map<uint32_t, uint64_t>& bits) {
        uint64_t most = 0;
        for (const auto& [id, n] : bits)
            most = std::max(most, (n + 7) / 8);
        // Counted as Windows does: the report ID byte is always included.
        return most == 0 ? 0 : int(std::min<uint64_t>(most, 1u << 20) + 1);
    };
    layout.InputReportByteLength = longest(inBits);
    layout.OutputReportByteLength = longest(outBits);
    return layout;
}

// One matching collection is enough to mark the whole node. An empty list does not match.
bool KvIsKeyboardOrMouse(const std::vector<TKvHidUsage>& usages) {
    return std::any_of(usages.begin(), usages.end(), [](const TKvHidUsage& u) {
        return u.Page == 0x01 && (u.Usage == 0x06 || u.Usage == 0x02);
    });
}

namespace {

// Owns both descriptors and closes them, so no Read may be running when it is destroyed. The error
// text has a lock because a reader may fail while another thread asks for it.
class THidrawHandle final : public IKvHidHandle {
public:
    THidrawHandle(int fd, int wake) : FFd(fd), FWake(wake) {}
    ~THidrawHandle() override {
        ::close(FFd);
        ::close(FWake);
    }
    int Read(uint8_t* data, size_t length, int timeoutMs) override {
        pollfd fds[2] = {{FFd, POLLIN, 0}, {FWake, POLLIN, 0}};
        int r;
        do {
            r = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r < 0)
            return Fail(errno);
        // A wake goes before a waiting report, which stays in the kernel for the next Read.
        // Reading the eventfd sets its counter back to 0, so several wakes in a row end only one
        // Read.
        if (fds[1].revents) {
            uint64_t count;
            ssize_t n = ::read(FWake, &count, sizeof count);
            (void)n;
            return 0;
        }
        // Tested before POLLIN, so a lost device is reported as gone even if input is flagged as
        // well.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return Fail(ENODEV);
        if (!(fds[0].revents & POLLIN))
            return 0;
        const ssize_t n = ::read(FFd, data, length);
        // The node is non-blocking: finding nothing after poll counts as a quiet moment, not as a
        // lost device.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : Fail(errno);
        return int(n);
    }
    // The counter stays above 0 until a Read drains it, so a wake sent before the reader reaches
    // poll is not lost.
    void Wake() override {
        const uint64_t one = 1;
        ssize_t n = ::write(FWake, &one, sizeof one);
        (void)n;
    }
    int Write(const uint8_t* data, size_t length) override {
        const ssize_t n = ::write(FFd, data, length);
        return n < 0 ? Fail(errno) : int(n);
    }
    QString LastError() const override {
        std::lock_guard<std::mutex> g(FErrorLock);
        return FError;
    }

private:
    int FFd;
    int FWake;
    mutable std::mutex FErrorLock;
    QString FError;

    int Fail(int err) {
        std::lock_guard<std::mutex> g(FErrorLock);
        FError = QString::fromLocal8Bit(std::strerror(err));
        return -1;
    }
};

class THidapiBackend final : public IKvHidBackend {
public:
    THidapiBackend() { hid_init(); }
    std::vector<TKvHidInfo> Enumerate() override {
        std::vector<TKvHidInfo> out;
        hid_device_info* all = hid_enumerate(0, 0);
        for (const hid_device_info* i = all; i; i = i->next) {
            if (!i->path)
                continue;
            // hidapi may list a node once for each of its usages. Entries with the same path are
            // folded into one, whose Usages grow.
            auto same = std::find_if(out.begin(), out.end(),
                                     [&](const TKvHidInfo& e) { return e.Path == i->path; });
            if (same == out.end()) {
                TKvHidInfo info;
                info.Path = i->path;
                info.ProductName =
                    i->product_string ? QString::fromWCharArray(i->product_string) : QString();
                info.VendorID = i->vendor_id;
                info.ProductID = i->product_id;
                info.InterfaceNumber = i->interface_number;
                out.push_back(std::move(info));
                same = out.end() - 1;
            }
            // 0/0 means that no usage is known, so none is recorded.
            if (i->usage_page != 0 || i->usage != 0)
                same->Usages.push_back({i->usage_page, i->usage});
        }
        hid_free_enumeration(all);
        return out;
    }

    std::vector<uint8_t> ReportDescriptor(const std::string& path) override {
        std::vector<uint8_t> d;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            int size = 0;
            hidraw_report_descriptor rd{};
            // The size is checked first because rd.value is a fixed array of
            // HID_MAX_DESCRIPTOR_SIZE bytes, and rd.size tells the kernel how many to fill in.
            if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 &&
                size <= HID_MAX_DESCRIPTOR_SIZE) {
                rd.size = uint32_t(size);
                if (::ioctl(fd, HIDIOCGRDESC, &rd) == 0)
                    d.assign(rd.value, rd.value + rd.size);
            }
            ::close(fd);
        }
        if (d.empty()) {
            // The node may be closed to us; sysfs shows the same bytes to everyone.
            const QString node = QFileInfo(QString::fromStdString(path)).fileName();
            // For /dev/hidraw3 this reads the entry of hidraw3.
            QFile f(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(node));
            if (!node.isEmpty() && f.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = f.read(HID_MAX_DESCRIPTOR_SIZE);
                d.assign(bytes.begin(), bytes.end());
            }
        }
        return d;
    }

    std::unique_ptr<IKvHidHandle> Open(const std::string& path, QString* error) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        const int err = errno;
        if (fd < 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(err));
            return nullptr;
        }
        // Non-blocking, so that neither Wake nor the draining read can hang. Until the handle
        // takes over both descriptors, a failure here has to close fd.
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<THidrawHandle>(fd, wake);
    }
};

std::mutex gBackendLock;
std::shared_ptr<IKvHidBackend> gDefaultBackend;

} // namespace

std::shared_ptr<IKvHidBackend> KvHidapiBackend() {
    static std::shared_ptr<IKvHidBackend> backend = std::make_shared<THidapiBackend>();
    return backend;
}

// The caller gets a share of its own, so a later replacement does not take the backend away from
// those already using it.
std::shared_ptr<IKvHidBackend> KvDefaultHidBackend() {
    std::lock_guard<std::mutex> g(gBackendLock);
    return gDefaultBackend ? gDefaultBackend : KvHidapiBackend();
}

void KvSetDefaultHidBackend(std::shared_ptr<IKvHidBackend> backend) {
    // The old backend may be destroyed under this lock, so its destructor must not call either of
    // these two functions.
    std::lock_guard<std::mutex> g(gBackendLock);
    gDefaultBackend = std::move(backend);
}
