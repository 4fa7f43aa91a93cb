// libFuzzer target for the cover check: any bytes are taken as a JPEG or PNG
// image or refused with a reason, the same whether they come as a buffer or
// as a file, and a taken image has a shape its picture block can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../engine/fuzz/FuzzFile.h"
#include "tags/CoverArt.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string problem;
    const auto cover = vac::MakeCoverArt(std::vector<std::uint8_t>(data, data + size), "input", problem);
    const vac::fuzz::MemoryFile file(data, size);
    std::string fileProblem;
    const auto fromFile = vac::ReadCoverFile(file.Path(), fileProblem);
    Require(cover == fromFile);
    if (!cover) {
        Require(!problem.empty() && !fileProblem.empty());
        return 0;
    }
    Require(cover->Mime == "image/jpeg" || cover->Mime == "image/png");
    Require(cover->Data.size() == size && size <= vac::kMaxCoverBytes);
    const auto shape = vac::CoverShapeOf(*cover);
    Require(shape && shape->Width > 0 && shape->Depth > 0);
    const std::vector<std::uint8_t> body = vac::FlacPictureBody(*cover);
    Require(body.size() == 32 + cover->Mime.size() + size);
    Require(vac::CoverPictureComment(*cover).size() == (body.size() + 2) / 3 * 4);
    return 0;
}
