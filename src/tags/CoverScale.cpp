#include "tags/CoverScale.h"

// libjpeg's header needs size_t and FILE first.
#include <cstdio>
#include <cstdlib>
#include <csetjmp>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace vac {

namespace {

// 8-bit RGB pixels, rows without padding.
struct TRgbImage {
    unsigned Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;
};

// libjpeg's own handler ends the process; this one jumps back with the text.
// Its warnings (data cut short, bad codes) count as damage too: the picture
// would show grey or garbled parts.
struct TJpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr c) {
    auto* e = reinterpret_cast<TJpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

void JpegMessage(j_common_ptr c, int level) {
    if (level < 0) JpegFail(c);
}

void InstallJpegErrors(TJpegError& e) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = JpegFail;
    e.mgr.emit_message = JpegMessage;
    e.message[0] = 0;
}

// The decode itself, apart from the function that holds the jump: whatever
// it changes lives in `out`, in memory, not in a register the jump loses.
void ReadJpegRows(jpeg_decompress_struct& d, unsigned maxSide, TRgbImage& out) {
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    // The decoder's own DCT scaling takes the image down to the smallest
    // eighth still at least the size asked for; the box filter does the rest.
    const unsigned longer = std::max(d.image_width, d.image_height);
    d.scale_denom = 8;
    d.scale_num = 8;
    for (unsigned num = 1; num < 8; ++num)
        if ((longer * num + 7) / 8 >= maxSide) {
            d.scale_num = num;
            break;
        }
    jpeg_start_decompress(&d);
    out.Width = d.output_width;
    out.Height = d.output_height;
    out.Pixels.resize(std::size_t{out.Width} * out.Height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.Pixels.data() + std::size_t{d.output_scanline} * out.Width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
}

bool DecodeJpeg(const TCoverBytes& bytes, unsigned maxSide, TRgbImage& out, std::string& problem) {
    jpeg_decompress_struct d{};
    TJpegError e;
    InstallJpegErrors(e);
    d.err = &e.mgr;
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&d);
        problem = std::string("its JPEG data is damaged (") + e.message + ")";
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    ReadJpegRows(d, maxSide, out);
    jpeg_destroy_decompress(&d);
    return true;
}

bool DecodePng(const TCoverBytes& bytes, TRgbImage& out, std::string& problem) {
    // libpng's simplified reader keeps its own jump and gives its errors back.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        problem = std::string("its PNG data is damaged (") + image.message + ")";
        png_image_free(&image);
        return false;
    }
    // 8-bit sRGB; an alpha channel is laid over white, as a player without
    // transparency would show the page behind it.
    image.format = PNG_FORMAT_RGB;
    out.Width = image.width;
    out.Height = image.height;
    out.Pixels.resize(PNG_IMAGE_SIZE(image));
    const png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, out.Pixels.data(), 0, nullptr)) {
        problem = std::string("its PNG data is damaged (") + image.message + ")";
        png_image_free(&image);
        out.Pixels = {};
        return false;
    }
    return true;
}

// The mean of the source pixels each target pixel covers: a box filter,
// right for taking an image down (no aliasing of fine patterns).
TRgbImage ScaleDown(const TRgbImage& in, unsigned width, unsigned height) {
    if (in.Width <= width && in.Height <= height) return in;
    TRgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    std::vector<unsigned> x0(width + 1);
    for (unsigned x = 0; x <= width; ++x) x0[x] = static_cast<unsigned>(std::uint64_t{x} * in.Width / width);
    std::vector<std::uint32_t> sums(std::size_t{width} * 3);
    for (unsigned y = 0; y < height; ++y) {
        const unsigned ya = static_cast<unsigned>(std::uint64_t{y} * in.Height / height);
        const unsigned yb = std::max(ya + 1, static_cast<unsigned>(std::uint64_t{y + 1} * in.Height / height));
        std::fill(sums.begin(), sums.end(), 0);
        for (unsigned sy = ya; sy < yb; ++sy) {
            const std::uint8_t* row = in.Pixels.data() + std::size_t{sy} * in.Width * 3;
            for (unsigned x = 0; x < width; ++x) {
                const unsigned xb = std::max(x0[x] + 1, x0[x + 1]);
                std::uint32_t r = 0, g = 0, b = 0;
                for (unsigned sx = x0[x]; sx < xb; ++sx) {
                    r += row[sx * 3];
                    g += row[sx * 3 + 1];
                    b += row[sx * 3 + 2];
                }
                sums[x * 3] += r;
                sums[x * 3 + 1] += g;
                sums[x * 3 + 2] += b;
            }
        }
        std::uint8_t* dst = out.Pixels.data() + std::size_t{y} * width * 3;
        for (unsigned x = 0; x < width; ++x) {
            const std::uint32_t n = (yb - ya) * (std::max(x0[x] + 1, x0[x + 1]) - x0[x]);
            for (int c = 0; c < 3; ++c) dst[x * 3 + c] = static_cast<std::uint8_t>((sums[x * 3 + c] + n / 2) / n);
        }
    }
    return out;
}

