#pragma once
// String and path routines shared by the lists and windows.
#include <string>
#include <vector>

namespace vac {

class TStringFunc {
public:
    // Base := text before the last ".", Ext := text after it. Without a ".",
    // Base is empty and Ext is all of S.
    static void SplitExtension(const std::string& s, std::string& ext, std::string& base);
    // a-z to A-Z and å, ä, ö to Å, Ä, Ö; everything else unchanged.
    static std::string UpperCaseNordic(const std::string& s);
    // S begins with Prefix, both compared through UpperCaseNordic. Two empty
    // texts match; exactly one empty text does not.
    static bool SameTextPrefix(const std::string& prefix, const std::string& s);
    // Appends S unless an equal entry (letter case significant) is there;
    // true when it was already there.
    static bool AddUnique(std::vector<std::string>& list, const std::string& s);
    // For S longer than 5 characters: Folder := text before the last "/",
    // Name := text after it (no "/": empty Folder, Name := S). Otherwise both empty.
    static void SplitPath(const std::string& s, std::string& folder, std::string& name);
};

class TFileInfo {
public:
    // The text after the last "/", or all of Path when it has none.
    static std::string FileNameOf(const std::string& path);
    // FileNameOf without its extension (NameWithoutExtension: a leading dot
    // begins the name, so ".wav" stays whole).
    static std::string TitleOf(const std::string& path);
    // Path itself when it is an existing folder, else the text before its
    // last "/", or empty when it has none.
    static std::string FolderOf(const std::string& path);
};

}  // namespace vac
