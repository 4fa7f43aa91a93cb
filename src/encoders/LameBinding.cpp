#include "encoders/LameBinding.h"

#include "encoders/LibraryBinding.h"
#include "support/ConfigStore.h"

namespace vac {

namespace {

using Binding = TLibraryBinding<LameEntryPoints>;

bool ResolveEntryPoints(const Binding& b, LameEntryPoints& e) {
    return b.Resolve("beInitStream", e.beInitStream) && b.Resolve("beEncodeChunk", e.beEncodeChunk) &&
           b.Resolve("beDeinitStream", e.beDeinitStream) && b.Resolve("beCloseStream", e.beCloseStream) &&
           b.Resolve("beVersion", e.beVersion) && b.Resolve("beWriteVBRHeader", e.beWriteVBRHeader);
}

}  // namespace

std::string LameLibraryFile() {
    return LameLibraryPath.empty() ? TVLConstants::GetWindowsFolder() + "/lame_enc.dll" : LameLibraryPath;
}

bool LoadLameLibrary() { return Binding::Instance().Load(LameLibraryFile, ResolveEntryPoints) == LibraryLoad::Loaded; }

const LameEntryPoints& LameLibrary() { return Binding::Instance().Entries(); }

void ResetLameLibrary() { Binding::Instance().Reset(); }

}  // namespace vac
