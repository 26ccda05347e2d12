// Waveform chart page of the main window.
#include "shell/KvSplitViewForm.h"

#include <QVBoxLayout>

void TSplitViewForm::BuildChartPage(QWidget* page) {
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
}

void TSplitViewForm::ConnectChartHandlers() {}

void TSplitViewForm::CharInit(bool) {}
