#include "tags/InPlaceTags.h"

namespace vac {

std::optional<std::vector<TInPlaceEdit>> PlanId3v2Texts(int, const TUserTexts&, std::string& why) {
    why = "not written in place yet";
    return std::nullopt;
}

}  // namespace vac
