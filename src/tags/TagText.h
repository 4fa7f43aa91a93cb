#pragma once
// The text encodings of tags: ID3v1 text is Latin-1 for every reader that
// follows it, ID3v2 text Latin-1, UTF-16 or UTF-8; the program's own text
// is UTF-8. These turn one into the other.
#include <cstddef>
#include <string>

namespace vac {

// The Latin-1 bytes of UTF-8 text, at most `maxBytes` of them. A character
// outside Latin-1 becomes its plain-letter form where it has one ("ő" → "o",
// "Ł" → "L", "œ" → "oe", "–" → "-", a full-width "Ａ" → "A"), else "?"; a
// letter followed by a combining accent becomes the accented Latin-1 letter
// when there is one. The cut falls between characters: a character whose
// form does not fit whole is left out with the rest. Bytes that are not
// UTF-8 are taken as Latin-1 already.
std::string ToLatin1(const std::string& utf8, std::size_t maxBytes = std::string::npos);

// The longest start of `utf8`, in whole characters, whose Latin-1 form fits
// `maxBytes`: the text a field of that width keeps.
std::string FitLatin1(const std::string& utf8, std::size_t maxBytes);

// Latin-1 bytes as UTF-8. The bytes 0x80..0x9F, controls in Latin-1 and
// never text, are read as Windows-1252 (its quotes, dashes, "€"), as
// writers on Windows put them there.
std::string Latin1ToUtf8(const std::string& latin1);

// ID3v1 bytes for display: Latin-1, except text that is valid UTF-8 with at
// least one multi-byte character, which is what earlier versions of this
// program and some other writers put there (no Latin-1 name looks like it).
std::string Id3v1TextToUtf8(const std::string& bytes);

// UTF-16 (little- or big-endian) as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const unsigned char* data, std::size_t bytes, bool bigEndian);

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace vac
