// Where the program's own files are. An installed program (<prefix>/bin/billprint) finds them
// relative to its real path: the assets in <prefix>/share/billprint, the modules in
// <prefix>/lib/billprint. A program run from its build tree finds them where the build put them.
#pragma once

#include <string>

// The folder holding fonts.conf and the heading picture: $BILLPRINT_ASSETS when set, else the
// installed folder when it exists, else builtDir when that exists. When neither exists, the
// installed folder, so that a message about a missing file names where it belongs.
std::string FindAssetDir(const std::string& builtDir);

// The path of a module (fileName, e.g. "billprint-cups.so"): the installed one when it exists,
// else builtPath when that exists, else (neither exists) the installed path.
std::string FindModule(const std::string& fileName, const std::string& builtPath);
