// A small XML reader (elements, attributes and text; no namespaces,
// entities beyond the five predefined, or DTDs) and the SVD on top of it.
#include "tolvenor/testing/svd.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tolvenor::test_support::svd {

namespace {

// One node of the parsed tree. Children are held by unique_ptr, so a node keeps its address while
// its parent's vector grows; parse relies on that for its raw pointers to open elements.
struct Element {
    std::string tag;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<Element>> children;

    // Searches direct children only and returns the first match, so a register's name is not
    // confused with the name of a field nested inside it.
    const Element *child(std::string_view name) const {
        for (const auto &c : children) {
            if (c->tag == name) {
                return c.get();
            }
        }
        return nullptr;
    }
    // Keeps a missing child (nullopt) apart from one without text (an empty string); the value_or
    // defaults used by the callers apply only to the first.
    std::optional<std::string> child_text(std::string_view name) const {
        const Element *c = child(name);
        return c ? std::optional<std::string>(c->text) : std::nullopt;
    }
};

std::string unescape(std::string s) {
    static const std::pair<const char *, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    // The ampersand entity is handled last so that nothing is decoded twice: an escaped ampersand
    // followed by "lt;" has to stay text and not turn into a less-than sign.
    for (const auto &[from, to] : entities) {
        // The search resumes after the character just written, so a decoded ampersand cannot join
        // the text behind it into a new entity.
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
            s.replace(at, std::char_traits<char>::length(from), 1, to);
        }
    }
    return s;
}

std::string trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // For text that is all whitespace, substr(npos) below would throw std::out_of_range.
    if (b == std::string::npos) {
        return {};
    }
    // For " 32 " the first kept index is 1 and the last is 2, so the length is 2.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Walks the input once with a stack of open elements: text and new children go to the innermost
// one, an opening tag pushes, a closing tag pops. The returned node is an untagged container for
// the top-level elements, which is why read() asks it for the device child.
std::unique_ptr<Element> parse(const std::string &xml) {
    auto root = std::make_unique<Element>();
    std::vector<Element *> open{root.get()};
    std::size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            const std::size_t next = xml.find('<', i);
            // Appended, because children and comments split an element's text into several runs;
            // the trim waits for the closing tag, when the runs are joined. After the last tag
            // next is npos, and substr takes the rest.
            open.back()->text += unescape(xml.substr(i, next - i));
            i = next == std::string::npos ? xml.size() : next;
            continue;
        }
        // Tested before the general "<!" case, which stops at the first '>': a comment may contain
        // that character itself.
        if (xml.compare(i, 4, "<!--") == 0) {
            i = xml.find("-->", i) + 3;
            continue;
        }
        if (xml.compare(i, 2, "<?") == 0 || xml.compare(i, 2, "<!") == 0) {
            i = xml.find('>', i) + 1;
            continue;
        }
        const std::size_t end = xml.find('>', i);
        if (end == std::string::npos) {
            throw std::runtime_error("SVD: unterminated tag");
        }
        std::string tag = xml.substr(i + 1, end - i - 1);
        i = end + 1;
        if (tag[0] == '/') {
            // The container at the bottom of the stack has to stay, since open.back() is undefined
            // on an empty vector.
            if (open.size() < 2) {
                throw std::runtime_error("SVD: unbalanced </" + tag + ">");
            }
            open.back()->text = trim(open.back()->text);
            open.pop_back();
            continue;
        }
        // A self-closing tag has no closing tag to pop it, so it is attached to its parent but not
        // pushed.
        const bool empty = tag.back() == '/';
        if (empty) {
            tag.pop_back();
        }
        auto element = std::make_unique<Element>();
        std::istringstream words(tag);
        words >> element->tag;
        std::string rest((std::istreambuf_iterator<char>(words)), {});
        // Works outwards from each '='. In ' derivedFrom="TIM2"' it is at 12, the name spans 1 to
        // 11 and the quotes are at 13 and 18, which leaves TIM2 as the value.
        for (std::size_t at = rest.find('='); at != std::string::npos; at = rest.find('=', at + 1)) {
            const std::size_t name_end = rest.find_last_not_of(" \t\r\n", at - 1);
            const std::size_t name_begin = rest.find_last_of(" \t\r\n", name_end) + 1;
            const std::size_t q1 = rest.find('"', at), q2 = rest.find('"', q1 + 1);
            element->attributes[rest.substr(name_begin, name_end - name_begin + 1)] =
                unescape(rest.substr(q1 + 1, q2 - q1 - 1));
            // Continues from the closing quote, so an '=' inside a value does not start another
            // attribute.
            at = q2;
        }
        // Taken before the move below, which leaves element null.
        Element *raw = element.get();
        open.back()->children.push_back(std::move(element));
        if (!empty) {
            open.push_back(raw);
        }
    }
    return root;
}

