#include "TAssets.h"

#include <cstdlib>

#ifndef BILLPRINT_ASSET_DIR
#define BILLPRINT_ASSET_DIR "assets"
#endif

std::string AssetDir() {
    const char* env = std::getenv("BILLPRINT_ASSETS");
    if (env && *env) return env;
    return BILLPRINT_ASSET_DIR;
}
