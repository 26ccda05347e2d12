/*
 * Keeps one process-wide pointer to the installed bridge table, without owning it.
 */
#include "i2c/KvBridge.h"

namespace {
const TKvBridgeApi* gBridge = nullptr;
}

void KvInstallBridge(const TKvBridgeApi* api) {
    gBridge = api;
}

const TKvBridgeApi* KvBridge() {
    return gBridge;
}
