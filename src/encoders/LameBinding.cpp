#include "encoders/LameBinding.h"

#include "support/ConfigStore.h"

namespace vac {

namespace {

using Binding = TLibraryBinding<LameEntryPoints>;

}  // namespace

std::string LameLibraryFile() {
    return LameLibraryPath.empty() ? TVLConstants::GetWindowsFolder() + "/lame_enc.dll" : LameLibraryPath;
}

bool LoadLameLibrary() {
    return Binding::Instance().Load(LameLibraryFile, VAC_ENTRY_POINT_RESOLVER(VAC_LAME_ENTRY_POINTS)) ==
           LibraryLoad::Loaded;
}

const LameEntryPoints& LameLibrary() { return Binding::Instance().Entries(); }

void ResetLameLibrary() { Binding::Instance().Reset(); }

}  // namespace vac
