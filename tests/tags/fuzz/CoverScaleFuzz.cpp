// libFuzzer target for the cover scaler: any bytes taken as a cover are
// fitted to 32 pixels, giving either a reason or a baseline JPEG within the
// size (or, for a baseline JPEG already within it, the same bytes), never a
// crash, a hang or a leak from libjpeg or libpng.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tags/CoverScale.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string problem;
    const auto cover = vac::MakeCoverArt(std::vector<std::uint8_t>(data, data + size), "input", problem);
    if (!cover) return 0;
    // A header within the limit may still claim 100 megapixels, which the
    // decoder then takes room for: real, but slow to try a thousand times.
    if (const auto shape = vac::CoverShapeOf(*cover); std::uint64_t{shape->Width} * shape->Height > 4'000'000) return 0;
    std::string warning;
    const auto fitted = vac::FitCover(*cover, 32, warning);
    if (!fitted) {
        Require(!warning.empty());
        return 0;
    }
    Require(warning.empty() && vac::IsBaselineJpeg(*fitted));
    // What is kept is the input's own header, judged only by its size.
    if (fitted->Data.Shared() == cover->Data.Shared()) return 0;
    const auto shape = vac::CoverShapeOf(*fitted);
    Require(shape && shape->Width > 0 && shape->Height > 0 && shape->Width <= 32 && shape->Height <= 32);
    return 0;
}
