// How long a test waits for an event it needs before it fails. Tests run two
// at a time on a loaded machine, and several times slower under the
// sanitizers: the bound is generous, and a passing test never reaches it.
#pragma once

inline constexpr int KvWaitMs = 30000;
