/*
 * Binds the LAME library once for the whole process; LoadLameLibrary must have succeeded before
 * its entry points are called.
 */
#include "encoders/LameBinding.h"

#include "support/ConfigStore.h"

namespace vac {

namespace {

using Binding = TLibraryBinding<LameEntryPoints>;

bool ResolveEntryPoints(const Binding& b, LameEntryPoints& e) {
    if (!VAC_ENTRY_POINT_RESOLVER(VAC_LAME_ENTRY_POINTS)(b, e)) return false;
    // A missing beGetInfoFrame only leaves its field null and the load succeeds, whereas one
    // missing required entry makes the binding unload the library.
    if (!VAC_ENTRY_POINT_RESOLVER(VAC_LAME_OPTIONAL_ENTRY_POINTS)(b, e)) e.beGetInfoFrame = nullptr;
    return true;
}

}  // namespace

std::string LameLibraryFile() {
    return LameLibraryPath.empty() ? TVLConstants::GetWindowsFolder() + "/lame_enc.dll" : LameLibraryPath;
}

bool LoadLameLibrary() {
    return Binding::Instance().Load(LameLibraryFile, ResolveEntryPoints) ==
           LibraryLoad::Loaded;
}

const LameEntryPoints& LameLibrary() { return Binding::Instance().Entries(); }

void ResetLameLibrary() { Binding::Instance().Reset(); }

}  // namespace vac
