// The plugin information block that the host reads from the library's ".info"
// data section: the name at offset 0, the version at offset 10 and the
// description at offset 17, each NUL-terminated, back to back.

#include <array>
#include <cstddef>

#include "plugin/PluginTexts.h"

namespace zk {
namespace {

template <std::size_t A, std::size_t B, std::size_t C>
constexpr std::array<char, A + B + C> Concatenate(const char (&a)[A], const char (&b)[B],
                                                  const char (&c)[C]) {
    std::array<char, A + B + C> block{};
    std::size_t at = 0;
    for (const char ch : a) {
        block[at++] = ch;
    }
    for (const char ch : b) {
        block[at++] = ch;
    }
    for (const char ch : c) {
        block[at++] = ch;
    }
    return block;
}

static_assert(sizeof(texts::kPluginName) == 10, "the version starts at offset 10");
static_assert(sizeof(texts::kPluginName) + sizeof(texts::kPluginVersion) == 17,
              "the description starts at offset 17");

using InfoBlock = std::array<char, sizeof(texts::kPluginName) + sizeof(texts::kPluginVersion) +
                                       sizeof(texts::kPluginDescription)>;

// Kept although nothing in the library refers to it.
[[gnu::section(".info"), gnu::used]] constexpr InfoBlock kPluginInfo =
    Concatenate(texts::kPluginName, texts::kPluginVersion, texts::kPluginDescription);

}  // namespace
}  // namespace zk
