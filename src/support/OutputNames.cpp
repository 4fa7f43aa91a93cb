#include "support/OutputNames.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>

#include "platform/FileSystem.h"
#include "support/OutputPattern.h"

namespace vac {

std::string OutputNameFor(const std::string& source, const std::string& extension) {
    return WithoutExtension(source) + extension;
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

bool ValidUtf8(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// The name as a file system that folds letter case sees it, in one Unicode
// form: "Song" and "song", "é" as one code point and as e + accent. Bytes
// that are no UTF-8 stay as they are, their ASCII letters folded.
std::string FoldCase(const std::string& name) {
    if (ValidUtf8(name)) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString text = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
            if (U_SUCCESS(status)) {
                // Folding may decompose again (U+0390): normalise once more.
                text = nfc->normalize(text.foldCase(), status);
                std::string out;
                if (U_SUCCESS(status)) return text.toUTF8String(out);
            }
        }
    }
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

}  // namespace

std::string OutputNameKey(const std::string& path) {
    TResolvedFolders once;
    return OutputNameKey(path, once);
}

std::string OutputNameKey(const std::string& path, TResolvedFolders& known) {
    std::string folder = FolderPart(path);
    if (folder.empty()) folder = ".";
    auto it = known.find(folder);
    if (it == known.end()) it = known.emplace(folder, ResolvedFolder(folder)).first;
    const std::string& resolved = it->second;
    // The folders too: those the batch makes could differ only in case.
    return FoldCase((resolved == "/" ? "" : resolved) + "/" + FileNamePart(path));
}

std::string NumberedName(const std::string& target, int n) {
    const std::size_t dot = ExtensionStart(target);
    const std::string stem = target.substr(0, dot);
    const std::string ext = target.substr(dot);
    const std::string mark = " (" + std::to_string(n) + ")";
    // The number must not push a name past what a folder takes.
    const std::size_t stemName = FileNamePart(stem).size();
    if (stemName + mark.size() + ext.size() > 255 && stemName > 0) {
        const std::size_t keep = stem.size() - stemName;
        std::string cut = CutAtCharacter(stem.substr(keep), 255 - std::min<std::size_t>(mark.size() + ext.size(), 254));
        while (!cut.empty() && (cut.back() == ' ' || cut.back() == '.')) cut.pop_back();
        return stem.substr(0, keep) + cut + mark + ext;
    }
    return stem + " (" + std::to_string(n) + ")" + ext;
}

std::string FreeOutputName(const std::string& target, const std::function<bool(const std::string& candidate)>& taken,
                           int from, int* number) {
    for (int n = std::max(from, 1);; ++n) {
        std::string candidate = n == 1 ? target : NumberedName(target, n);
        if (taken(candidate)) continue;
        if (number) *number = n;
        return candidate;
    }
}

}  // namespace vac
