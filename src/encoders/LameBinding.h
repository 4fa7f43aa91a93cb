#pragma once
// The process-wide binding to the LAME encoder library (lame_enc.dll). It is
// loaded once and stays loaded until the process ends (or a test resets it).
#include <string>

#include "lame_enc/LameEnc.h"

namespace vac {

struct LameEntryPoints {
    beInitStream_t beInitStream = nullptr;
    beEncodeChunk_t beEncodeChunk = nullptr;
    beDeinitStream_t beDeinitStream = nullptr;
    beCloseStream_t beCloseStream = nullptr;
    beVersion_t beVersion = nullptr;
    beWriteVBRHeader_t beWriteVBRHeader = nullptr;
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