// SVD numbers: 0x.., decimal, and (a known flaw of this file) hex without a prefix.
std::uint32_t number(const std::string &text, bool bare_is_hex) {
    // A prefix selects base 16 whatever bare_is_hex says; the flag matters only for bare digits.
    // Text without a leading number makes std::stoul throw.
    std::string t = trim(text);
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) {
        return static_cast<std::uint32_t>(std::stoul(t.substr(2), nullptr, 16));
    }
    // Bare "10" gives 16 with the flag and 10 without it.
    return static_cast<std::uint32_t>(std::stoul(t, nullptr, bare_is_hex ? 16 : 10));
}

// Size and reset value fall back to the device-wide defaults passed in. Access falls back to
// read-write for the register, and a field without its own takes the register's.
Register read_register(const Element &e, std::uint32_t default_reset, unsigned default_size) {
    Register r;
    r.name = e.child_text("name").value_or("");
    r.offset = number(e.child_text("addressOffset").value_or("0"), false);
    r.size_bits = e.child("size") ? number(*e.child_text("size"), false) : default_size;
    // Reset values are hexadecimal even where the file drops the 0x.
    r.reset = e.child("resetValue") ? number(*e.child_text("resetValue"), true) : default_reset;
    const std::string reg_access = e.child_text("access").value_or("read-write");
    if (const Element *fields = e.child("fields")) {
        for (const auto &f : fields->children) {
            if (f->tag != "field") {
                continue;
            }
            Field field;
            field.name = f->child_text("name").value_or("");
            // The position of a field can be written in three ways, tried in this order. With none
            // of them the field keeps its defaults, bit 0 and width 1.
            if (f->child("bitOffset")) {
                field.lsb = number(*f->child_text("bitOffset"), false);
                field.width = number(f->child_text("bitWidth").value_or("1"), false);
            } else if (f->child("lsb")) {
                field.lsb = number(*f->child_text("lsb"), false);
                // Both ends are inclusive: lsb 4 and msb 7 give width 4. This needs field.lsb
                // already set.
                field.width = number(*f->child_text("msb"), false) - field.lsb + 1;
            } else if (auto range = f->child_text("bitRange")) { // [msb:lsb]
                const auto colon = range->find(':');
                // For "[7:4]" the colon is at 2, so one character, 7, is the msb. The lsb is
                // parsed from "4]", where std::stoul stops at the bracket.
                const unsigned msb = std::stoul(range->substr(1, colon - 1));
                field.lsb = std::stoul(range->substr(colon + 1));
                field.width = msb - field.lsb + 1;
            }
            field.access = f->child_text("access").value_or(reg_access);
            r.fields.push_back(field);
        }
    }
    return r;
}

} // namespace

// Exact, case-sensitive match. The pointer refers into the fields vector, so it is valid only
// while this Register lives and the vector is unchanged.
const Field *Register::find(std::string_view field) const {
    for (const auto &f : fields) {
        if (f.name == field) {
            return &f;
        }
    }
    return nullptr;
}

const Register *Peripheral::find(std::string_view reg) const {
    for (const auto &r : registers) {
        if (r.name == reg) {
            return &r;
        }
    }
    return nullptr;
}

// All peripherals of the file, by name.
std::map<std::string, Peripheral> read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const auto root = parse(buffer.str());
    const Element *device = root->child("device");
    if (!device) {
        throw std::runtime_error(path + ": no <device>");
    }
    // Defaults for registers that state no reset value or size of their own; without device-level
    // values they are 0 and 32 bits.
    const std::uint32_t device_reset =
        device->child("resetValue") ? number(*device->child_text("resetValue"), true) : 0;
    const unsigned device_size = device->child("size") ? number(*device->child_text("size"), false) : 32;
    const Element *peripherals = device->child("peripherals");
    if (!peripherals) {
        throw std::runtime_error(path + ": no <peripherals>");
    }

    std::map<std::string, Peripheral> result;
    // Derived peripheral name to the name of its source. Copying waits until the whole list is
    // read, since the source may come later in the file.
    std::map<std::string, std::string> derived;
    for (const auto &p : peripherals->children) {
        if (p->tag != "peripheral") {
            continue;
        }
        Peripheral out;
        out.name = p->child_text("name").value_or("");
        out.base = number(p->child_text("baseAddress").value_or("0"), false);
        if (auto from = p->attributes.find("derivedFrom"); from != p->attributes.end()) {
            derived[out.name] = from->second;
        }
        if (const Element *regs = p->child("registers")) {
            for (const auto &r : regs->children) {
                if (r->tag == "register") {
                    out.registers.push_back(read_register(*r, device_reset, device_size));
                }
            }
        }
        result[out.name] = std::move(out);
    }
    for (const auto &[name, from] : derived) {
        // Registers listed by the peripheral itself win over inherited ones. Only registers are
        // copied, so the base address stays its own; at() throws std::out_of_range for an unknown
        // source.
        if (result[name].registers.empty()) {
            result[name].registers = result.at(from).registers;
        }
    }
    return result;
}

std::string default_path() {
    // A variable that is set but empty counts as unset.
    if (const char *env = std::getenv("TOLVENOR_SVD"); env != nullptr && *env != '\0') {
        return env;
    }
    return TOLVENOR_SVD;
}

} // namespace tolvenor::test_support::svd
