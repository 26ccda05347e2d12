// The widgets' common headers and the plot library's, which alone takes
// longer to parse than most of the files that include it.
#pragma once

#include "logview/KvPch.h"

#include <qcustomplot.h>
