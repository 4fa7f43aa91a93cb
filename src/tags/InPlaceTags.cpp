#include "tags/InPlaceTags.h"

namespace vac {

std::optional<std::vector<TInPlaceEdit>> PlanInPlaceTexts(int fd, TTaggedFormat format, const TUserTexts& values,
                                                          std::string& why) {
    switch (format) {
        case TTaggedFormat::Flac: return PlanFlacTexts(fd, values, why);
        case TTaggedFormat::Mp3: return PlanId3v2Texts(fd, values, why);
        case TTaggedFormat::OggVorbis: return PlanOggTexts(fd, false, values, why);
        case TTaggedFormat::Opus: return PlanOggTexts(fd, true, values, why);
        case TTaggedFormat::Mp4: return PlanMp4Texts(fd, values, why);
    }
    why = "an unknown format";
    return std::nullopt;
}

}  // namespace vac
