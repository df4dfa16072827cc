// A small XML reader, enough for the chip maker's SVD register description:
// elements, attributes and text; comments, declarations and entities in text
// are skipped or kept as written.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regmap {

struct XmlNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<XmlNode>> children;

    // First child element of that name, or nullptr.
    const XmlNode *child(std::string_view tag) const;
    // Text of the first child of that name ("" when absent).
    std::string child_text(std::string_view tag) const;
    std::vector<const XmlNode *> all(std::string_view tag) const;
};

// Parses a whole document; nullopt on malformed input (error set).
std::optional<XmlNode> parse_xml(std::string_view doc, std::string &error);

} // namespace regmap
