// The window's part of plotting the numbers of text lines.
#include "chart/KvChartSeries.h"
#include "chart/KvLinePlot.h"
#include "chart/KvSeriesExport.h"
#include "formats/KvXlsxBook.h"
#include "logview/KvOpenDocument.h"
#include "shell/KvSplitViewForm.h"

#include <QBoxLayout>
#include <QFileInfo>

#include <cmath>
#include <set>

// Creates the check boxes and the plot object, then joins them. The connections need both sides to
// exist, and PlotUpdateCaptions comes last because it returns at once without CheckBoxPlotLines.
// The plot object has this window as its parent, and it reaches the chart through the three
// callbacks set here.
void TSplitViewForm::BuildPlotControls(QWidget* box, QBoxLayout* layout) {
    CheckBoxPlotLines = new QCheckBox(box);
    CheckBoxPlotLines->setObjectName(QStringLiteral("CheckBoxPlotLines"));
    CheckBoxPlotTime = new QCheckBox(box);
    CheckBoxPlotTime->setObjectName(QStringLiteral("CheckBoxPlotTime"));
    CheckBoxPlotComma = new QCheckBox(box);
    CheckBoxPlotComma->setObjectName(QStringLiteral("CheckBoxPlotComma"));
    layout->addWidget(CheckBoxPlotLines);
    layout->addWidget(CheckBoxPlotTime);
    layout->addWidget(CheckBoxPlotComma);
    FLinePlot = new TKvLinePlot(this);
    FLinePlot->MakeSeries = [this](const QString& title, const QColor& colour) {
        return PlotMakeSeries(title, colour);
    };
    // The colours are read at each call, so the plot gets the ones set at that moment, not those
    // from when the controls were built.
    FLinePlot->ChosenColours = [this] {
        return std::vector<QColor>{ButtonColor1Symbol, ButtonColor2Symbol};
    };
    FLinePlot->OnDrawn = [this](double lastKey) { PlotDrawn(lastKey); };
    connect(CheckBoxPlotLines, &QCheckBox::toggled, FLinePlot, &TKvLinePlot::SetEnabled);
    connect(CheckBoxPlotTime, &QCheckBox::toggled, FLinePlot, &TKvLinePlot::SetTimeAxis);
    connect(CheckBoxPlotComma, &QCheckBox::toggled, FLinePlot, &TKvLinePlot::SetDecimalComma);
    // A legend item hides or shows its series; with the right button it
    // moves the series to the second value axis and back. The click is found
    // by the item's rectangle: the crosshair follows the pointer on a layer
    // above the legend and would take every click meant for it.
    connect(Chart1, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* e) {
        QCPLegend* legend = Chart1->legend;
        // A hidden legend still holds its items and their rectangles, so without this test a click
        // on the bare chart could switch a series.
        if (!legend->realVisibility())
            return;
        for (int k = 0; k < legend->itemCount(); ++k) {
            auto* pi = qobject_cast<QCPPlottableLegendItem*>(legend->item(k));
            if (!pi || !pi->rect().contains(e->pos()))
                continue;
            QString name;
            // The legend item knows only its graph, while the plot keeps the hidden and
            // second-axis states by name, so the name is looked up through the graph. An item
            // whose graph is not one of the plot's leaves the name empty, and the click does
            // nothing.
            for (TKvChartSeries* s : FLinePlot->Series())
                if (s->Graph() == pi->plottable())
                    name = FLinePlot->NameOf(s);
            if (name.isEmpty())
                return;
            // Every button but the right one takes the hiding branch.
            if (e->button() == Qt::RightButton)
                FLinePlot->SetSecondAxis(name, !FLinePlot->OnSecondAxis(name));
            else
                FLinePlot->SetHidden(name, !FLinePlot->IsHidden(name));
            ChartRedraw();
            return;
        }
    });
    PlotUpdateCaptions();
}

void TSplitViewForm::PlotUpdateCaptions() {
    // Lets the captions be refreshed while the check boxes are not there yet; BuildPlotControls
    // sets them itself at its end.
    if (!CheckBoxPlotLines)
        return;
    // Any language other than EN gets the Chinese captions.
    const bool en = UILanguage == QLatin1String("EN");
    CheckBoxPlotLines->setText(en ? QStringLiteral("Plot numbers in text lines")
                                  : QStringLiteral("绘制文本行中的数字"));
    CheckBoxPlotTime->setText(en ? QStringLiteral("Time axis") : QStringLiteral("时间轴"));
    CheckBoxPlotComma->setText(en ? QStringLiteral("Decimal comma (1,5)")
                                  : QStringLiteral("小数逗号 (1,5)"));
}

void TSplitViewForm::PlotAttach(TKvComPortObj* obj) {
    if (FLinePlot)
        FLinePlot->Attach(obj);
}

void TSplitViewForm::PlotClear(TKvComPortObj* obj) {
    if (FLinePlot)
        FLinePlot->Clear(obj);
}