void WriteJpegRows(jpeg_compress_struct& c, const TRgbImage& image) {
    c.image_width = image.Width;
    c.image_height = image.Height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // Baseline, Huffman, 4:2:0: what every player's decoder takes.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(image.Pixels.data()) + std::size_t{c.next_scanline} * image.Width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
}

struct TJpegOut {
    unsigned char* mem = nullptr;
    unsigned long size = 0;
};

bool EncodeJpeg(const TRgbImage& image, std::vector<std::uint8_t>& out, std::string& problem) {
    jpeg_compress_struct c{};
    TJpegError e;
    InstallJpegErrors(e);
    c.err = &e.mgr;
    TJpegOut dest;
    if (setjmp(e.jump)) {
        jpeg_destroy_compress(&c);
        std::free(dest.mem);
        problem = std::string("it could not be written as JPEG (") + e.message + ")";
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &dest.mem, &dest.size);
    WriteJpegRows(c, image);
    jpeg_destroy_compress(&c);
    out.assign(dest.mem, dest.mem + dest.size);
    std::free(dest.mem);
    return true;
}

// The covers scaled lately, by their image's bytes and the size asked: an
// album's tracks (each with its own copy of the picture when it comes from
// the source) share one result while any holds it, and the last one stays.
class TFittedCache {
public:
    struct Key {
        std::size_t hash, size;
        unsigned maxSide;
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(const TCoverBytes& bytes, unsigned maxSide) {
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {std::hash<std::string_view>{}(view), bytes.size(), maxSide};
    }
    std::optional<TCoverBytes> Find(const TCoverBytes& source, unsigned maxSide, Key& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.result.expired(); });
        // The same buffer (an image file's tracks) needs no hash.
        for (const Entry& e : entries_)
            if (e.key.maxSide == maxSide && e.source.lock() == source.Shared() && source.Shared())
                return TCoverBytes(e.result.lock());
        key = KeyOf(source, maxSide);
        for (const Entry& e : entries_)
            if (e.key == key) return TCoverBytes(e.result.lock());
        return std::nullopt;
    }
    void Keep(const Key& key, const TCoverBytes& source, const TCoverBytes& result) {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({key, source.Shared(), result.Shared()});
        last_ = result.Shared();
    }

private:
    struct Entry {
        Key key;
        std::weak_ptr<const std::vector<std::uint8_t>> source;
        std::weak_ptr<const std::vector<std::uint8_t>> result;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::shared_ptr<const std::vector<std::uint8_t>> last_;
};

TFittedCache& Fitted() {
    static TFittedCache cache;
    return cache;
}

}  // namespace

bool IsBaselineJpeg(const TCoverArt& cover) {
    if (cover.Mime != "image/jpeg") return false;
    const auto shape = CoverShapeOf(cover);
    return shape && shape->Frame == 0xC0;
}

std::optional<TCoverArt> FitCover(const TCoverArt& cover, unsigned maxSide, std::string& warning) {
    if (maxSide == 0) return cover;
    const auto shape = CoverShapeOf(cover);
    if (!shape) {
        warning = "its header cannot be read";
        return std::nullopt;
    }
    // Refused before anything is decoded: the claim alone would cost the memory.
    if (shape->Width > kMaxCoverSide || shape->Height > kMaxCoverSide ||
        std::uint64_t{shape->Width} * shape->Height > kMaxCoverPixels) {
        warning = "its header claims " + std::to_string(shape->Width) + " \u00d7 " + std::to_string(shape->Height) +
                  " pixels (more than 100 megapixels, or 30,000 a side)";
        return std::nullopt;
    }
    const unsigned longer = std::max(shape->Width, shape->Height);
    if (longer <= maxSide && IsBaselineJpeg(cover)) return cover;

    TFittedCache::Key key{};
    TCoverArt fitted{"image/jpeg", {}, cover.Description};
    if (auto found = Fitted().Find(cover.Data, maxSide, key)) {
        fitted.Data = std::move(*found);
        return fitted;
    }
    TRgbImage image;
    std::string problem;
    const bool decoded = cover.Mime == "image/png" ? DecodePng(cover.Data, image, problem)
                                                   : DecodeJpeg(cover.Data, maxSide, image, problem);
    if (!decoded) {
        warning = problem;
        return std::nullopt;
    }
    unsigned width = image.Width, height = image.Height;
    if (std::max(width, height) > maxSide) {
        // The longer side becomes maxSide; the other keeps the aspect, rounded.
        const bool wide = width >= height;
        const unsigned shorter = static_cast<unsigned>(
            (std::uint64_t{wide ? shape->Height : shape->Width} * maxSide + longer / 2) / longer);
        width = wide ? maxSide : std::max(1u, shorter);
        height = wide ? std::max(1u, shorter) : maxSide;
    }
    std::vector<std::uint8_t> jpeg;
    if (!EncodeJpeg(ScaleDown(image, width, height), jpeg, problem)) {
        warning = problem;
        return std::nullopt;
    }
    fitted.Data = TCoverBytes(std::move(jpeg));
    Fitted().Keep(key, cover.Data, fitted.Data);
    return fitted;
}

}  // namespace vac
