/*
 * Checks output name patterns such as "{artist}/[{track:02} ]{title}" and expands them into
 * relative paths. Walk is the one parser: it reports text, fields and brackets in order to
 * callbacks, and the problem check, the field queries and the expansion each hang their own work
 * on it. Expansion drops Walk's fault message and keeps what came before the fault, so a pattern
 * should pass OutputPatternProblem first. Each finished path part then goes through SafeNamePart,
 * which makes it a name that Windows file systems accept too. The last functions turn the modes
 * for existing outputs into their setting keys and back.
 */
#include "support/OutputPattern.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

namespace vac {

namespace {

enum class Field { Artist, Album, Title, Track, Year, Genre, Name, Folder, AlbumArtist, Disc, DiscTotal, TrackTotal, Composer };

struct FieldName {
    const char* name;
    Field field;
    const char* empty;  // what an empty value gives
};

constexpr std::array<FieldName, 13> kFields{{
    {"artist", Field::Artist, "Unknown Artist"},
    {"albumartist", Field::AlbumArtist, "Unknown Artist"},
    {"disc", Field::Disc, ""},
    {"disctotal", Field::DiscTotal, ""},
    {"tracktotal", Field::TrackTotal, ""},
    {"composer", Field::Composer, "Unknown Composer"},
    {"album", Field::Album, "Unknown Album"},
    {"title", Field::Title, "Unknown Title"},
    {"track", Field::Track, ""},
    {"year", Field::Year, "Unknown Year"},
    {"genre", Field::Genre, "Unknown Genre"},
    {"name", Field::Name, "Unknown Name"},
    {"folder", Field::Folder, ""},
}};

// `field` points into the constant kFields table, so tokens can be copied and kept after the walk.
struct Token {
    const FieldName* field = nullptr;
    int width = 0;  // {track:02}: 2
};

// One "{...}" without its braces; nothing when it is no field of ours.
std::optional<Token> ParseField(const std::string& inside, std::string& problem) {
    const std::size_t colon = inside.find(':');
    // Without a colon the count is npos, which takes the whole text as the name.
    const std::string name = inside.substr(0, colon);
    Token t;
    for (const FieldName& f : kFields)
        if (name == f.name) t.field = &f;
    if (!t.field) {
        problem = "{" + inside + "} is no field; the fields are {artist}, {albumartist}, {album}, {title}, {track}, "
                  "{track:02}, {tracktotal}, {disc}, {disc:02}, {disctotal}, {year}, {genre}, {composer}, {name} and {folder}";
        return std::nullopt;
    }
    if (colon == std::string::npos) return t;
    const std::string width = inside.substr(colon + 1);
    // A width is a "0" and one digit from 1 to 9, so "02" passes while "2", "00" and "10" are
    // refused.
    if ((t.field->field != Field::Track && t.field->field != Field::Disc) || width.size() != 2 || width[0] != '0' ||
        width[1] < '1' || width[1] > '9') {
        problem = "{" + inside + "}: only the track and disc numbers take a width, as {track:02} or {disc:02}";
        return std::nullopt;
    }
    t.width = width[1] - '0';
    return t;
}

// Calls `text` for each run of plain text, `field` for each field and
// `bracket` at each "[" (true) and "]" (false), in order; false (with
// `problem`) at the first fault.
template <typename Text, typename FieldFn, typename BracketFn>
bool Walk(const std::string& pattern, std::string& problem, Text text, FieldFn field, BracketFn bracket) {
    // Callbacks run as the pattern is read, so some may already have been called when a later
    // fault makes this return false. A caller must not take what it gathered as complete without
    // looking at the result.
    std::size_t i = 0;
    std::size_t openedAt = std::string::npos;  // the "[" of the part we are in
    while (i < pattern.size()) {
        const std::size_t open = pattern.find_first_of("{}[]", i);
        const std::string plain = pattern.substr(i, open == std::string::npos ? std::string::npos : open - i);
        // Tested before the text is handed on, so bracketed text that reaches a caller piece by
        // piece never holds a "/".
        if (openedAt != std::string::npos && plain.find('/') != std::string::npos) {
            problem = "a \"/\" inside [ ]: a part in brackets stays within one name (a folder of its own is a "
                      "part \"/[...]/\")";
            return false;
        }
        if (open == std::string::npos) {
            text(plain);
            i = pattern.size();
            break;
        }
        if (pattern[open] == '}') {
            problem = "a \"}\" without its \"{\"";
            return false;
        }
        text(plain);
        if (pattern[open] == '[' && openedAt == std::string::npos) {
            // Brackets around no field are text, as patterns had them before
            // brackets meant anything ("{album} [FLAC]").
            const std::size_t end = pattern.find(']', open);
            // Taken as plain text when the "]" comes before any brace or further "[". The second
            // search gives npos when it finds none, and npos is greater than `end`, so "[FLAC]" at
            // the very end of a pattern passes too.
            if (end != std::string::npos && pattern.find_first_of("{}[", open + 1) > end) {
                text(pattern.substr(open, end + 1 - open));
                i = end + 1;
                continue;
            }
        }
        if (pattern[open] == '[') {
            if (openedAt != std::string::npos) {
                problem = "a \"[\" inside another: brackets do not nest";
                return false;
            }
            openedAt = open;
            bracket(true);
            i = open + 1;
            continue;
        }
        if (pattern[open] == ']') {
            if (openedAt == std::string::npos) {
                problem = "a \"]\" without its \"[\"";
                return false;
            }
            openedAt = std::string::npos;
            bracket(false);
            i = open + 1;
            continue;
        }
        const std::size_t close = pattern.find('}', open);
        // Another opening or a "]" before the closing brace means that this field was never
        // closed: in "{artist {title}" the second "{" comes first. When none is found, npos is not
        // below `close` and the field is read.
        if (close == std::string::npos || pattern.find_first_of("{[]", open + 1) < close) {
            problem = "a \"{\" without its \"}\"";
            return false;
        }
        const auto token = ParseField(pattern.substr(open + 1, close - open - 1), problem);
        if (!token) return false;
        field(*token);
        i = close + 1;
    }
    if (openedAt != std::string::npos) {
        problem = "a \"[\" without its \"]\"";
        return false;
    }
    return true;
}

std::string Value(const Token& t, const TNameFields& v) {
    switch (t.field->field) {
        case Field::Artist: return v.artist;
        case Field::Album: return v.album;
        case Field::Title: return v.title;
        case Field::Year: return v.year;
        case Field::Genre: return v.genre;
        case Field::Name: return v.name;
        case Field::Folder: return v.folder;
        case Field::AlbumArtist: return v.albumartist;
        case Field::Composer: return v.composer;
        case Field::DiscTotal: return v.disctotal != 0 ? std::to_string(v.disctotal) : std::string();
        case Field::TrackTotal: return v.tracktotal != 0 ? std::to_string(v.tracktotal) : std::string();
        case Field::Track:
        case Field::Disc: {
            const std::uint16_t number = t.field->field == Field::Track ? v.track : v.disc;
            if (number == 0) return {};  // no number is no "0"
            std::string n = std::to_string(number);
            // Pads but never cuts: with width 2, 7 gives "07" and 123 stays "123".
            if (n.size() < static_cast<std::size_t>(t.width)) n.insert(0, static_cast<std::size_t>(t.width) - n.size(), '0');
            return n;
        }
    }
    return {};
}

// Windows keeps these device names for itself in any letter case and with any extension, so only
// the part before the first dot is compared, without its trailing spaces: "nul .txt" counts as
// NUL.
bool Reserved(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
    // COM1 to COM9, and the superscript digits, which Windows takes as the same ports.
    const std::string digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
           digit == "\xc2\xb3";
}

// Windows drops dots and spaces at the end of a name, so two different names could otherwise end
// up as one.
void TrimEnd(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

}  // namespace

// The order matters: the end is trimmed before the device name test, and once more after the cut,
// which may leave a dot or space last. A part of nothing but dots, such as "..", is trimmed to
// nothing and becomes "_", so no value can climb out of a folder.
std::string SafeNamePart(const std::string& part, std::size_t maxBytes) {
    std::string out;
    out.reserve(part.size());
    for (const char c : part) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole.
        out += b < 0x20 || b == 0x7F || std::string_view("<>:\"\\|?*/").find(c) != std::string_view::npos ? '_' : c;
    }
    TrimEnd(out);
    // The mark goes before the first dot, or at the end when there is none: "con.mp3" becomes
    // "con_.mp3", whose base is no device name any more.
    if (Reserved(out)) out.insert(std::min(out.find('.'), out.size()), "_");
    out = CutAtCharacter(out, std::max<std::size_t>(maxBytes, 1));
    TrimEnd(out);
    if (out.empty()) out = "_";
    return out;
}

std::string OutputPatternProblem(const std::string& pattern) {
    std::string problem;
    bool named = false;  // by what stays whatever is empty: the text and fields outside brackets
    bool inBracket = false;
    if (!Walk(
            pattern, problem,
            [&](const std::string& text) {
                // Slashes, dots and spaces alone do not make a name, so they do not count.
                named = named || (!inBracket && text.find_first_not_of("/ .") != std::string::npos);
            },
            [&](const Token& t) { named = named || (!inBracket && t.field->field != Field::Folder); },
            [&](bool open) { inBracket = open; }))
        return problem;
    if (!named) return "the pattern gives no name: use {name} or the tag fields outside [ ]";
    // back() is allowed here: an empty pattern has set nothing in `named` and was turned away
    // above.
    if (pattern.back() == '/') return "the pattern ends in \"/\": its last part is the file's name";
    // Each part of the pattern's own text as written, with every field as one
    // mark and each bracket as another.
    std::string parts;
    // The first walk succeeded, so each bracket was closed and `inBracket` is false again. Text in
    // brackets is dropped and a field there becomes \x02, so "{name}[ {year}]" turns into
    // "\x01\x02".
    Walk(
        pattern, problem, [&](const std::string& text) { parts += inBracket ? std::string() : text; },
        [&](const Token&) { parts += inBracket ? '\x02' : '\x01'; }, [&](bool open) { inBracket = open; });
    for (std::size_t start = 0; start <= parts.size();) {
        const std::size_t end = std::min(parts.find('/', start), parts.size());
        const std::string part = parts.substr(start, end - start);
        if (!part.empty() && part.find_first_not_of(". ") == std::string::npos) {
            // True for exactly two dots with nothing but spaces around them. "..." starts at the
            // same place but ends one later, so it gets the other message.
            if (part.find_first_not_of(' ') == part.find("..") && part.find_last_not_of(' ') == part.find("..") + 1)
                return "\"" + part + "\" in the pattern would climb out of the output folder: the outputs stay below it";
            return "\"" + part + "\" in the pattern names no folder: a name needs more than dots and spaces";
        }
        // The file's name must stay when its brackets go.
        if (end == parts.size() && part.find_first_not_of("\x02. ") == std::string::npos)
            return "the file's name is only a part in [ ], which may be left out: put a field or text outside it";
        start = end + 1;
    }
    return {};
}

namespace {

// For a faulty pattern this answers from the fields before the fault.
bool Uses(const std::string& pattern, bool (*which)(Field)) {
    std::string problem;
    bool uses = false;
    Walk(
        pattern, problem, [](const std::string&) {}, [&](const Token& t) { uses = uses || which(t.field->field); },
        [](bool) {});
    return uses;
}

}  // namespace

bool PatternUsesTags(const std::string& pattern) {
    return Uses(pattern, [](Field f) { return f != Field::Name && f != Field::Folder; });
}

// {disctotal} alone does not count.
bool PatternUsesDisc(const std::string& pattern) {
    return Uses(pattern, [](Field f) { return f == Field::Disc; });
}

std::string ExpandOutputPattern(const std::string& pattern, const TNameFields& fields, std::size_t extensionBytes) {
    // Parts are split at the pattern's own "/" only; a value's "/" stays in its part
    // and becomes "_", except {folder}'s, which are the source's own folders.
    std::vector<std::string> parts(1);
    std::vector<bool> onlyFolder(1, true);  // a part that is nothing but an empty {folder} goes
    std::string problem;
    // Both vectors grow together, so that onlyFolder[i] always speaks of parts[i].
    const auto addText = [&](const std::string& text) {
        for (const char c : text) {
            if (c == '/') {
                parts.emplace_back();
                onlyFolder.push_back(true);
            } else {
                parts.back() += c;
                onlyFolder.back() = false;
            }
        }
    };
    const auto addField = [&](const Token& t) {
        std::string value = Value(t, fields);
        if (t.field->field == Field::Folder) {
            // Each of the source's folders as a folder of the output.
            std::size_t start = 0;
            // The first folder joins the part already begun and later ones open new parts: "Out
            // {folder}" with "a/b" gives "Out a" and "b". Empty pieces from a leading or doubled
            // slash are passed over.
            bool first = true;
            while (start <= value.size() && !value.empty()) {
                const std::size_t slash = std::min(value.find('/', start), value.size());
                const std::string piece = value.substr(start, slash - start);
                if (!piece.empty()) {
                    if (!first) {
                        parts.emplace_back();
                        onlyFolder.push_back(false);
                    }
                    parts.back() += piece;
                    onlyFolder.back() = false;
                    first = false;
                }
                start = slash + 1;
            }
            return;
        }
        if (value.find_first_not_of(' ') == std::string::npos && t.field->empty[0] != '\0') value = t.field->empty;
        for (char& c : value)
            if (c == '/') c = '_';
        parts.back() += value;
        onlyFolder.back() = false;
    };
    // A part in brackets is held back until its end shows whether a field in it was empty.
    bool inBracket = false, emptyInside = false;
    // Each entry is either text with no token or a token with empty text; the walk's order is kept
    // for the replay.
    std::vector<std::pair<std::string, std::optional<Token>>> held;
    Walk(
        pattern, problem,
        [&](const std::string& text) {
            if (inBracket) held.emplace_back(text, std::nullopt);
            else addText(text);
        },
        [&](const Token& t) {
            if (!inBracket) return addField(t);
            // One empty field is enough to drop the whole bracket. Without a year, "{album}[
            // ({year})]" gives the album alone, not "Unknown Year" in parentheses.
            emptyInside = emptyInside || Value(t, fields).find_first_not_of(' ') == std::string::npos;
            held.emplace_back(std::string(), t);
        },
        [&](bool open) {
            inBracket = open;
            if (open) {
                emptyInside = false;
                held.clear();
                return;
            }
            if (emptyInside) return;
            for (const auto& [text, token] : held) {
                if (token) addField(*token);
                else addText(text);
            }
        });
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // Dropping empty parts also removes a leading or doubled "/", so the result stays
        // relative. The last part is kept even when empty, because it is the file's name, and
        // SafeNamePart then makes it "_".
        if (!last && (onlyFolder[i] || parts[i].empty())) continue;
        // Leaves room for the extension within 255 bytes: ".mp3" leaves 251. The cap of 200 keeps
        // at least 55 bytes for the name however long the extension is.
        const std::size_t room = last ? 255 - std::min<std::size_t>(extensionBytes, 200) : 255;
        if (!out.empty()) out += '/';
        out += SafeNamePart(parts[i], room);
    }
    return out;
}

std::optional<TExistingOutput> ParseExistingOutput(const std::string& key) {
    // Comparing with ExistingOutputKey keeps the spelling of the keys in one place. A mode missing
    // from this list could be written as a key but not read back.
    for (const TExistingOutput m :
         {TExistingOutput::Rename, TExistingOutput::Skip, TExistingOutput::Replace, TExistingOutput::Newer,
          TExistingOutput::Sync})
        if (key == ExistingOutputKey(m)) return m;
    return std::nullopt;
}

const char* ExistingOutputKey(TExistingOutput mode) {
    switch (mode) {
        case TExistingOutput::Skip: return "skip";
        case TExistingOutput::Replace: return "replace";
        case TExistingOutput::Newer: return "newer";
        case TExistingOutput::Sync: return "sync";
        // Leaves the switch, so a value outside the named modes also ends as "rename".
        case TExistingOutput::Rename: break;
    }
    return "rename";
}

}  // namespace vac
