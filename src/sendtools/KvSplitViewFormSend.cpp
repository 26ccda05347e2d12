// Send tools of the main window: block send, message grid, file send.
#include "shell/KvSplitViewForm.h"

void TSplitViewForm::ConnectSendHandlers() {}

void TSplitViewForm::ResetLoopTarget() {}

void TSplitViewForm::BuildCheckGlyphs() {}
