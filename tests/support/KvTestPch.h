// The test programs' common headers: GoogleTest and Qt Test are most of each
// test unit's compile, parsed here once for all of them.
#pragma once

#include "logview/KvPch.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
