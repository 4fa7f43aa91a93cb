/*
 * Recognises JPEG and PNG images by their leading bytes, reads their dimensions from the header
 * and packs them for tags. ReadCoverFile loads a regular file and passes its bytes to
 * MakeCoverArt, which checks size, signature and header in that order. FlacPictureBody serialises
 * an accepted cover, and CoverPictureComment encodes that body as base64. The loading functions
 * report failure as an empty optional with the reason in `problem`.
 */
#include "tags/CoverArt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>


namespace vac {
namespace {

// Reads a big-endian number: bytes 01 02 give 258. The caller must have checked that the bytes
// exist, and more than four would push the first ones out of the result.
std::uint32_t Big(const std::uint8_t* p, unsigned bytes) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

bool IsPng(const std::vector<std::uint8_t>& d) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && std::memcmp(d.data(), sig, 8) == 0;
}

bool IsJpeg(const std::vector<std::uint8_t>& d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

std::optional<TCoverShape> PngShape(const std::vector<std::uint8_t>& d) {
    // The first chunk is IHDR, always 13 bytes.
    if (d.size() < 8 + 8 + 13 || Big(&d[8], 4) != 13 || std::memcmp(&d[12], "IHDR", 4) != 0) return std::nullopt;
    // After the 8-byte signature come the chunk's length and type, 4 bytes each, so the IHDR
    // fields start at offset 16. The size check above covers the reads up to offset 25.
    TCoverShape s;
    s.Width = Big(&d[16], 4);
    s.Height = Big(&d[20], 4);
    const std::uint32_t bits = d[24];
    const std::uint8_t colour = d[25];
    // Samples per pixel for the PNG colour type. A palette image (3) counts its index as one
    // sample; 8-bit RGBA (6) gives 8 * 4 = 32 bits. An unknown type gives 0 and is refused below.
    const std::uint32_t channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
    if (s.Width == 0 || s.Height == 0 || channels == 0 || bits == 0) return std::nullopt;
    s.Depth = bits * channels;
    return s;
}

std::optional<TCoverShape> JpegShape(const std::vector<std::uint8_t>& d) {
    // Skips the two-byte start-of-image marker that IsJpeg has already matched.
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker, hence the minimum of 2 and the
        // extra 2 when stepping on: a segment at 2 with length 16 is followed by one at 20.
        const std::size_t length = Big(&d[at + 2], 2);
        if (length < 2 || at + 2 + length > d.size()) return std::nullopt;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning), which share the range but hold no dimensions.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8) return std::nullopt;
            const std::uint8_t* f = &d[at + 4];
            // The frame holds precision, height, width and component count, in that order, so
            // height comes before width. Precision 8 with 3 components gives a depth of 24. A
            // height of 0 passes, since JPEG lets the line count follow later.
            TCoverShape s{Big(f + 3, 2), Big(f + 1, 2), std::uint32_t{f[0]} * f[5]};
            if (s.Width == 0 || s.Depth == 0) return std::nullopt;
            return s;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan or end before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::optional<TCoverShape> CoverShapeOf(const TCoverArt& cover) {
    if (IsPng(cover.Data)) return PngShape(cover.Data);
    if (IsJpeg(cover.Data)) return JpegShape(cover.Data);
    return std::nullopt;
}

std::optional<TCoverArt> MakeCoverArt(std::vector<std::uint8_t> data, const std::string& what, std::string& problem) {
    if (data.size() > kMaxCoverBytes) {
        problem = what + " is larger than 16 MiB";
        return std::nullopt;
    }
    TCoverArt cover;
    cover.Mime = IsPng(data) ? "image/png" : IsJpeg(data) ? "image/jpeg" : "";
    if (cover.Mime.empty()) {
        problem = what + " is not a JPEG or PNG image";
        return std::nullopt;
    }
    cover.Data = std::move(data);
    // A header that cannot be read is no picture a player could show either.
    if (!CoverShapeOf(cover)) {
        problem = what + " is a damaged " + (cover.Mime == "image/png" ? "PNG" : "JPEG") + " image";
        return std::nullopt;
    }
    return cover;
}

std::optional<TCoverArt> ReadCoverFile(const std::string& path, std::string& problem) {
    // Non-blocking: a FIFO named like an image must not stall anything.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problem = path + " cannot be read (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    // Closes the descriptor on every return below. unique_ptr needs a pointer to own, so the
    // number is kept in a small heap int that the deleter frees as well.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one that is read even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = path + " is not a file";
        return std::nullopt;
    }
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCoverBytes) {
        problem = path + " is larger than 16 MiB";
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // read may return less than asked, so it repeats until the buffer is full or the file ends.
    // Bytes appended after fstat are not read.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = path + " cannot be read (" + std::strerror(errno) + ")";
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);  // a file cut meanwhile is judged by what it holds
    return MakeCoverArt(std::move(data), path, problem);
}

