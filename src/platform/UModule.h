// The desktop side's modules: the GTK windows and the CUPS printer are loaded only by the runs
// that use them, so a PDF run does not pay for loading either.
#pragma once

#include <string>

// Loads billprint-<name>.so (from the installation's lib/billprint, else where the build put it)
// once and returns the address of the named entry point. Throws EInstallError when the module or
// the entry point is missing: the installation is incomplete (a missing module's message names
// the package that installs it).
void* ModuleEntry(const std::string& module, const char* entry, const char* builtPath);

// True when billprint-<name>.so is where ModuleEntry would load it from.
bool ModuleInstalled(const std::string& module, const char* builtPath);
// Throws EInstallError naming the package that installs billprint-<name>.so when it is not
// installed. Loads nothing.
void RequireModule(const std::string& module, const char* builtPath);

template <class F>
F* ModuleFunction(const std::string& module, const char* entry, const char* builtPath) {
    return reinterpret_cast<F*>(ModuleEntry(module, entry, builtPath));
}
