#include "UModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>

#include "EInstallError.h"
#include "TInstallLayout.h"

namespace {

std::string ModulePath(const std::string& module, const char* builtPath) {
    return FindModule("billprint-" + module + ".so", builtPath);
}

// The Debian package that installs a module: the windows come in a package of their own, so that
// a print server does without GTK.
const char* PackageOf(const std::string& module) { return module == "gtk" ? "billprint-preview" : "billprint"; }

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool ModuleInstalled(const std::string& module, const char* builtPath) {
    return Exists(ModulePath(module, builtPath));
}

void RequireModule(const std::string& module, const char* builtPath) {
    const std::string path = ModulePath(module, builtPath);
    if (Exists(path)) return;
    const std::string package = PackageOf(module);
    throw EInstallError("没有安装模块 " + path + "：请安装软件包 " + package + "（apt install " + package + "）");
}

void* ModuleEntry(const std::string& module, const char* entry, const char* builtPath) {
    static std::map<std::string, void*> handles;
    void*& handle = handles[module];
    if (!handle) {
        RequireModule(module, builtPath);
        const std::string path = ModulePath(module, builtPath);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw EInstallError("无法加载模块 " + std::string(dlerror()));
    }
    void* address = dlsym(handle, entry);
    if (!address) throw EInstallError("模块 billprint-" + module + ".so 缺少入口 " + entry);
    return address;
}
