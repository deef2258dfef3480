#include "UModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>

#include "../engine/EInstallError.h"

namespace {

std::string ModulePath(const std::string& module, const char* builtPath) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / ("billprint-" + module + ".so");
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
    return builtPath;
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
