/*
 * Keeps at most one shared library open through dlopen: a new Load first closes the old one, and
 * closing makes addresses got from Symbol invalid.
 */
#include "platform/DynLib.h"

#include <dlfcn.h>

namespace vac {

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const std::string& path) {
    Unload();
    error_.clear();
    // A bare name would make dlopen search the system's library path.
    if (path.empty() || path.find('/') == std::string::npos) {
        error_ = "not a full path: " + path;
        return false;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* why = dlerror();
        error_ = why ? why : "cannot load " + path;
        return false;
    }
    return true;
}

void DynamicLibrary::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace vac
