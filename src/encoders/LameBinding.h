#pragma once
// The process-wide binding to the LAME encoder library (lame_enc.dll). It is
// loaded once and stays loaded until the process ends (or a test resets it).
#include <string>

#include "encoders/LibraryBinding.h"
#include "lame_enc/LameEnc.h"

#define VAC_LAME_ENTRY_POINTS(X) \
    X(beInitStream) X(beEncodeChunk) X(beDeinitStream) X(beCloseStream) X(beVersion) X(beWriteVBRHeader)
// Optional: without it the header frame is written through beWriteVBRHeader.
#define VAC_LAME_OPTIONAL_ENTRY_POINTS(X) X(beGetInfoFrame)

namespace vac {

struct LameEntryPoints {
    VAC_LAME_ENTRY_POINTS(VAC_ENTRY_POINT_FIELD)
    VAC_LAME_OPTIONAL_ENTRY_POINTS(VAC_ENTRY_POINT_FIELD)
};

// Loads the library from LameLibraryPath (resolved at start-up; when it was
// not, the system folder's lame_enc.dll) and resolves the six entry points.
// True once loaded; a library missing or lacking an entry point gives false
// and is tried again on the next call.
bool LoadLameLibrary();
// The entry points; valid after LoadLameLibrary returned true.
const LameEntryPoints& LameLibrary();
// The file the binding loads from.
std::string LameLibraryFile();
// Unloads the library and forgets its entry points, as at start-up. For tests,
// which share one process; nothing may be encoding.
void ResetLameLibrary();

}  // namespace vac
