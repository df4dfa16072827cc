// The page and its assets, built into the program (web/, embedded at build time).
#pragma once

#include <span>
#include <string_view>

namespace tolvenor::serve {

struct WebAsset {
    std::string_view path, mime, body;
};
std::span<const WebAsset> web_assets();

} // namespace tolvenor::serve
