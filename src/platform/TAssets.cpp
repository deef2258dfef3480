#include "TAssets.h"

#include "TInstallLayout.h"

#ifndef BILLPRINT_ASSET_DIR
#define BILLPRINT_ASSET_DIR "assets"
#endif

std::string AssetDir() {
    return FindAssetDir(BILLPRINT_ASSET_DIR);
}
