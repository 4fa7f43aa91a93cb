#include "tags/TrackTag.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/MessageHook.h"

namespace vac {

namespace {

// "##.#": no leading zero, no trailing zero decimal.
std::string Megabytes(std::int64_t bytes) {
    const long tenths = std::lround(static_cast<double>(bytes) / 1048576.0 * 10.0);
    if (tenths == 0) return "0";
    std::string text = tenths >= 10 ? std::to_string(tenths / 10) : std::string();
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text;
}

// Days since 1899-12-30 as "d.m.yyyy hh:nn:ss", local time.
std::string DateText(double days) {
    const std::time_t t = static_cast<std::time_t>(std::llround((days - 25569.0) * 86400.0));
    std::tm tm{};
    if (days <= 0 || !gmtime_r(&t, &tm)) return "30.12.1899 00:00:00";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d.%d.%d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    return buf;
}

const char* YesNo(bool v) { return v ? "Yes" : "No"; }

bool SameTextAscii(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return i == a.size() && !b[i];
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    return localtime_r(&now, &tm) ? tm.tm_year + 1900 : 2005;
}

}  // namespace

std::vector<std::string> TagInfoLines(const TMPEGAudio& m) {
    return {
        "Length: " + std::to_string(m.FileLength()) + " (" + Megabytes(m.FileLength()) + "MB)",
        "Duration: " + m.DurationTime().Text() + " (" + std::to_string(m.Duration()) + " sec)",
        "Version: " + m.VersionText(),
        "Layer: " + m.LayerText(),
        "Sample rate: " + std::to_string(m.SampleRate()) + "Hz",
        "Bit rate: " + std::to_string(m.BitRate()) + "kbps",
        "Mode: " + m.ModeText(),
        "Volume: " + m.VolumeLabel(),
        std::string("Copyrighted: ") + YesNo(m.Copyright()),
        std::string("Original: ") + YesNo(m.Original()),
        std::string("ErrorProtection: ") + YesNo(m.ErrorProtection()),
        std::string("Padding: ") + (m.Padding() ? "1" : "0"),
        "Selected: " + std::to_string(m.Selected()),
        "Modified: " + DateText(m.FileDateTime()),
        std::string("Valid: ") + YesNo(m.IsValid()),
        "FirstValidHeader: " + std::to_string(m.FirstValidHeader()),
        "Frame size: " + std::to_string(m.FrameLength()),
    };
}

int WriteTrackTag(const std::string& path, const std::string& artist, const std::string& album, std::uint16_t year,
                  const std::string& name, std::uint8_t track, const std::string& genre, const std::string& comment) {
    // The window's genre list is the table and then "Unknown", which is
    // written as 255: the byte every ID3v1 reader takes for "no genre".
    constexpr std::uint8_t kNoGenre = 255;
    try {
        TMPEGAudio mpeg;
        std::uint8_t selected = kNoGenre;
        try {
            mpeg.SetFileName(path);
            // The list shows a byte above the table as "Unknown".
            selected = mpeg.Genre() < GenreCount ? mpeg.Genre() : kNoGenre;
        } catch (...) {
            selected = kNoGenre;
        }
        if (SameTextAscii(genre, "Unknown")) selected = kNoGenre;
        for (int i = 0; i < GenreCount; ++i) {
            if (SameTextAscii(genre, GenreNames[static_cast<std::size_t>(i)])) {
                selected = static_cast<std::uint8_t>(i);
                break;
            }
        }
        const unsigned yearValue = year != 0 ? year : static_cast<unsigned>(CurrentYear());
        mpeg.SetFileName(path);  // its data are the file's again, not the window's
        mpeg.SetArtist(artist.substr(0, 255));
        mpeg.SetTitle(name.substr(0, 255));
        mpeg.SetAlbum(album.substr(0, 255));
        mpeg.SetYear(std::to_string(yearValue));
        mpeg.SetGenre(selected);
        mpeg.SetTrack(track);
        mpeg.SetComment(comment.substr(0, 255));
        const int rc = mpeg.WriteTag();
        if (rc != 0) ShowMessage(MessageKind::Warning, "Error writing tag to file: " + path);
        return rc;
    } catch (...) {
        ShowMessage(MessageKind::Error, "Can't save ID3 tag to the mp3 file.");
        return -1;
    }
}

}  // namespace vac
