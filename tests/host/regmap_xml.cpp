/*
 * Turns XML text into an owned tree of nodes and answers tag lookups on it. One parser object
 * moves a single cursor forward through the text, while a stack of open elements decides which
 * node receives the next text or child. Start tags push onto that stack and end tags pop it, so a
 * document is accepted when just the synthetic root remains. The first error ends the parse, and
 * its message goes out through the caller's string.
 */
#include "regmap_xml.h"

#include <cctype>

namespace regmap {

const XmlNode *XmlNode::child(std::string_view tag) const
{
    for (const auto &c : children) {
        if (c->name == tag) {
            return c.get();
        }
    }
    return nullptr;
}

std::string XmlNode::child_text(std::string_view tag) const
{
    const XmlNode *c = child(tag);
    return c ? c->text : std::string{};
}

// Direct children in document order. The pointers belong to the tree and dangle once it is
// destroyed.
std::vector<const XmlNode *> XmlNode::all(std::string_view tag) const
{
    std::vector<const XmlNode *> out;
    for (const auto &c : children) {
        if (c->name == tag) {
            out.push_back(c.get());
        }
    }
    return out;
}

namespace {

std::string trim(std::string_view s)
{
    // isspace is undefined for negative values, so bytes above 0x7F need the cast where char is
    // signed.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return std::string{s};
}

class Parser {
public:
    explicit Parser(std::string_view d) : doc_(d) {}

    std::optional<XmlNode> run(std::string &error)
    {
        XmlNode root;
        root.name = "#document";
        // Raw pointers stay valid as child lists grow, because a reallocation moves the
        // unique_ptrs and not the nodes they own.
        std::vector<XmlNode *> open{&root};
        while (pos_ < doc_.size()) {
            const auto lt = doc_.find('<', pos_);
            const std::string_view text = doc_.substr(pos_, lt == std::string_view::npos ? doc_.npos : lt - pos_);
            // Pieces are trimmed before joining: "<r> a <b/> c </r>" gives r the text "ac".
            open.back()->text += trim(text);
            if (lt == std::string_view::npos) {
                break;
            }
            pos_ = lt;
            // Must be tested before "<!", which also matches a comment and would end it at the
            // first '>' inside.
            if (starts("<!--")) {
                if (!skip_past("-->")) {
                    return fail(error, "unterminated comment");
                }
            } else if (starts("<?") || starts("<!")) {
                if (!skip_past(">")) {
                    return fail(error, "unterminated declaration");
                }
            } else if (starts("</")) {
                const auto gt = doc_.find('>', pos_);
                if (gt == std::string_view::npos) {
                    return fail(error, "unterminated end tag");
                }
                const std::string name = trim(doc_.substr(pos_ + 2, gt - pos_ - 2));
                // A size below 2 means just the root is open. Without that test, "</#document>"
                // would pop the root and leave back() with nothing to return.
                if (open.size() < 2 || open.back()->name != name) {
                    return fail(error, "mismatched end tag </" + name + ">");
                }
                open.pop_back();
                pos_ = gt + 1;
            } else if (!start_tag(open, error)) {
                return std::nullopt;
            }
        }
        if (open.size() != 1) {
            return fail(error, "unclosed element <" + open.back()->name + ">");
        }
        return root;
    }

private:
    bool starts(std::string_view s) const { return doc_.substr(pos_, s.size()) == s; }

    bool skip_past(std::string_view s)
    {
        const auto at = doc_.find(s, pos_);
        if (at == std::string_view::npos) {
            return false;
        }
        pos_ = at + s.size();
        return true;
    }

    static std::nullopt_t fail(std::string &error, std::string why)
    {
        error = std::move(why);
        return std::nullopt;
    }

    bool start_tag(std::vector<XmlNode *> &open, std::string &error)
    {
        const auto gt = doc_.find('>', pos_);
        if (gt == std::string_view::npos) {
            error = "unterminated start tag";
            return false;
        }
        std::string_view body = doc_.substr(pos_ + 1, gt - pos_ - 1);
        // For "<a/>" the body is "a/"; the slash is dropped so it does not join the name.
        const bool empty = !body.empty() && body.back() == '/';
        if (empty) {
            body.remove_suffix(1);
        }
        auto node = std::make_unique<XmlNode>();
        std::size_t i = 0;
        while (i < body.size() && !std::isspace(static_cast<unsigned char>(body[i]))) {
            ++i;
        }
        node->name = std::string{body.substr(0, i)};
        // With the body f n="a=b", i starts at 1, eq is 3, the quotes are at 4 and 8, and i
        // becomes 9, the end. Resuming after the closing quote keeps the '=' inside the value from
        // being taken for another attribute.
        while (i < body.size()) {
            const auto eq = body.find('=', i);
            if (eq == std::string_view::npos) {
                break;
            }
            const std::string key = trim(body.substr(i, eq - i));
            const auto q1 = body.find_first_of("\"'", eq);
            // The closing quote must be the same character as the opening one, so a value may hold
            // the other kind. A missing opening quote passes npos on to the check below.
            const auto q2 = q1 == std::string_view::npos ? q1 : body.find(body[q1], q1 + 1);
            if (q2 == std::string_view::npos) {
                error = "bad attribute in <" + node->name + ">";
                return false;
            }
            // A repeated key keeps its last value.
            node->attributes[key] = std::string{body.substr(q1 + 1, q2 - q1 - 1)};
            i = q2 + 1;
        }
        XmlNode *raw = node.get();
        open.back()->children.push_back(std::move(node));
        // A self-closing element gets no end tag, so pushing it would leave it unclosed.
        if (!empty) {
            open.push_back(raw);
        }
        pos_ = gt + 1;
        return true;
    }

    // A view, so the text must outlive the parse; the nodes hold their own copies.
    std::string_view doc_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<XmlNode> parse_xml(std::string_view doc, std::string &error)
{
    return Parser{doc}.run(error);
}

} // namespace regmap
