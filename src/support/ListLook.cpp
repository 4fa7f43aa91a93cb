/*
 * Moves a list's colours, font name and style between the settings store and the struct's fields.
 * Each colour and the font name pass their present value as the default, so a failed read changes
 * nothing.
 */
#include "support/ListLook.h"

#include "support/ConfigStore.h"

namespace vac {

namespace {
constexpr const char* kFontColor = "FontColor";
constexpr const char* kFontName = "FontName";
constexpr const char* kStyle = "lbOriginals.Font.Style";
constexpr const char* kColor = "lbOriginals.Color";

std::uint32_t ReadColor(const std::string& key, const char* name, std::uint32_t def) {
    return static_cast<std::uint32_t>(ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(static_cast<int>(def))).AsInt());
}
}  // namespace

void TListLook::Load(const std::string& key) {
    FontColor = ReadColor(key, kFontColor, FontColor);
    FontName = ReadRegValue(HKEY_CURRENT_USER, key, kFontName, Variant(FontName)).AsString();
    // The default below is "Normal", so without this check a missing style would turn off a Bold
    // that is set.
    if (RegValueExists(HKEY_CURRENT_USER, key, kStyle))
        Bold = ReadRegValue(HKEY_CURRENT_USER, key, kStyle, Variant(std::string("Normal"))).AsString() == "Bold";
    Color = ReadColor(key, kColor, Color);
}

void TListLook::Save(const std::string& key) const {
    // Commits when it goes out of scope, after the four writes, unless an outer batch takes them
    // over.
    TRegWriteBatch batch;
    WriteRegValue(HKEY_CURRENT_USER, key, kFontColor, static_cast<int>(FontColor));
    WriteRegValue(HKEY_CURRENT_USER, key, kFontName, FontName);
    WriteRegValue(HKEY_CURRENT_USER, key, kStyle, Bold ? "Bold" : "Normal");
    WriteRegValue(HKEY_CURRENT_USER, key, kColor, static_cast<int>(Color));
}

}  // namespace vac
