#pragma once
// Covers a small player shows: many show only a baseline JPEG of some hundreds
// of pixels, so a larger cover is scaled down and written again as one.
#include <optional>
#include <string>

#include "tags/CoverArt.h"

namespace vac {

// The most pixels a cover's header may claim before it is decoded: 100
// megapixels (a 10,000 x 10,000 scan) holds any real cover, and decoding one
// takes 300 MB; a damaged or hostile header claims up to 4 billion a side.
inline constexpr std::uint64_t kMaxCoverPixels = 100'000'000;
// Either side: 30,000 is more than any printed sleeve scanned at 1200 dpi.
inline constexpr std::uint32_t kMaxCoverSide = 30'000;
// The sides a "Cover size" setting may ask for.
inline constexpr unsigned kMinCoverMaxSize = 16, kMaxCoverMaxSize = 4096;

// `cover` as a player shows it with its longer side at most `maxSide`
// pixels: a baseline JPEG (quality 90, 4:2:0, 8-bit sRGB; a PNG's alpha laid
// over white) scaled down keeping its aspect. A baseline JPEG within the
// size is given back as it is (the same bytes); a progressive one, or a PNG,
// within it is written again. 0 asks for nothing: the cover as it is.
// Nothing when the image is refused (its header claims more than
// kMaxCoverPixels) or cannot be decoded; `warning` then says why.
// The result is kept per image and size while it is held, so an album's
// tracks scale its cover once.
std::optional<TCoverArt> FitCover(const TCoverArt& cover, unsigned maxSide, std::string& warning);

// Whether `cover` is a JPEG whose frame is baseline (SOF0).
bool IsBaselineJpeg(const TCoverArt& cover);

}  // namespace vac
