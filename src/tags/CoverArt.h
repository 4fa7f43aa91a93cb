#pragma once
// A track's cover picture: where it is found (the source's own picture, an
// image file beside it, or one the user chose), what is taken (JPEG or PNG by
// its bytes, not by a name; at most kMaxCoverBytes), and the forms the
// writers put it in (ID3v2 APIC, a FLAC PICTURE block, its base64 in a
// METADATA_BLOCK_PICTURE comment).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vac {

struct TCoverArt {
    std::string Mime;  // "image/jpeg" or "image/png"
    std::vector<std::uint8_t> Data;

    bool operator==(const TCoverArt&) const = default;
};

// 16 MiB less what a FLAC picture block holds around the image: the block's
// length has 24 bits, and every format gets the same picture.
inline constexpr std::size_t kMaxCoverBytes = (std::size_t{1} << 24) - 1 - 64;

// The size and colour depth of the image, as its header gives them.
struct TCoverShape {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Depth = 0;  // bits per pixel
};

// The shape of a JPEG or PNG image; nothing when its header is missing or
// damaged.
std::optional<TCoverShape> CoverShapeOf(const TCoverArt& cover);

// The picture `data` as a cover: its MIME type told by the signature.
// Nothing when it is no JPEG or PNG image whose header can be read, or
// larger than kMaxCoverBytes; `problem` then says why, after `what`
// ("cover.jpg is larger than 16 MiB").
std::optional<TCoverArt> MakeCoverArt(std::vector<std::uint8_t> data, const std::string& what, std::string& problem);

// The image file `path` as a cover (MakeCoverArt); a file that is missing or
// cannot be read is none too, with its reason. Reads no more than the limit.
std::optional<TCoverArt> ReadCoverFile(const std::string& path, std::string& problem);

// The image file beside `source` that stands for its cover: "cover",
// "folder", "front" or "album" with ".jpg", ".jpeg" or ".png", in any letter
// case, in that order of names; empty when there is none.
std::string CoverFileBeside(const std::string& source);

// The body of a FLAC PICTURE metadata block holding the cover as front
// cover (type 3) with its MIME type, no description, its shape.
std::vector<std::uint8_t> FlacPictureBody(const TCoverArt& cover);

// The value of a METADATA_BLOCK_PICTURE Vorbis comment: FlacPictureBody in base64.
std::string CoverPictureComment(const TCoverArt& cover);

// How a summary line names a cover that was not taken.
std::string CoverLeftOut(const std::string& problem);

}  // namespace vac
