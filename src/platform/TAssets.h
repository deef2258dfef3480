// Where the program's own files are: fonts.conf and the notes' heading picture.
#pragma once

#include <string>

// The assets folder: $BILLPRINT_ASSETS when set, otherwise the installed one or the source
// tree's (see TInstallLayout.h).
std::string AssetDir();
