#include "UModule.h"

#include <dlfcn.h>

#include <map>

#include "../engine/EInstallError.h"
#include "../engine/TInstallLayout.h"

namespace {

std::string ModulePath(const std::string& module, const char* builtPath) {
    return FindModule("billprint-" + module + ".so", builtPath);
}

}  // namespace

void* ModuleEntry(const std::string& module, const char* entry, const char* builtPath) {
    static std::map<std::string, void*> handles;
    void*& handle = handles[module];
    if (!handle) {
        const std::string path = ModulePath(module, builtPath);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw EInstallError("无法加载模块 " + std::string(dlerror()));
    }
    void* address = dlsym(handle, entry);
    if (!address) throw EInstallError("模块 billprint-" + module + ".so 缺少入口 " + entry);
    return address;
}
