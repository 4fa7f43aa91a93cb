#include "encoders/LameBinding.h"

#include "platform/DynLib.h"
#include "support/ConfigStore.h"

namespace vac {

namespace {

struct Binding {
    DynamicLibrary library;
    LameEntryPoints entries;
    bool loaded = false;
};

Binding& TheBinding() {
    // Never destroyed: the library stays loaded until the process ends.
    static Binding* b = new Binding;
    return *b;
}

template <typename T>
bool Resolve(const DynamicLibrary& lib, const char* name, T& out) {
    out = reinterpret_cast<T>(lib.Symbol(name));
    return out != nullptr;
}

}  // namespace

std::string LameLibraryFile() {
    return LameLibraryPath.empty() ? TVLConstants::GetWindowsFolder() + "/lame_enc.dll" : LameLibraryPath;
}

bool LoadLameLibrary() {
    Binding& b = TheBinding();
    if (b.loaded) return true;
    try {
        if (!b.library.Load(LameLibraryFile())) return false;
        LameEntryPoints e;
        const bool all = Resolve(b.library, "beInitStream", e.beInitStream) &&
                         Resolve(b.library, "beEncodeChunk", e.beEncodeChunk) &&
                         Resolve(b.library, "beDeinitStream", e.beDeinitStream) &&
                         Resolve(b.library, "beCloseStream", e.beCloseStream) &&
                         Resolve(b.library, "beVersion", e.beVersion) &&
                         Resolve(b.library, "beWriteVBRHeader", e.beWriteVBRHeader);
        if (!all) {
            b.library.Unload();
            return false;
        }
        b.entries = e;
        b.loaded = true;
        return true;
    } catch (...) {
        return false;
    }
}

const LameEntryPoints& LameLibrary() { return TheBinding().entries; }

void ResetLameLibrary() {
    Binding& b = TheBinding();
    b.loaded = false;
    b.entries = LameEntryPoints{};
    b.library.Unload();
}

}  // namespace vac