TKvChartSeries* TSplitViewForm::PlotMakeSeries(const QString& title, const QColor& colour) {
    // True only while the plot has no series, so the clearing below is not repeated for the second
    // and later ones. Repeating it would also remove plotted graphs, as no port's FastLineSeries
    // needs to be among them.
    if (FLinePlot->Series().empty()) {
        // The first plotted series takes the place of the demonstration
        // curves: graphs that no port draws into.
        std::set<TKvSeries*> fed;
        // Collects the series that ports draw into, so that the loop below spares their graphs.
        for (const TKvPortEntry& e : FKvComPortList)
            if (TKvSeries* s = e.Obj->FastLineSeries())
                fed.insert(s);
        // Runs from the last graph to the first because removing one moves the later ones down by
        // an index.
        for (int i = Chart1->graphCount() - 1; i >= 0; --i)
            if (!fed.count(CharGetSeries2(i)))
                Chart1->removeGraph(i);
    }
    TKvChartSeries* s = CharAddSeries(0, title, colour);
    QCPLegend* legend = Chart1->legend;
    // The legend is shown from the first plotted series on, since it is what the user clicks to
    // hide a series or move it to the other axis. Its brush is partly transparent (170 of 255), so
    // curves behind it stay visible.
    legend->setVisible(true);
    legend->setBrush(QColor(0, 0, 0, 170));
    legend->setBorderPen(QPen(QColor(120, 120, 120)));
    legend->setTextColor(Qt::white);
    return s;
}

void TSplitViewForm::PlotDrawn(double lastKey) {
    // A lastKey that is not a number gives no line to follow; the window then stays where it is
    // and only the redraw happens.
    if (!std::isnan(lastKey) && CheckBox10->isChecked()) {
        // Following keeps the window's width and puts the newest line at its
        // right edge; a new chart shows everything until it is wider than 30.
        double lo, hi;
        ChartWindow(lo, hi);
        // While FChartAuto holds, a last key of 12 is not beyond 30 and everything stays shown. A
        // last key of 31 ends that state and sets the window to 1..31; from then on the width is
        // taken from the current window, so a zoom by the user is kept.
        const double width = FChartAuto ? 30 : hi - lo;
        if (!FChartAuto || lastKey > width) {
            FChartAuto = false;
            FChartHi = lastKey;
            FChartLo = lastKey - width;
        }
    }
    ChartRedraw();
}

// Widens the value range by a twentieth of its span at both ends, so curves do not touch the
// frame: 0..100 becomes -5..105. A range with equal ends has no span and stays as it is, and so
// does the range of a chart without plotted series.
void TSplitViewForm::PlotPadValueRange(double& lo, double& hi) const {
    if (!FLinePlot || FLinePlot->Series().empty())
        return;
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
}

// False means only that there is nothing plotted to export. Once there are series the result is
// true even if a file could not be written; such failures go to the main log, so the caller can't
// learn of them from the result.
bool TSplitViewForm::PlotExport(const QString& fileName) {
    const std::vector<TKvChartSeries*> series =
        FLinePlot ? FLinePlot->Series() : std::vector<TKvChartSeries*>{};
    if (series.empty())
        return false;
    std::vector<TKvExportColumn> columns;
    for (TKvChartSeries* s : series)
        columns.push_back({s->Title(), s->Data()});
    if (FLinePlot->Dropped())
        AppendMainLog(QStringLiteral("Plot export: each series holds only its last %1 points.")
                          .arg(FLinePlot->MaxPoints));
    QString why;
    const QString csv = KvCsvBeside(fileName);
    // The CSV file is written in either case. It is opened for the user only if a CSV name was
    // asked for, in any letter case; otherwise the workbook is the file that gets opened.
    const bool csvOnly = QFileInfo(fileName).suffix().compare(u"csv", Qt::CaseInsensitive) == 0;
    if (!KvWriteSeriesCsv(csv, columns, &why))
        AppendMainLog(QStringLiteral("Can not write ") + csv + QStringLiteral(": ") + why);
    else if (csvOnly)
        KvOpenDocument(csv);
    if (csvOnly)
        return true;
    std::unique_ptr<TKvXlsxBook> book = TKvXlsxBook::Create(fileName, &why);
    if (!book) {
        AppendMainLog(QStringLiteral("Can not write ") + fileName + QStringLiteral(": ") + why);
        return true;
    }
    // Missing rows are only logged: the book is still completed below and opened if that succeeds,
    // so the user gets the rows that did fit.
    if (!KvWriteSeriesBook(*book, columns, &why))
        AppendMainLog(QStringLiteral("Not all rows are in ") + fileName + QStringLiteral(": ") +
                      why);
    if (book->Complete(&why))
        KvOpenDocument(fileName);
    else
        AppendMainLog(QStringLiteral("Can not write ") + fileName + QStringLiteral(": ") + why);
    return true;
}
