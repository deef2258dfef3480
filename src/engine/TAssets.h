// Where the program's own files are: fonts.conf and the notes' heading picture.
#pragma once

#include <string>

// The assets folder: $BILLPRINT_ASSETS when set, otherwise the one the program was built with.
std::string AssetDir();
