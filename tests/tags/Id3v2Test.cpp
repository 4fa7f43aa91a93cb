#include "tags/Id3v2.h"

#include <gtest/gtest.h>

#include <string>

namespace vac {
namespace {

std::string SyncSafe(std::size_t n) {
    return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
            static_cast<char>(n & 0x7F)};
}

std::string BigEndian(std::size_t n, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

// A frame of version 2.3 (plain size) or 2.4 (sync-safe size); 2.2 frames have a 3-byte id and size.
std::string Frame(int version, const std::string& id, const std::string& body, const std::string& flags = {"\0\0", 2}) {
    if (version == 2) return id + BigEndian(body.size(), 3) + body;
    return id + (version == 4 ? SyncSafe(body.size()) : BigEndian(body.size(), 4)) + flags + body;
}

std::string Tag(int version, const std::string& frames, char flags = 0, std::size_t padding = 0) {
    return "ID3" + std::string{static_cast<char>(version), 0, flags} + SyncSafe(frames.size() + padding) + frames +
           std::string(padding, '\0');
}

std::string Utf16Le(const std::u16string& s) {
    std::string out = "\xFF\xFE";
    for (char16_t c : s) out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
}

// A text frame's body: the encoding byte (0 Latin-1, 3 UTF-8), then the text.
std::string Latin1(const std::string& text) { return std::string(1, '\0') + text; }
std::string Utf8(const std::string& text) { return "\x03" + text; }

TId3v2Tag Parse(const std::string& bytes) {
    const auto tag = ParseId3v2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_TRUE(tag);
    return tag.value_or(TId3v2Tag{});
}

TEST(Id3v2Test, ReadsTheTextOfEveryVersionAndEncoding) {
    const std::string bjork = "Bj\xC3\xB6rk";
    // Version 2.4: UTF-8, several strings in one frame, the year as a date.
    TId3v2Tag t = Parse(Tag(4, Frame(4, "TIT2", "\x03" "J\xC3\xB3" "ga") + Frame(4, "TPE1", "\x03" + bjork) +
                                   Frame(4, "TALB", std::string("\x03" "One\0Two", 8)) + Frame(4, "TDRC", "\x03" "1997-09-22") +
                                   Frame(4, "TCON", "\x03" "Electronic") + Frame(4, "TRCK", Latin1("3/12")),
                               0, 64));
    EXPECT_EQ(t.Version, 4);
    EXPECT_EQ(t.Title, "J\xC3\xB3" "ga");
    EXPECT_EQ(t.Artist, bjork);
    EXPECT_EQ(t.Album, "One / Two");
    EXPECT_EQ(t.Year, "1997-09-22");
    EXPECT_EQ(t.Genre, "Electronic");
    EXPECT_EQ(t.Track, "3/12");

    // Version 2.3: Latin-1 and UTF-16 with a byte order mark, a genre by number.
    t = Parse(Tag(3, Frame(3, "TPE1", Latin1("Bj\xF6rk")) + Frame(3, "TIT2", "\x01" + Utf16Le(u"\u6771\u4EAC")) +
                         Frame(3, "TYER", Latin1("1997")) + Frame(3, "TCON", Latin1("(52)"))));
    EXPECT_EQ(t.Artist, bjork);
    EXPECT_EQ(t.Title, "\xE6\x9D\xB1\xE4\xBA\xAC");  // 東京
    EXPECT_EQ(t.Year, "1997");
    EXPECT_EQ(t.Genre, "Electronic");

    // Version 2.2: three-letter frames; UTF-16 big-endian without a mark.
    t = Parse(Tag(2, Frame(2, "TT2", std::string("\x01\x00H\x00i", 5)) + Frame(2, "TCO", Latin1("17")) +
                         Frame(2, "COM", std::string("\x00" "eng\0Old", 8))));
    EXPECT_EQ(t.Version, 2);
    EXPECT_EQ(t.Title, "Hi");
    EXPECT_EQ(t.Genre, "Rock");
    EXPECT_EQ(t.Comment, "Old");
}

TEST(Id3v2Test, TheCommentWithoutADescriptionIsTheUsers) {
    const TId3v2Tag t = Parse(Tag(3, Frame(3, "COMM", std::string("\x00" "engiTunNORM\0 0000", 18)) +
                                         Frame(3, "COMM", std::string("\x00" "eng\0Live at home", 17))));
    EXPECT_EQ(t.Comment, "Live at home");
    EXPECT_EQ(Parse(Tag(3, Frame(3, "COMM", std::string("\x00" "engNote\0Only one", 17)))).Comment, "Only one");
}

TEST(Id3v2Test, UnsynchronisedExtendedAndOddlySizedTags) {
    // 2.3 with the whole tag unsynchronised (0xFF 0x00 stands for 0xFF) and an extended header.
    const std::string ext = BigEndian(6, 4) + std::string(6, '\0');
    const std::string frame = Frame(3, "TIT2", Latin1("a\xFF" "b"));
    std::string unsynced;
    for (char c : ext + frame) {
        unsynced += c;
        if (c == '\xFF') unsynced += '\0';
    }
    EXPECT_EQ(Parse(Tag(3, unsynced, '\xC0')).Title, "a\xC3\xBF" "b");

    // 2.4: compressed and encrypted frames are passed over, a data length indicator skipped.
    const TId3v2Tag t = Parse(Tag(4, Frame(4, "TIT2", "xxxx", {"\0\x08", 2}) + Frame(4, "TPE1", "yyyy", {"\0\x04", 2}) +
                                         Frame(4, "TALB", SyncSafe(4) + "\x03" "Alb", {"\0\x01", 2}) +
                                         // a plain (not sync-safe) size of 300, as some writers put it
                                         "TCON" + BigEndian(300, 4) + std::string("\0\0", 2) + Utf8(std::string(299, 'g'))));
    EXPECT_EQ(t.Title, "");
    EXPECT_EQ(t.Artist, "");
    EXPECT_EQ(t.Album, "Alb");
    EXPECT_EQ(t.Genre, std::string(299, 'g'));
}

TEST(Id3v2Test, DamagedTagsAreReadAsFarAsTheyGo) {
    const std::string good = Tag(3, Frame(3, "TIT2", Latin1("Title")) + Frame(3, "TPE1", Latin1("Artist")));
    // Cut inside the second frame: the first still counts.
    const TId3v2Tag cut = Parse(good.substr(0, good.size() - 3));
    EXPECT_EQ(cut.Title, "Title");
    EXPECT_EQ(cut.Artist, "");
    // A frame claiming more than the tag holds ends the reading.
    EXPECT_EQ(Parse(Tag(3, "TIT2" + BigEndian(1000, 4) + std::string("\0\0\0x", 4))).Title, "");
    // Text that is not what its encoding says: bad UTF-8 is replaced, a lone surrogate too.
    EXPECT_EQ(Parse(Tag(4, Frame(4, "TIT2", "\x03" "a\xC3"))).Title, "a\xEF\xBF\xBD");
    EXPECT_EQ(Parse(Tag(3, Frame(3, "TIT2", "\x01" + Utf16Le(u"\xD800" "x")))).Title, "\xEF\xBF\xBDx");
    EXPECT_EQ(Parse(Tag(3, Frame(3, "TIT2", "\x07" "x"))).Title, "");  // no such encoding

    for (const std::string& bytes : {std::string("ID3"), std::string("ID3\x05\0\0\0\0\0\0", 10),
                                     std::string("ID3\x03\0\0\0\0\x80\0", 10), std::string("TAG1234567")})
        EXPECT_FALSE(ParseId3v2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    const std::string footer = std::string("ID3\x04\0\x10", 6) + SyncSafe(20);
    EXPECT_EQ(Id3v2TagSize(reinterpret_cast<const unsigned char*>(footer.data())), 40u);
}

}  // namespace
}  // namespace vac
