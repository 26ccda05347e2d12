// File send of the main window, and the buttons that clear a port's data and
// open the data directory.
#include "logview/KvMessage.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>

namespace {

constexpr qint64 kMaxSendFileSize = 5242880;
constexpr int kPieceSize = 32;
// The longest the window goes without handling its events during a send.
constexpr int kSliceMs = 4;

QString HexPiece(const uint8_t* bytes, qint64 count) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    QString out(count * 3, Qt::Uninitialized);
    QChar* o = out.data();
    for (qint64 i = 0; i < count; ++i) {
        *o++ = QChar(kDigits[bytes[i] >> 4]);
        *o++ = QChar(kDigits[bytes[i] & 0x0F]);
        *o++ = QLatin1Char(' ');
    }
    return out;
}

// Locks the whole file for this process: flock for programs that use it, and a
// record lock for those that use fcntl or lockf. Neither waits.
bool LockExclusive(int fd, QString& reason) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = errno == EWOULDBLOCK ? QStringLiteral("in use by another program")
                                      : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct flock rec {};
    rec.l_type = F_WRLCK;
    rec.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &rec) != 0) {
        reason = errno == EACCES || errno == EAGAIN ? QStringLiteral("in use by another program")
                                                    : QString::fromLocal8Bit(std::strerror(errno));
        ::flock(fd, LOCK_UN);
        return false;
    }
    return true;
}

} // namespace

void TSplitViewForm::UnloadSendFile() {
    if (FileStream) {
        // Closing the descriptor releases both locks.
        FileStream->close();
        delete FileStream;
        FileStream = nullptr;
    }
    FullFileNameLoaded.clear();
}

void TSplitViewForm::Button23Click() {
    if (FFileSending)
        return;
    TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
    if (!obj) {
        KvShowInformation(windowTitle(),
                          QStringLiteral("     No device is found,please open a device.     "));
        return;
    }
    if (!obj->Connected()) {
        obj->Log(QStringLiteral("Device was closed,please open a device.    "));
        KvShowInformation(windowTitle(),
                          QStringLiteral("     Device was closed,please open a device.     "));
        return;
    }
    const QString path = OpenDialog1Execute ? OpenDialog1Execute() : QString();
    if (path.isEmpty())
        return;
    // The dialog ran the event loop; the port may have gone meanwhile.
    obj = GetDeciceByFullName(GetCurrentDeviceName());
    const QFileInfo info(path);
    if (!obj || !info.exists())
        return;
    // Only a file that opens replaces the loaded one, so the name and the
    // stream always belong together.
    auto file = std::make_unique<QFile>(path);
    QString reason;
    bool opened = false;
    if (!info.isFile())
        reason = QStringLiteral("not a regular file");
    else if (!file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        reason = file->errorString();
    else
        opened = LockExclusive(file->handle(), reason);
    if (!opened) {
        obj->Log(QStringLiteral("Can not open the file: ") + path + QStringLiteral(" (") + reason +
                 QLatin1Char(')'));
        return;
    }
    UnloadSendFile();
    FileStream = file.release();
    FileStream->setParent(this);
    FullFileNameLoaded = path;
    const qint64 size = FileStream->size();
    obj->Log(QStringLiteral(" "));
    obj->Log(QStringLiteral("File Name: ") + path);
    obj->Log(QStringLiteral("File Size: ") + QString::number(size) + QStringLiteral(" Bytes"));
    obj->Log(
        QStringLiteral("This file have been loaded,press the left-bottom button to start sending"));
    if (size > kMaxSendFileSize) {
        obj->Log(
            QStringLiteral("This file size is too biger,only support less then 5M size file."));
        UnloadSendFile();
    }
}

void TSplitViewForm::Button24Click() {
    if (FFileSending)
        return;
    if (ComboBoxEx1->count() == 0)
        return;
    QPointer<TKvComPortObj> obj = GetDeciceByFullName(GetCurrentDeviceName());
    if (!obj) {
        KvShowInformation(windowTitle(),
                          QStringLiteral("No device is found,please open a device."));
        return;
    }
    if (!FileStream)
        return;
    FileStream->seek(0);
    if (!obj->Connected()) {
        obj->Log(QStringLiteral("Device was closed,please open a device."));
        return;
    }
    obj->Log(QStringLiteral("> Start Sending File:") + FullFileNameLoaded);

    struct Sending {
        bool& flag;
        explicit Sending(bool& f) : flag(f) { flag = true; }
        ~Sending() { flag = false; }
    } sending(FFileSending);

    // The echo lines of one slice are drawn together; the text is the same as
    // line by line.
    QPointer<TKvLogView> view = obj->LogMemo();
    if (view)
        view->BeginUpdate();
    auto endUpdate = [&] {
        if (view)
            view->EndUpdate();
    };
    QElapsedTimer slice;
    slice.start();
    bool readFailed = false, writeFailed = false;
    for (;;) {
        uint8_t piece[kPieceSize] = {};
        const qint64 n = FileStream->read(reinterpret_cast<char*>(piece), kPieceSize);
        if (n <= 0) {
            readFailed = n < 0;
            break;
        }
        // A line that refuses a piece refuses the rest: stop instead of
        // waiting out every piece.
        if (!obj->VeskComSendBuffer(piece, int32_t(n))) {
            writeFailed = true;
            break;
        }
        if (slice.elapsed() >= kSliceMs) {
            endUpdate();
            QCoreApplication::processEvents();
            slice.restart();
            // Closing the window frees the port objects.
            if (!obj)
                break;
            view = obj->LogMemo();
            if (view)
                view->BeginUpdate();
        }
        obj->Log(HexPiece(piece, n));
    }
    endUpdate();
    if (obj) {
        if (readFailed)
            obj->Log(QStringLiteral("Sorry Read from file fail!! ") + FileStream->errorString());
        else if (writeFailed)
            obj->Log(QStringLiteral("File send stopped: the device did not take the data."));
        else
            obj->Log(QStringLiteral("File have been sent successfully。"));
    }
    UnloadSendFile();
}

void TSplitViewForm::Button10Click() {
    TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
    if (obj && obj->Connected())
        obj->ClearLog();
    else if (TabSet2->currentIndex() == 0)
        Memo1->Clear();
}

void TSplitViewForm::Button5Click() {
    if (ComboBoxEx1->count() == 0)
        return;
    TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
    if (obj && obj->Connected()) {
        obj->ClearLog();
        // The display and parser threads read these stores under the lock.
        std::lock_guard<std::mutex> g(ReceiveBufferLock);
        obj->ClearInternalBuff(100);
    }
}

void TSplitViewForm::Button6Click() {
    if (ShellOpenFolder)
        ShellOpenFolder(KelvaroCfgDir);
}
