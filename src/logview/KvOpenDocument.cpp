/*
 * Opens a local file with the desktop's handler, or calls an installed replacement instead.
 */
#include "logview/KvOpenDocument.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
TKvOpenDocument& OpenDocumentHook() {
    static TKvOpenDocument hook;
    return hook;
}
} // namespace

TKvOpenDocument KvSetOpenDocument(TKvOpenDocument f) {
    TKvOpenDocument old = std::move(OpenDocumentHook());
    OpenDocumentHook() = std::move(f);
    return old;
}

void KvOpenDocument(const QString& fileName) {
    if (OpenDocumentHook()) {
        OpenDocumentHook()(fileName);
        return;
    }
    // fromLocalFile escapes characters such as # that would otherwise split the URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}
