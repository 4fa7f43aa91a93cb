// The hive tree: keys and values by folded name, with its parse from and
// render to the export text.
#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/Registry.h"
#include "platform/RegistryText.h"

namespace vac {

using regtext::FormatData;
using regtext::kHeader;
using regtext::kHeader4;
using regtext::ParseData;
using regtext::Quote;
using regtext::ReadQuoted;
using regtext::TrimLeft;
using regtext::TrimRight;
using regtext::UpperAscii;

namespace {

// Only a to z are folded and other bytes stay as they are, so names that differ in the case of an
// accented letter are different names.
std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

// Calls `fn` with each "\"-separated part of `path`; stops when it returns false.
template <typename Fn>
bool ForEachPart(std::string_view path, Fn&& fn) {
    // Empty parts are passed on too: "\B" gives "" and then "B". An empty path gives one empty
    // part, so Find and Create turn it away before they get here.
    for (;;) {
        const std::size_t sep = path.find('\\');
        if (!fn(path.substr(0, sep))) return false;
        if (sep == std::string_view::npos) return true;
        path.remove_prefix(sep + 1);
    }
}

}  // namespace

// One key of the tree. Values sit in `values` in the order written and are reached through
// `index`. Deleting one only marks its slot dead, so the positions in `index` stay right until
// Compact moves the slots. Subkeys are held by unique_ptr, so a Node keeps its address while
// siblings come and go.
struct RegistryHive::Node {
    struct Value {
        std::string name;  // "" is the key's default value
        RegData data;
        bool live = true;
    };

    std::string name;  // as first written
    std::vector<Value> values;
    std::unordered_map<std::string, std::size_t> index;  // folded value name -> values[]
    std::size_t dead = 0;
    // By folded name, so a key's subkeys come in the same order whatever their case.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;

    // Holes are copied along with `index` and `dead`, so the positions fit the copy as they are.
    // The recursion goes as deep as the tree, which Create keeps within MaxKeyDepth.
    std::unique_ptr<Node> Copy() const {
        auto n = std::make_unique<Node>();
        n->name = name;
        n->values = values;
        n->index = index;
        n->dead = dead;
        for (const auto& [folded, child] : children) n->children.emplace(folded, child->Copy());
        return n;
    }

    // The pointer goes into `values` and holds only until a Set adds a value or a Remove compacts.
    Value* FindValue(std::string_view valueName) {
        auto it = index.find(FoldName(valueName));
        return it == index.end() ? nullptr : &values[it->second];
    }

    // Writing a name that exists replaces its data but keeps its place and first spelling: after
    // "Volume", a write to "VOLUME" changes the data of "Volume".
    void Set(std::string valueName, RegData data) {
        if (Value* v = FindValue(valueName)) {
            v->data = std::move(data);
            return;
        }
        // The new value will sit at the current size of `values`, so the entry is made before the
        // push; the name also has to be folded before it is moved away.
        index.emplace(FoldName(valueName), values.size());
        values.push_back(Value{std::move(valueName), std::move(data)});
    }

    bool Remove(std::string_view valueName) {
        auto it = index.find(FoldName(valueName));
        if (it == index.end()) return false;
        values[it->second].live = false;
        values[it->second].data = RegData();
        // With the entry gone, a later Set of this name appends a new slot at the end and leaves
        // the hole alone.
        index.erase(it);
        ++dead;
        Compact();
        return true;
    }

