// Look of the main window: styles, fonts, transparency, log colours, the help
// page and the language switch.
#include "formats/KvDataDir.h"
#include "logview/KvColor.h"
#include "port/KvComPortObj.h"
#include "shell/KvFontDialog.h"
#include "shell/KvLang.h"
#include "shell/KvSplitViewForm.h"
#include "shell/KvStyles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDialog>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

void TSplitViewForm::cbxVclStylesChange() {
    // An empty text is what the box holds while nothing is selected or its list is empty, and the
    // style then stays as it is. A text that is not in KvStyleNames gives index -1, which
    // KvApplyStyle ignores.
    if (cbxVclStyles->currentText().isEmpty())
        return;
    KvApplyStyle(KvStyleNames().indexOf(cbxVclStyles->currentText()));
    update();
}

void TSplitViewForm::UpdatePanelColors() {
    for (QWidget* w : findChildren<QWidget*>()) {
        // The test is by type or by object name, so renaming a widget to or from "Panel..."
        // changes whether it is reset here.
        const bool panel =
            qobject_cast<QGroupBox*>(w) || w->objectName().startsWith(QLatin1String("Panel"));
        if (!panel)
            continue;
        // Panels show their parent's colour through.
        w->setAutoFillBackground(false);
        // A default-constructed palette drops colours set on the widget itself, so it takes its
        // parent's again.
        w->setPalette(QPalette());
    }
}

void TSplitViewForm::UpdateUiFont() {
    QFont f(QStringLiteral("Segoe UI"), 10);
    f.setStyleHint(QFont::SansSerif);
    for (QWidget* w : findChildren<QWidget*>()) {
        // Memos, tab strips, the status bar and the chart keep their own fonts.
        if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<TKvLogView*>(w) ||
            qobject_cast<QTabBar*>(w) || qobject_cast<QStatusBar*>(w) ||
            qobject_cast<QTextBrowser*>(w))
            continue;
        // The skip list above runs first, so a memo or tab strip gets no font here even if its
        // object name starts with "Panel". A widget that matches neither list is not given a font
        // directly.
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
            qobject_cast<QGroupBox*>(w) || qobject_cast<TKvSplitView*>(w) ||
            qobject_cast<QTableWidget*>(w) || w->objectName().startsWith(QLatin1String("Panel")))
            w->setFont(f);
    }
}

void TSplitViewForm::CheckBox7Click() {
    // The box value counts in 255ths: 128 gives an opacity of about 0.5, 255 gives 1.0. Switching
    // the box off makes the window opaque again and leaves the value alone.
    setWindowOpacity(CheckBox7->isChecked() ? UpDown2->value() / 255.0 : 1.0);
}

void TSplitViewForm::UpDown2Changing(int value) {
    // The value is kept by the box; it shows only while blending is on.
    if (CheckBox7->isChecked())
        setWindowOpacity(value / 255.0);
}

void TSplitViewForm::CheckBox2Click() {
    // Changing a window flag makes Qt hide the window and may recreate it, so the geometry is
    // taken first and put back, and show() brings the window up again.
    const QRect g = geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, CheckBox2->isChecked());
    setGeometry(g);
    show();
}

void TSplitViewForm::Button12Click() {
    // The dialog starts from the current port's log font, or from Memo1's when no such device or
    // log view exists. The result goes to both views, so they end up alike.
    TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
    TKvLogView* portView = obj ? obj->LogMemo() : nullptr;
    QFont font = portView ? portView->font() : Memo1->font();
    QColor colour = KvColorFromInt(LogFontColor);
    bool ok = false;
    // A set callback takes the place of the dialog. AskFont hands back no colour, so colour stays
    // equal to LogFontColor and the colour step below is skipped.
    if (AskFontWithColor)
        ok = AskFontWithColor(font, colour);
    else if (AskFont)
        ok = AskFont(font);
    else
        ok = TKvFontDialog::GetFontAndColour(font, colour, UILanguage, this);
    if (!ok)
        return;
    Memo1->SetLogFont(font);
    if (portView)
        portView->SetLogFont(font);
    if (colour != KvColorFromInt(LogFontColor)) {
        LogFontColor = KvColorToInt(colour);
        Memo1->SetTextColor(colour);
        if (portView)
            portView->SetTextColor(colour);
    }
}

void TSplitViewForm::Button17Click() {
    // The dialog opens on the colour last accepted; cancelling leaves that colour and both views
    // unchanged.
    QColor c = FLastDialogColor;
    bool ok = false;
    if (AskColor) {
        ok = AskColor(c);
    } else {
        c = QColorDialog::getColor(c, this);
        // QColorDialog reports a cancel as an invalid colour.
        ok = c.isValid();
    }
    if (!ok)
        return;
    FLastDialogColor = c;
    LogBackgroundColor = KvColorToInt(c);
    Memo1->SetBackgroundColor(c);
    TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
    if (obj && obj->LogMemo())
        obj->LogMemo()->SetBackgroundColor(c);
}

QString TSplitViewForm::HelpFileName() const {
    return KvShippedFile(QCoreApplication::applicationDirPath(),
                         QStringLiteral(KELVARO_DATA_FROM_BIN),
                         QStringLiteral("Kelvaro Software – Kelvaro串口助手.html"));
}

// Blocks for the length of the probe, at most about UrlProbeTimeoutMs, before anything is shown. A
// failed probe or an empty address leads to the local page.
void TSplitViewForm::ShowHelpPage() {
    if (CheckUrlReachable(UrlProbeAddress)) {
        // The browser here shows local pages only; the site opens in the system browser.
        const QString site = KvWebsite();
        WQuorvin->setHtml(QStringLiteral("<p><a href=\"%1\">%1</a></p>").arg(site.toHtmlEscaped()));
        return;
    }
    WQuorvin->setSource(QUrl::fromLocalFile(HelpFileName()));
}

bool TSplitViewForm::CheckUrlReachable(QString url) {
    if (url.isEmpty())
        return false;
    if (!url.toLower().contains(QLatin1String("http://")) &&
        !url.toLower().contains(QLatin1String("https://")))
        url = QStringLiteral("http://") + url;
    QNetworkAccessManager net;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("InetURL:/1.0"));
    // A cached answer would say nothing about the connection now, so the cache is bypassed.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Redirects are not followed, so a 302 stays visible as the status and counts as reachable
    // below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = net.head(request);
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    // Either signal ends the loop. Both are delivered through event processing, so connecting them
    // before exec() misses neither.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(UrlProbeTimeoutMs);
    // Bounded: the window answers again after UrlProbeTimeoutMs at the latest.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    bool reachable = false;
    // Tells which signal ended the loop. A request that finished with a network error has no HTTP
    // status, so toInt() gives 0 and the address counts as unreachable.
    if (reply->isFinished()) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reachable = status == 200 || status == 302;
    } else {
        reply->abort();
    }
    // The reply is a child of net; deleting it here detaches it, so net's destructor does not
    // delete it again.
    delete reply;
    return reachable;
}

void TSplitViewForm::CheckBox6Click() {
    UpdateUiLaunguage(CheckBox6->isChecked() ? QStringLiteral("EN") : QStringLiteral("CN"));
    // Read after the language switch, so MultiComportProcess gets the name as it stands then; with
    // no current device it is not called.
    const QString current = GetCurrentDeviceName();
    if (!current.isEmpty())
        MultiComportProcess(current);
}
