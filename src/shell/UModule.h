// The desktop side's modules: the GTK windows and the CUPS printer are loaded only by the runs
// that use them, so a PDF run does not pay for loading either.
#pragma once

#include <string>

// Loads billprint-<name>.so (from the installation's lib/billprint, else where the build put it)
// once and returns the address of the named entry point. Throws EInstallError when the module or
// the entry point is missing: the installation is incomplete.
void* ModuleEntry(const std::string& module, const char* entry, const char* builtPath);

template <class F>
F* ModuleFunction(const std::string& module, const char* entry, const char* builtPath) {
    return reinterpret_cast<F*>(ModuleEntry(module, entry, builtPath));
}
