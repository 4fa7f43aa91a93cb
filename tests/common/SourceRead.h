#pragma once
// Reads a source component to its end through its fills, as the pump would,
// for tests that look at what a source hands the chain. Needs vac_core.
#include <vector>

#include "common/WavGen.h"
#include "engine/MMDSPObj.h"

namespace vac::test {

// Every byte the source gives from its open to its last buffer; a source
// error propagates.
inline Bytes ReadSource(TMMDSPComponent& source) {
    source.ChainOpen();
    source.ChainStart();
    Bytes out;
    std::vector<char> block(sizeof(TMMBufferHeader) + 2304);
    auto* header = reinterpret_cast<TMMBufferHeader*>(block.data());
    for (bool more = true; more;) {
        *header = TMMBufferHeader{};
        header->lpData = block.data() + sizeof(TMMBufferHeader);
        header->dwBufferLength = 2304;
        more = false;
        try {
            source.FillBuffer(header, more);
        } catch (...) {
            source.ChainClose();
            throw;
        }
        out.insert(out.end(), header->lpData, header->lpData + header->dwBytesRecorded);
    }
    source.ChainClose();
    return out;
}

}  // namespace vac::test