    // Deleted values leave holes until they outnumber the live ones, so a
    // long run of deletions stays linear.
    void Compact() {
        // With 40 values the 19th deletion changes nothing (38 < 40) and the 20th compacts,
        // leaving 20. Fewer than 16 holes are never swept, so small keys keep theirs.
        if (dead < 16 || dead * 2 < values.size()) return;
        std::erase_if(values, [](const Value& v) { return !v.live; });
        index.clear();
        for (std::size_t i = 0; i < values.size(); ++i) index.emplace(FoldName(values[i].name), i);
        dead = 0;
    }
};

RegistryHive::RegistryHive() : root_(std::make_unique<Node>()) {}
RegistryHive::RegistryHive(const RegistryHive& other) : root_(other.root_->Copy()) {}
RegistryHive& RegistryHive::operator=(const RegistryHive& other) {
    // The copy is complete before the old tree is released, so a failed allocation leaves this
    // hive as it was.
    if (this != &other) root_ = other.root_->Copy();
    return *this;
}
RegistryHive::RegistryHive(RegistryHive&& other) noexcept : root_(std::move(other.root_)) {
    // The other methods use root_ without testing it, so the moved-from hive gets an empty root
    // and stays usable.
    other.root_ = std::make_unique<Node>();
}
RegistryHive& RegistryHive::operator=(RegistryHive&& other) noexcept {
    // The trees trade places: the old content of this hive lives on in `other`, and neither root
    // is left null.
    std::swap(root_, other.root_);
    return *this;
}
RegistryHive::~RegistryHive() = default;

// Walks down from the root, one folded part per level, until a part is missing. The root itself is
// not handed out: an empty path gives null.
RegistryHive::Node* RegistryHive::Find(std::string_view path) const {
    if (path.empty()) return nullptr;
    Node* node = root_.get();
    std::string folded;
    ForEachPart(path, [&](std::string_view part) {
        folded.assign(part);
        for (char& c : folded) c = UpperAscii(c);
        auto it = node->children.find(folded);
        node = it == node->children.end() ? nullptr : it->second.get();
        return node != nullptr;
    });
    return node;
}

// Walks like Find but adds the missing keys. Null means an empty path or one of more than
// MaxKeyDepth parts; in the second case the keys made before the limit was met stay in the tree.
RegistryHive::Node* RegistryHive::Create(std::string_view path) {
    if (path.empty()) return nullptr;
    Node* node = root_.get();
    std::size_t depth = 0;
    std::string folded;
    const bool ok = ForEachPart(path, [&](std::string_view part) {
        if (++depth > MaxKeyDepth) return false;
        folded.assign(part);
        for (char& c : folded) c = UpperAscii(c);
        auto it = node->children.find(folded);
        if (it == node->children.end()) {
            auto child = std::make_unique<Node>();
            child->name = std::string(part);
            it = node->children.emplace(folded, std::move(child)).first;
        }
        node = it->second.get();
        return true;
    });
    return ok ? node : nullptr;
}

bool RegistryHive::KeyExists(std::string_view path) const { return Find(path) != nullptr; }

// The pointer reaches into the tree, so changing or deleting the key can invalidate it.
const RegData* RegistryHive::FindValue(std::string_view path, std::string_view name) const {
    Node* key = Find(path);
    if (!key) return nullptr;
    const Node::Value* v = key->FindValue(name);
    return v ? &v->data : nullptr;
}

void RegistryHive::CreateKey(std::string_view path) { Create(path); }

void RegistryHive::SetValue(std::string_view path, std::string_view name, RegData data) {
    if (Node* key = Create(path)) key->Set(std::string(name), std::move(data));
}

bool RegistryHive::DeleteValue(std::string_view path, std::string_view name) {
    Node* key = Find(path);
    return key && key->Remove(name);
}

// Erases the last part from its parent's children, which takes the whole subtree along. For "A\B"
// the parent is "A"; for "A" alone it is the root.
bool RegistryHive::DeleteKey(std::string_view path) {
    const std::size_t sep = path.rfind('\\');
    Node* parent = sep == std::string_view::npos ? (path.empty() ? nullptr : root_.get()) : Find(path.substr(0, sep));
    if (!parent) return false;
    auto it = parent->children.find(FoldName(sep == std::string_view::npos ? path : path.substr(sep + 1)));
    if (it == parent->children.end()) return false;
    parent->children.erase(it);
    return true;
}

// The order is that of the folded names, the spelling the one first written. A missing key gives
// an empty list, the same as a key without subkeys.
std::vector<std::string> RegistryHive::SubKeyNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Node* key = Find(path))
        for (const auto& [folded, child] : key->children) names.push_back(child->name);
    return names;
}

std::vector<std::string> RegistryHive::ValueNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Node* key = Find(path))
        for (const Node::Value& v : key->values)
            if (v.live) names.push_back(v.name);
    return names;
}

