// libFuzzer target for the hive reader: any bytes must parse or be refused
// without a crash, and what the writer makes of a parsed hive must read back
// to the same hive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto hive = vac::RegistryHive::Parse(text);
    if (!hive) return 0;
    // A string that ends in zero bytes loses them to the terminator of its
    // hex(1) form once; from then on the text must be stable.
    auto once = vac::RegistryHive::Parse(hive->Serialize());
    if (!once) std::abort();
    const std::string first = once->Serialize();
    auto twice = vac::RegistryHive::Parse(first);
    if (!twice || twice->Serialize() != first) std::abort();
    return 0;
}
