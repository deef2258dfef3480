#include "TInstallLayout.h"

#include <cstdlib>
#include <filesystem>

// Both relative to the folder of the installed program; CMake derives them from the install rules.
#ifndef BILLPRINT_INSTALLED_ASSETS
#define BILLPRINT_INSTALLED_ASSETS "../share/billprint"
#endif
#ifndef BILLPRINT_INSTALLED_MODULES
#define BILLPRINT_INSTALLED_MODULES "../lib/billprint"
#endif

namespace fs = std::filesystem;

namespace {

// The installed place of a file of ours, from the program's real path (links resolved, so a
// link to the program elsewhere still finds its files); empty when that path is unknown.
fs::path Installed(const char* relative, const std::string& name = "") {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return {};
    fs::path path = (self.parent_path() / relative).lexically_normal();
    return name.empty() ? path : path / name;
}

std::string Choose(const fs::path& installed, const std::string& built, bool wantDirectory) {
    std::error_code ec;
    auto usable = [&](const fs::path& p) {
        return !p.empty() && (wantDirectory ? fs::is_directory(p, ec) : fs::exists(p, ec));
    };
    if (usable(installed)) return installed.string();
    if (usable(built) || installed.empty()) return built;
    return installed.string();
}

}  // namespace

std::string FindAssetDir(const std::string& builtDir) {
    const char* env = std::getenv("BILLPRINT_ASSETS");
    if (env && *env) return env;
    return Choose(Installed(BILLPRINT_INSTALLED_ASSETS), builtDir, true);
}

std::string FindModule(const std::string& fileName, const std::string& builtPath) {
    return Choose(Installed(BILLPRINT_INSTALLED_MODULES, fileName), builtPath, false);
}
