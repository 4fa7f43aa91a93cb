#pragma once
// The track list's look as the main window's settings keep it: font colour,
// font name, bold or not, background colour. Colours are stored as Windows
// colour values (0x00BBGGRR).
#include <cstdint>
#include <string>

namespace vac {

struct TListLook {
    std::uint32_t FontColor = 0x0000FF00;  // lime
    std::string FontName = "MS Sans Serif";
    bool Bold = false;
    std::uint32_t Color = 0x00000000;  // black

    // Values not stored keep the fields as they are; a style other than
    // "Bold" reads as regular.
    void Load(const std::string& key);
    void Save(const std::string& key) const;

    bool operator==(const TListLook&) const = default;
};

}  // namespace vac
