#include "support/OutputNames.h"

#include <cstdlib>
#include <locale>

#include "format/Utf8.h"
#include "platform/FileSystem.h"

namespace vac {

std::string OutputNameFor(const std::string& source, const std::string& extension) {
    const std::size_t nameStart = source.size() - FileNamePart(source).size();
    const std::size_t dot = source.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return source + extension;
    return source.substr(0, dot) + extension;
}

std::string Mp3NameFor(const std::string& source) { return OutputNameFor(source, ".mp3"); }

namespace {

// The folder as the system finds it: the longest part that exists resolved,
// the rest (folders not made yet) as written.
std::string ResolvedFolder(const std::string& folder) {
    std::string head = AbsolutePath(folder.empty() ? std::string(".") : folder);
    std::string tail;
    while (!head.empty()) {
        if (char* real = ::realpath(head.c_str(), nullptr)) {
            std::string out(real);
            std::free(real);
            return tail.empty() ? out : (out == "/" ? "" : out) + tail;
        }
        const std::size_t sep = head.rfind('/');
        if (sep == std::string::npos || sep == 0) break;
        tail = head.substr(sep) + tail;
        head.erase(sep);
    }
    return AbsolutePath(folder);
}

const std::ctype<wchar_t>* Lowering() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

// Letter case folded for UTF-8 text; bytes that are no UTF-8 stay as they are.
std::string FoldCase(const std::string& name) {
    const std::ctype<wchar_t>* lower = Lowering();
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence by hand: the process locale may not be UTF-8.
        const int length = byte >= 0xF0 && byte < 0xF8 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
        char32_t c = length == 4 ? byte & 0x07 : length == 3 ? byte & 0x0F : byte & 0x1F;
        bool valid = length != 0 && i + static_cast<std::size_t>(length) <= name.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += name[i++];
            continue;
        }
        if (lower) c = static_cast<char32_t>(lower->tolower(static_cast<wchar_t>(c)));
        AppendUtf8(out, c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

std::string OutputNameKey(const std::string& path) {
    const std::string folder = FolderPart(path);
    const std::string resolved = ResolvedFolder(folder.empty() ? "." : folder);
    return (resolved == "/" ? "" : resolved) + "/" + FoldCase(FileNamePart(path));
}

std::string NumberedName(const std::string& target, int n) {
    const std::size_t nameStart = target.size() - FileNamePart(target).size();
    const std::size_t dot = target.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExt ? target.substr(0, dot) : target;
    const std::string ext = hasExt ? target.substr(dot) : std::string();
    return stem + " (" + std::to_string(n) + ")" + ext;
}

std::string FreeOutputName(const std::string& target, const std::function<bool(const std::string& key)>& taken) {
    if (!taken(OutputNameKey(target))) return target;
    for (int n = 2;; ++n) {
        std::string candidate = NumberedName(target, n);
        if (!taken(OutputNameKey(candidate))) return candidate;
    }
}

}  // namespace vac
