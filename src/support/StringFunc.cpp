/*
 * Cuts names and paths in two, compares UTF-8 text without regard to case for a-z, å, ä and ö, and
 * adds to lists without repeats. SameTextPrefix compares through UpperCaseNordic. The path calls
 * of TFileInfo pass on to the file system layer, and FolderOf's answer depends on what is on the
 * disk.
 */
#include "support/StringFunc.h"

#include <algorithm>

#include "platform/FileSystem.h"

namespace vac {

void TStringFunc::SplitExtension(const std::string& s, std::string& ext, std::string& base) {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string::npos) {
        base.clear();
        ext = s;
        return;
    }
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
}

std::string TStringFunc::UpperCaseNordic(const std::string& s) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < out.size()) {
            // å ä ö are C3 A5, C3 A4, C3 B6; their capitals are 0x20 lower.
            unsigned char& next = reinterpret_cast<unsigned char&>(out[i + 1]);
            if (next == 0xA5 || next == 0xA4 || next == 0xB6) next = static_cast<unsigned char>(next - 0x20);
            // Steps over the second byte, which was handled here with its lead byte. No change
            // adds or drops a byte, so SameTextPrefix may cut `s` by the byte length of `prefix`
            // before capitals are made.
            ++i;
        }
    }
    return out;
}

bool TStringFunc::SameTextPrefix(const std::string& prefix, const std::string& s) {
    if (prefix.empty() || s.empty()) return prefix.empty() && s.empty();
    if (s.size() < prefix.size()) return false;
    return UpperCaseNordic(s.substr(0, prefix.size())) == UpperCaseNordic(prefix);
}

bool TStringFunc::AddUnique(std::vector<std::string>& list, const std::string& s) {
    if (std::find(list.begin(), list.end(), s) != list.end()) return true;
    list.push_back(s);
    return false;
}

void TStringFunc::SplitPath(const std::string& s, std::string& folder, std::string& name) {
    // Both results are cleared before `s` is read, so neither may be the string passed as `s`.
    // "ab/cde" (6 bytes) gives "ab" and "cde"; "a/b.c" (5 bytes) leaves both empty.
    folder.clear();
    name.clear();
    if (s.size() <= 5) return;
    name = FileNamePart(s);
    if (name.size() < s.size()) folder = s.substr(0, s.size() - name.size() - 1);
}

std::string TFileInfo::FileNameOf(const std::string& path) { return FileNamePart(path); }

std::string TFileInfo::TitleOf(const std::string& path) { return NameWithoutExtension(path); }

std::string TFileInfo::FolderOf(const std::string& path) {
    if (DirectoryExists(path)) return path;
    return FolderPart(path);
}

}  // namespace vac
