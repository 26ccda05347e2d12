// I2C bridge page of the main window.
#include "shell/KvSplitViewForm.h"

void TSplitViewForm::ConnectI2CHandlers() {}
