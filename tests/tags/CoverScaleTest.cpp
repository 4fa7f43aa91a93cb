// Covers fitted for small players: scaled, written again as baseline JPEG,
// refused before decoding when their header claims too much, and damaged
// ones left out. The images are made and read back with libpng and libjpeg
// directly, not through the code under test.
#include "tags/CoverScale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <csetjmp>

#include <jpeglib.h>
#include <png.h>

#include "common/TestUtil.h"

namespace vac {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with something in it: red across, green down, blue fixed.
Bytes Pixels(unsigned w, unsigned h, unsigned channels, std::uint8_t alpha = 255) {
    Bytes p(std::size_t{w} * h * channels);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(std::size_t{y} * w + x) * channels];
            // Each ramp starts at 0 and ends just short of 255: with a width of 64 the last column
            // gives 63 * 255 / 64 = 251. Tests can thus tell an image's edges apart by colour
            // alone.
            px[0] = static_cast<std::uint8_t>(x * 255 / w);
            px[1] = static_cast<std::uint8_t>(y * 255 / h);
            px[2] = 128;
            if (channels == 4) px[3] = alpha;
        }
    return p;
}

// Asks libpng twice: once without a buffer to learn the size, once to write. The alpha value
// applies to every pixel and only matters when an alpha channel is asked for.
Bytes PngOf(unsigned w, unsigned h, bool alpha = false, std::uint8_t alphaValue = 255) {
    png_image image{};
    // libpng's simplified API rejects an image whose version field is not set.
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const Bytes pixels = Pixels(w, h, alpha ? 4 : 3, alphaValue);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only stores the needed size. The stride of 0 means rows packed
    // without gaps, which is how Pixels lays them out.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// Encodes with libjpeg's defaults, which subsample the colour. The standard error manager ends the
// process on a fatal error, so a mistake here stops the whole test run rather than failing one
// test.
Bytes JpegOf(unsigned w, unsigned h, bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself and enlarge it as
    // needed. It belongs to the caller, hence the free below. Pointer and size are final only
    // after jpeg_finish_compress, so the copy is taken after that.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set first; the progressive
    // script in turn builds on the defaults.
    jpeg_set_defaults(&c);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    Bytes pixels = Pixels(w, h, 3);
    while (c.next_scanline < h) {
        JSAMPROW row = pixels.data() + std::size_t{c.next_scanline} * w * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

struct Decoded {
    unsigned width = 0, height = 0;
    // Starts as true so that a result that was never filled in cannot pass for a baseline image.
    bool progressive = true;
    int hSampling = 0, vSampling = 0;  // of the first component
    Bytes rgb;
};

// What a plain libjpeg decoder makes of it.
Decoded DecodeJpeg(const TCoverBytes& bytes) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    Decoded out;
    // These come from the header, and comp_info belongs to the decompressor, so they are copied
    // out before it is destroyed.
    out.progressive = d.progressive_mode;
    out.hSampling = d.comp_info[0].h_samp_factor;
    out.vSampling = d.comp_info[0].v_samp_factor;
    // Reading the header picks a default output colour space, so the choice must come after it and
    // before decompression starts. The output size is valid only from then on.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out.width = d.output_width;
    out.height = d.output_height;
    out.rgb.resize(std::size_t{out.width} * out.height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.rgb.data() + std::size_t{d.output_scanline} * out.width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Also used for damaged images: MakeCoverArt has to accept those too, so that the refusal under
// test comes from FitCover. On failure the test is marked failed but goes on with an empty cover.
TCoverArt Cover(Bytes data) {
    std::string problem;
    auto cover = MakeCoverArt(std::move(data), "x", problem);
    EXPECT_TRUE(cover) << problem;
    return cover.value_or(TCoverArt{});
}

// The longer side becomes the limit and the other follows: 1001 x 333 at 100 gives 333 * 100 /
// 1001 = 33.3, so 33. The last two cases already fit; they are encoded anew but not enlarged.
TEST(CoverScaleTest, LargerCoversBecomeBaselineJpegsOfTheSizeKeepingTheirShape) {
    const struct {
        const char* name;
        Bytes image;
        unsigned maxSide, width, height;
    } cases[] = {
        {"4000 x 4000 PNG", PngOf(4000, 4000), 500, 500, 500},
        {"wide progressive JPEG", JpegOf(1200, 600, true), 500, 500, 250},
        {"tall baseline JPEG", JpegOf(300, 900, false), 300, 100, 300},
        {"odd sides", PngOf(1001, 333), 100, 100, 33},
        {"progressive JPEG within the size", JpegOf(200, 150, true), 500, 200, 150},
        {"PNG within the size", PngOf(64, 64), 500, 64, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCoverArt source = Cover(c.image);
        source.Description = "front";
        std::string warning;
        const auto fitted = FitCover(source, c.maxSide, warning);
        ASSERT_TRUE(fitted) << warning;
        EXPECT_EQ(warning, "");
        EXPECT_EQ(fitted->Mime, "image/jpeg");
        EXPECT_EQ(fitted->Description, "front");
        EXPECT_TRUE(IsBaselineJpeg(*fitted));
        const Decoded d = DecodeJpeg(fitted->Data);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_FALSE(d.progressive);
        EXPECT_EQ(d.hSampling, 2);  // 4:2:0
        EXPECT_EQ(d.vSampling, 2);
        // The picture survived: red grows to the right, green downwards.
        const auto at = [&d](unsigned x, unsigned y, int c) { return int{d.rgb[(std::size_t{y} * d.width + x) * 3 + c]}; };
        // Sampled one pixel in from the edges, with slack for scaling and JPEG loss. At 64 wide,
        // the source red is 3 at x = 1 and 247 at x = 62, well clear of 40 and 215.
        EXPECT_LT(at(1, d.height / 2, 0), 40);
        EXPECT_GT(at(d.width - 2, d.height / 2, 0), 215);
        EXPECT_LT(at(d.width / 2, 1, 1), 40);
        EXPECT_GT(at(d.width / 2, d.height - 2, 1), 215);
        EXPECT_NEAR(at(d.width / 2, d.height / 2, 2), 128, 12);
    }
}

// A limit of 0 means any size, so even a PNG passes through. The limit of 400 equals the JPEG's
// longer side and still counts as within. Comparing the shared buffers shows that nothing was
// encoded again, which equal bytes alone would not.
TEST(CoverScaleTest, ABaselineJpegWithinTheSizeAndAnySizeAsItIsKeepTheirBytes) {
    const TCoverArt jpeg = Cover(JpegOf(400, 300, false));
    const TCoverArt png = Cover(PngOf(800, 800));
    std::string warning;
    for (const auto& [cover, side] : {std::pair{jpeg, 400u}, std::pair{jpeg, 1000u}, std::pair{png, 0u}, std::pair{jpeg, 0u}}) {
        const auto fitted = FitCover(cover, side, warning);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->Data.Shared(), cover.Data.Shared()) << side;
        EXPECT_EQ(fitted->Mime, cover.Mime);
    }
    EXPECT_EQ(warning, "");
}

TEST(CoverScaleTest, TransparencyIsLaidOverWhite) {
    std::string warning;
    const auto fitted = FitCover(Cover(PngOf(100, 100, true, 0)), 50, warning);
    ASSERT_TRUE(fitted) << warning;
    const Decoded d = DecodeJpeg(fitted->Data);
    // Fully transparent pixels still carry colours, blue being 128, so ignoring alpha would fail
    // here; 250 rather than 255 allows for JPEG loss. ASSERT stops at the first bad byte instead
    // of reporting up to 7,500.
    for (std::uint8_t v : d.rgb) ASSERT_GE(v, 250);
}

// An album's tracks with the same picture, each its own copy of it (as read
// from each source), share one scaled result.
TEST(CoverScaleTest, ThePictureOfAnAlbumsTracksIsScaledOnce) {
    const Bytes png = PngOf(900, 900);
    const TCoverArt one = Cover(png), two = Cover(png);
    // Two separate buffers are the point of the test: a shared result must then come from equal
    // content, not from the same pointer. The third call shows that the size asked for counts as
    // well.
    ASSERT_NE(one.Data.Shared(), two.Data.Shared());
    std::string warning;
    const auto a = FitCover(one, 300, warning), b = FitCover(two, 300, warning), c = FitCover(one, 200, warning);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->Data.Shared(), b->Data.Shared());
    EXPECT_NE(a->Data.Shared(), c->Data.Shared());
    EXPECT_EQ(DecodeJpeg(c->Data).width, 200u);
}

// Big-endian 32 bits into `p`.
void Put32(std::uint8_t* p, std::uint32_t v) {
    // For example, 100000 is 0x000186A0 and is stored as 00 01 86 A0.
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

TEST(CoverScaleTest, AHeaderClaimingTooManyPixelsIsRefusedBeforeDecoding) {
    // Each claim breaks the limits differently: the first breaks both, and its product of
    // 10,000,000,000 does not fit in 32 bits. The second has only 480,016 pixels but one side too
    // long; the third has allowed sides but 100,010,000 pixels.
    const struct {
        std::uint32_t width, height;
    } claims[] = {{100000, 100000}, {30001, 16}, {10001, 10000}};
    for (const auto& claim : claims) {
        SCOPED_TRACE(std::to_string(claim.width) + " x " + std::to_string(claim.height));
        Bytes png = PngOf(16, 16);  // its IHDR then says more than its data holds
        // A PNG has an 8-byte signature, then the IHDR chunk's length and type at 4 bytes each, so
        // the width is at byte 16 and the height at 20.
        Put32(&png[16], claim.width);
        Put32(&png[20], claim.height);
        const TCoverArt cover = Cover(png);
        // No room for what the claim would cost: a decode would fail to allocate, or crash.
        const int status = test::InChildWithRoom(std::size_t{64} << 20, [&cover, &claim] {
            // The outcome travels back as the returned status, 0 only for a refusal with exactly
            // this text. The text matters most for 30001 x 16, whose pixels would take about 1.4
            // MB and fit in the room given.
            std::string warning;
            const auto fitted = FitCover(cover, 500, warning);
            const std::string expected = "its header claims " + std::to_string(claim.width) + " \u00d7 " +
                                         std::to_string(claim.height) +
                                         " pixels (more than 100 megapixels, or 30,000 a side)";
            return !fitted && warning == expected ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
    }
    // 10,000 x 10,000 is within the limit: refused only for its missing data, once decoded.
    Bytes png = PngOf(16, 16);
    // Exactly 100,000,000 pixels: the limit itself is still allowed.
    Put32(&png[16], 10000);
    Put32(&png[20], 10000);
    std::string warning;
    EXPECT_FALSE(FitCover(Cover(png), 500, warning));
    // rfind with position 0 tests only for a prefix; what follows the bracket is left open.
    EXPECT_EQ(warning.rfind("its PNG data is damaged (", 0), 0u) << warning;
}

TEST(CoverScaleTest, DamagedImagesAreLeftOutWithAWarning) {
    const Bytes jpeg = JpegOf(640, 480, false), progressive = JpegOf(640, 480, true), png = PngOf(640, 480);
    Bytes garbled = jpeg;
    // Within JPEG scan data a 0xFF byte introduces a marker unless a zero follows, so this run
    // breaks the coded stream while the header stays readable.
    for (std::size_t i = garbled.size() / 2; i < garbled.size() / 2 + 64; ++i) garbled[i] = 0xFF;
    Bytes badPng = png;
    badPng[badPng.size() / 2] ^= 0x55;  // the IDAT's check sum no longer holds
    // libjpeg itself only warns when data ends early and fills in the rest, and a cut progressive
    // file can still yield a coarse full picture. These cases require that to count as damage.
    const struct {
        const char* name;
        Bytes data;
        const char* start;
    } cases[] = {
        {"JPEG cut in half", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "its JPEG data is damaged ("},
        {"progressive JPEG cut", Bytes(progressive.begin(), progressive.begin() + progressive.size() / 3),
         "its JPEG data is damaged ("},
        {"JPEG with garbled data", garbled, "its JPEG data is damaged ("},
        {"PNG cut in half", Bytes(png.begin(), png.begin() + png.size() / 2), "its PNG data is damaged ("},
        {"PNG with a bad check sum", badPng, "its PNG data is damaged ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string warning;
        EXPECT_FALSE(FitCover(Cover(c.data), 320, warning));
        EXPECT_EQ(warning.rfind(c.start, 0), 0u) << warning;
    }
}

}  // namespace
}  // namespace vac
