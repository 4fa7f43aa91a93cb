#include "tags/InPlaceTags.h"

namespace vac {

std::optional<std::vector<TInPlaceEdit>> PlanFlacTexts(int, const TUserTexts&, std::string& why) {
    why = "not written in place yet";
    return std::nullopt;
}

}  // namespace vac