std::string CoverFileBeside(const std::string& source) {
    static const char* const names[] = {"cover", "folder", "front", "album"};
    static const char* const exts[] = {".jpg", ".jpeg", ".png"};
    const std::size_t slash = source.rfind('/');
    // "song.flac" is looked up in ".", and "/song.flac" in "/", where cutting at the slash would
    // leave an empty name.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : source.substr(0, slash);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    constexpr int none = 1 << 30;
    int best = none;
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string lower = Lower(name);
        // The rank n * 3 + x puts the name before the extension: "cover.png" is 2 and beats
        // "folder.jpg" at 3. readdir gives no useful order, so the whole folder is scanned and a
        // lower rank replaces the earlier find. Names differing only in case tie, and the first
        // one read stays.
        for (int n = 0; n < 4; ++n)
            for (int x = 0; x < 3; ++x)
                if (n * 3 + x < best && lower == std::string(names[n]) + exts[x]) {
                    const std::string path = (folder == "/" ? "" : folder) + "/" + name;
                    struct stat st {};
                    // stat follows symbolic links, so a link to an image counts. A directory named
                    // "cover.jpg" fails here and leaves best untouched, so a lower-ranked file can
                    // still win.
                    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                        best = n * 3 + x;
                        found = path;
                    }
                }
    }
    ::closedir(dir);
    return found;
}

std::vector<std::uint8_t> FlacPictureBody(const TCoverArt& cover) {
    // A cover whose header cannot be read is still written, with zeros for its shape.
    const TCoverShape shape = CoverShapeOf(cover).value_or(TCoverShape{});
    std::vector<std::uint8_t> out;
    // The 32 is the eight 4-byte numbers written below.
    out.reserve(32 + cover.Mime.size() + cover.Data.size());
    const auto put = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put(3);  // front cover
    put(static_cast<std::uint32_t>(cover.Mime.size()));
    out.insert(out.end(), cover.Mime.begin(), cover.Mime.end());
    put(0);  // no description
    put(shape.Width);
    put(shape.Height);
    put(shape.Depth);
    put(0);  // colours: only indexed images count them, and 0 says "not given"
    put(static_cast<std::uint32_t>(cover.Data.size()));
    out.insert(out.end(), cover.Data.begin(), cover.Data.end());
    return out;
}

std::string CoverPictureComment(const TCoverArt& cover) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::vector<std::uint8_t> body = FlacPictureBody(cover);
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give 6 / 3 * 4 = 8.
    out.reserve((body.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= body.size(); i += 3) {
        const std::uint32_t v = Big(&body[i], 3);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(digits[(v >> shift) & 63]);
    }
    if (const std::size_t rest = body.size() - i; rest > 0) {
        // The last one or two bytes are padded with zero bits and "=" fills the group to four
        // characters. A single byte 4D becomes "TQ==".
        const std::uint32_t v = std::uint32_t{body[i]} << 16 | (rest == 2 ? std::uint32_t{body[i + 1]} << 8 : 0);
        out.push_back(digits[(v >> 18) & 63]);
        out.push_back(digits[(v >> 12) & 63]);
        out.push_back(rest == 2 ? digits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string CoverLeftOut(const std::string& problem) { return "cover art left out: " + problem; }

}  // namespace vac