std::optional<RegistryHive> RegistryHive::Parse(std::string_view text, std::string* error) {
    auto fail = [&](std::size_t lineNo, const char* why) -> std::optional<RegistryHive> {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    RegistryHive hive;
    if (TrimLeft(TrimRight(text)).empty()) return hive;  // an empty file holds no keys

    bool headerSeen = false;
    Node* currentKey = nullptr;
    bool inDeletedKey = false;
    std::size_t pos = 0, lineNo = 0;
    std::string joined;
    auto nextLine = [&]() {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = TrimRight(text.substr(pos, end - pos));
        // After a last line without a newline, pos is one past the size, which ends the loop. A
        // text that ends in a newline yields one more, empty line, which is skipped.
        pos = end + 1;
        ++lineNo;
        return line;
    };
    while (pos <= text.size()) {
        std::string_view line = nextLine();
        const std::size_t firstLine = lineNo;
        // Long binary values continue on the next line after a trailing backslash.
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string_view::npos) {
            joined.assign(line);
            while (!joined.empty() && joined.back() == '\\' && pos <= text.size()) {
                joined.pop_back();
                joined += TrimLeft(nextLine());
            }
            line = joined;
        }
        std::string_view l = TrimLeft(line);
        if (l.empty() || l.front() == ';') continue;
        if (!headerSeen) {
            if (l != kHeader && l != kHeader4) return fail(firstLine, "not a registry file");
            headerSeen = true;
            continue;
        }
        if (l.front() == '[') {
            if (l.back() != ']' || l.size() < 3) return fail(firstLine, "bad key line");
            std::string_view path = l.substr(1, l.size() - 2);
            if (path.front() == '-') {
                // Deleting a key that is not there is no error. currentKey may now point into the
                // erased subtree; inDeletedKey keeps value lines from using it until a key line
                // sets a new one.
                hive.DeleteKey(path.substr(1));
                inDeletedKey = true;
                continue;
            }
            // Doubled or trailing separators would make unnamed keys. A leading one passes, as
            // Serialize writes such a line for a key below an unnamed first part.
            if (path.find("\\\\") != std::string_view::npos || path.back() == '\\') return fail(firstLine, "bad key path");
            currentKey = hive.Create(path);
            if (!currentKey) return fail(firstLine, "key path too deep");
            inDeletedKey = false;
            continue;
        }
        if (!currentKey || inDeletedKey) return fail(firstLine, "value outside a key");
        std::string name;
        std::string_view rest;
        if (l.front() == '@') {
            rest = l.substr(1);
        } else {
            auto after = ReadQuoted(l, name);
            if (!after) return fail(firstLine, "bad value name");
            rest = *after;
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') return fail(firstLine, "missing '='");
        RegData data;
        bool remove = false;
        if (!ParseData(rest.substr(1), data, remove)) return fail(firstLine, "bad value data");
        // Through the key's node: a lookup by path per value line would cost
        // the path's length each time.
        if (remove)
            currentKey->Remove(name);
        else
            currentKey->Set(std::move(name), std::move(data));
    }
    if (!headerSeen) return fail(1, "not a registry file");
    return hive;
}

std::string RegistryHive::Serialize() const {
    std::string out(kHeader);
    out += "\n";
    std::string path;
    // The lambda receives itself as `self` in order to recurse. All levels share `path`, so each
    // one has to leave it as it found it.
    auto write = [&out, &path](const Node& node, auto& self) -> void {
        // A path that starts with a separator has an unnamed first part; "[]"
        // would be no key line, and that part holds no values of its own.
        if (!path.empty() || std::any_of(node.values.begin(), node.values.end(), [](const Node::Value& v) { return v.live; }))
            out += "\n[" + path + "]\n";
        for (const Node::Value& v : node.values) {
            if (!v.live) continue;
            out += v.name.empty() ? std::string("@") : Quote(v.name);
            out += "=" + FormatData(v.data) + "\n";
        }
        for (const auto& [folded, child] : node.children) {
            const std::size_t before = path.size();
            path += '\\';
            path += child->name;
            self(*child, self);
            // Goes back from "A\B" to "A" before the next subkey is appended.
            path.resize(before);
        }
    };
    for (const auto& [folded, top] : root_->children) {
        path = top->name;
        write(*top, write);
    }
    return out;
}

}  // namespace vac
