#include "support/OutputPattern.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace vac {

namespace {

enum class Field { Artist, Album, Title, Track, Year, Genre, Name, Folder };

struct FieldName {
    const char* name;
    Field field;
    const char* empty;  // what an empty value gives
};

constexpr std::array<FieldName, 8> kFields{{
    {"artist", Field::Artist, "Unknown Artist"},
    {"album", Field::Album, "Unknown Album"},
    {"title", Field::Title, "Unknown Title"},
    {"track", Field::Track, ""},
    {"year", Field::Year, "Unknown Year"},
    {"genre", Field::Genre, "Unknown Genre"},
    {"name", Field::Name, "Unknown Name"},
    {"folder", Field::Folder, ""},
}};

struct Token {
    const FieldName* field = nullptr;
    int width = 0;  // {track:02}: 2
};

// One "{...}" without its braces; nothing when it is no field of ours.
std::optional<Token> ParseField(const std::string& inside, std::string& problem) {
    const std::size_t colon = inside.find(':');
    const std::string name = inside.substr(0, colon);
    Token t;
    for (const FieldName& f : kFields)
        if (name == f.name) t.field = &f;
    if (!t.field) {
        problem = "{" + inside + "} is no field; the fields are {artist}, {album}, {title}, {track}, {track:02}, "
                  "{year}, {genre}, {name} and {folder}";
        return std::nullopt;
    }
    if (colon == std::string::npos) return t;
    const std::string width = inside.substr(colon + 1);
    if (t.field->field != Field::Track || width.size() != 2 || width[0] != '0' || width[1] < '1' || width[1] > '9') {
        problem = "{" + inside + "}: only the track number takes a width, as {track:02}";
        return std::nullopt;
    }
    t.width = width[1] - '0';
    return t;
}

// Calls `text` for each run of plain text and `field` for each field, in
// order; false (with `problem`) at the first fault.
template <typename Text, typename FieldFn>
bool Walk(const std::string& pattern, std::string& problem, Text text, FieldFn field) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t open = pattern.find_first_of("{}", i);
        if (open == std::string::npos) {
            text(pattern.substr(i));
            break;
        }
        if (pattern[open] == '}') {
            problem = "a \"}\" without its \"{\"";
            return false;
        }
        text(pattern.substr(i, open - i));
        const std::size_t close = pattern.find('}', open);
        if (close == std::string::npos || pattern.find('{', open + 1) < close) {
            problem = "a \"{\" without its \"}\"";
            return false;
        }
        const auto token = ParseField(pattern.substr(open + 1, close - open - 1), problem);
        if (!token) return false;
        field(*token);
        i = close + 1;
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
        case Field::Track: {
            if (v.track == 0) return {};  // no number is no "0"
            std::string n = std::to_string(v.track);
            if (n.size() < static_cast<std::size_t>(t.width)) n.insert(0, static_cast<std::size_t>(t.width) - n.size(), '0');
            return n;
        }
    }
    return {};
}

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

void TrimEnd(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

}  // namespace

std::string SafeNamePart(const std::string& part, std::size_t maxBytes) {
    std::string out;
    out.reserve(part.size());
    for (const char c : part) {
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x20 || b == 0x7F || std::string_view("<>:\"\\|?*/").find(c) != std::string_view::npos ? '_' : c;
    }
    TrimEnd(out);
    if (Reserved(out)) out.insert(std::min(out.find('.'), out.size()), "_");
    out = CutAtCharacter(out, std::max<std::size_t>(maxBytes, 1));
    TrimEnd(out);
    if (out.empty()) out = "_";
    return out;
}

std::string OutputPatternProblem(const std::string& pattern) {
    std::string problem;
    bool named = false;
    if (!Walk(
            pattern, problem, [&](const std::string& text) { named = named || text.find_first_not_of("/ .") != std::string::npos; },
            [&](const Token& t) { named = named || t.field->field != Field::Folder; }))
        return problem;
    if (!named) return "the pattern gives no name: use {name} or the tag fields";
    if (pattern.back() == '/') return "the pattern ends in \"/\": its last part is the file's name";
    // Each part of the pattern's own text as written, with every field as one mark.
    std::string parts;
    Walk(pattern, problem, [&](const std::string& text) { parts += text; }, [&](const Token&) { parts += '\x01'; });
    for (std::size_t start = 0; start <= parts.size();) {
        const std::size_t end = std::min(parts.find('/', start), parts.size());
        const std::string part = parts.substr(start, end - start);
        if (!part.empty() && part.find_first_not_of(". ") == std::string::npos) {
            if (part.find_first_not_of(' ') == part.find("..") && part.find_last_not_of(' ') == part.find("..") + 1)
                return "\"" + part + "\" in the pattern would climb out of the output folder: the outputs stay below it";
            return "\"" + part + "\" in the pattern names no folder: a name needs more than dots and spaces";
        }
        start = end + 1;
    }
    return {};
}

bool PatternUsesTags(const std::string& pattern) {
    std::string problem;
    bool tags = false;
    Walk(pattern, problem, [](const std::string&) {},
         [&](const Token& t) { tags = tags || (t.field->field != Field::Name && t.field->field != Field::Folder); });
    return tags;
}

std::string ExpandOutputPattern(const std::string& pattern, const TNameFields& fields, std::size_t extensionBytes) {
    // Parts are split at the pattern's own "/" only; a value's "/" stays in its part
    // and becomes "_", except {folder}'s, which are the source's own folders.
    std::vector<std::string> parts(1);
    std::vector<bool> onlyFolder(1, true);  // a part that is nothing but an empty {folder} goes
    std::string problem;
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
    Walk(pattern, problem, addText, [&](const Token& t) {
        std::string value = Value(t, fields);
        if (t.field->field == Field::Folder) {
            // Each of the source's folders as a folder of the output.
            std::size_t start = 0;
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
    });
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (!last && (onlyFolder[i] || parts[i].empty())) continue;
        const std::size_t room = last ? 255 - std::min<std::size_t>(extensionBytes, 200) : 255;
        if (!out.empty()) out += '/';
        out += SafeNamePart(parts[i], room);
    }
    return out;
}

std::optional<TExistingOutput> ParseExistingOutput(const std::string& key) {
    for (const TExistingOutput m :
         {TExistingOutput::Rename, TExistingOutput::Skip, TExistingOutput::Replace, TExistingOutput::Newer})
        if (key == ExistingOutputKey(m)) return m;
    return std::nullopt;
}

const char* ExistingOutputKey(TExistingOutput mode) {
    switch (mode) {
        case TExistingOutput::Skip: return "skip";
        case TExistingOutput::Replace: return "replace";
        case TExistingOutput::Newer: return "newer";
        case TExistingOutput::Rename: break;
    }
    return "rename";
}

}  // namespace vac
