#pragma once
// A track's cover picture: where it is found (the source's own picture, an
// image file beside it, or one the user chose), what is taken (JPEG or PNG by
// its bytes, not by a name; at most kMaxCoverBytes), and the forms the
// writers put it in (ID3v2 APIC, a FLAC PICTURE block, its base64 in a
// METADATA_BLOCK_PICTURE comment).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vac {

// The bytes of an image, shared by every copy and never changed: the tags of
// each track of an album, their sinks and the comments built from them hold
// one buffer, not a copy each (a cover may be 16 MiB).
class TCoverBytes {
public:
    TCoverBytes() = default;
    // Takes the bytes over (implicit, so a cover is made from a vector).
    TCoverBytes(std::vector<std::uint8_t> bytes)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    explicit TCoverBytes(std::shared_ptr<const std::vector<std::uint8_t>> shared) : bytes_(std::move(shared)) {}

    const std::vector<std::uint8_t>& Vector() const { return bytes_ ? *bytes_ : Empty(); }
    operator const std::vector<std::uint8_t>&() const { return Vector(); }
    const std::uint8_t* data() const { return Vector().data(); }
    std::size_t size() const { return Vector().size(); }
    bool empty() const { return Vector().empty(); }
    std::vector<std::uint8_t>::const_iterator begin() const { return Vector().begin(); }
    std::vector<std::uint8_t>::const_iterator end() const { return Vector().end(); }
    const std::uint8_t& operator[](std::size_t i) const { return Vector()[i]; }
    // The buffer itself, for a reader that wants to know it is the same one.
    const std::shared_ptr<const std::vector<std::uint8_t>>& Shared() const { return bytes_; }

    bool operator==(const TCoverBytes& other) const { return Vector() == other.Vector(); }
    bool operator==(const std::vector<std::uint8_t>& other) const { return Vector() == other; }

private:
    static const std::vector<std::uint8_t>& Empty();
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

struct TCoverArt {
    std::string Mime;  // "image/jpeg" or "image/png"
    TCoverBytes Data;
    // The source picture's description ("front"), UTF-8; empty for an image file.
    std::string Description;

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
    std::uint8_t Frame = 0;   // a JPEG's frame marker: 0xC0 baseline, 0xC2 progressive, ...
};

// The shape of a JPEG or PNG image; nothing when its header is missing or
// damaged.
std::optional<TCoverShape> CoverShapeOf(const TCoverArt& cover);

// The picture `data` as a cover: its MIME type told by the signature.
// Nothing when it is no JPEG or PNG image whose header can be read, or
// larger than kMaxCoverBytes; `problem` then says why, after `what`
// ("cover.jpg is larger than 16,777,151 bytes (...)").
std::optional<TCoverArt> MakeCoverArt(std::vector<std::uint8_t> data, const std::string& what, std::string& problem);

// The image file `path` as a cover (MakeCoverArt); a file that is missing or
// cannot be read is none too, with its reason. Reads no more than the limit.
// Tracks of one album share one read: a file read again while an earlier
// read of it is still held (or is the last one read), of the same size,
// modification time and inode, gives the same buffer.
std::optional<TCoverArt> ReadCoverFile(const std::string& path, std::string& problem);

// The image file beside `source` that stands for its cover: "cover",
// "folder", "front" or "album" with ".jpg", ".jpeg" or ".png", in any letter
// case, in that order of names; empty when there is none.
std::string CoverFileBeside(const std::string& source);

// The body of a FLAC PICTURE metadata block holding the cover as front
// cover (type 3) with its MIME type, its description (cut at a character
// where the block's 24-bit length would not hold it whole), its shape.
std::vector<std::uint8_t> FlacPictureBody(const TCoverArt& cover);
// Its fields before the image (type to the image's length), the image not copied.
std::vector<std::uint8_t> FlacPictureHead(const TCoverArt& cover);
// The description as a FLAC picture block holds it beside the cover.
std::string FlacPictureDescription(const TCoverArt& cover);

// The value of a METADATA_BLOCK_PICTURE Vorbis comment: FlacPictureBody in
// base64, encoded straight from the shared image (no whole copy of the body).
std::string CoverPictureComment(const TCoverArt& cover);

// How a summary line names a cover that was not taken.
std::string CoverLeftOut(const std::string& problem);

}  // namespace vac
