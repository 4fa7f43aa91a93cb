/*
 * Chooses the planner for a file's format and passes its edits, or its refusal in `why`, straight
 * back to the caller.
 */
#include "tags/InPlaceTags.h"

#include <sys/stat.h>

namespace vac {

std::optional<std::uint64_t> RegularFileSize(int fd, std::string& why) {
    struct stat st {};
    // A failed fstat gives this same reason, its errno dropped; st_size is a byte length only for
    // regular files, not for pipes or devices.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::vector<TInPlaceEdit>> PlanInPlaceTexts(int fd, TTaggedFormat format, const TUserTexts& values,
                                                          std::string& why) {
    switch (format) {
        case TTaggedFormat::Flac: return PlanFlacTexts(fd, values, why);
        case TTaggedFormat::Mp3: return PlanId3v2Texts(fd, values, why);
        case TTaggedFormat::OggVorbis: return PlanOggTexts(fd, false, values, why);
        case TTaggedFormat::Opus: return PlanOggTexts(fd, true, values, why);
        case TTaggedFormat::Mp4: return PlanMp4Texts(fd, values, why);
    }
    // Reached only when `format` holds a value outside the cases above.
    why = "an unknown format";
    return std::nullopt;
}

}  // namespace vac
