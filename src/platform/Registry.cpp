#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "platform/FileSystem.h"

namespace vac {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// --- UTF-8 <-> UTF-16LE for hex(1)/hex(2) strings. Bytes that are not valid
// UTF-8 travel as lone low surrogates (0xDC00 + byte) so they round-trip.

std::vector<std::uint16_t> ToUtf16(const std::string& s) {
    std::vector<std::uint16_t> out;
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        unsigned c = p[i];
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        }
        if (!ok) {
            out.push_back(static_cast<std::uint16_t>(0xDC00 + c));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
        i += len;
    }
    return out;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string FromUtf16Bytes(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    while (!units.empty() && units.back() == 0) units.pop_back();  // the stored terminator
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(static_cast<char>(u - 0xDC00));
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

bool NeedsHexString(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20) return true;
    return false;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        if (i) out.push_back(',');
        out += buf;
    }
    return out;
}

// Reads a quoted text at the start of `s`; returns the rest after the closing quote.
std::optional<std::string_view> ReadQuoted(std::string_view s, std::string& out) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            return s.substr(i + 1);
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

bool ParseHexList(std::string_view s, std::vector<std::uint8_t>& out) {
    out.clear();
    s = TrimLeft(TrimRight(s));
    while (!s.empty()) {
        std::size_t comma = s.find(',');
        std::string_view item = TrimLeft(TrimRight(s.substr(0, comma)));
        if (item.empty() || item.size() > 2) return false;
        unsigned v = 0;
        for (char c : item) {
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        if (comma == std::string_view::npos) break;
        s = s.substr(comma + 1);
        if (TrimLeft(s).empty()) return false;
    }
    return true;
}

// The data part of a value line ("..." / dword:... / hex...: / -).
// Returns false when it cannot be read; `remove` is set for "-".
bool ParseData(std::string_view s, RegData& data, bool& remove) {
    remove = false;
    s = TrimRight(TrimLeft(s));
    if (s == "-") {
        remove = true;
        return true;
    }
    if (!s.empty() && s.front() == '"') {
        std::string text;
        auto rest = ReadQuoted(s, text);
        if (!rest || !TrimLeft(*rest).empty()) return false;
        data = RegData::String(std::move(text));
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        std::string_view digits = s.substr(6);
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t v = 0;
        for (char c : digits) {
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        data = RegData::Integer(v);
        return true;
    }
    if (s.substr(0, 3) == "hex") {
        std::string_view rest = s.substr(3);
        int kind = 3;
        if (!rest.empty() && rest.front() == '(') {
            const std::size_t close = rest.find(')');
            if (close == std::string_view::npos || close == 1 || close > 9) return false;
            kind = 0;
            for (char c : rest.substr(1, close - 1)) {
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else return false;
                kind = kind * 16 + d;
            }
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') return false;
        std::vector<std::uint8_t> bytes;
        if (!ParseHexList(rest.substr(1), bytes)) return false;
        if (kind == 1) {
            data = RegData::String(FromUtf16Bytes(bytes));
        } else if (kind == 3) {
            data = RegData::Binary(std::move(bytes));
        } else if (kind == 4 && bytes.size() == 4) {
            data = RegData::Integer(static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
                                    (static_cast<std::uint32_t>(bytes[3]) << 24));
        } else {
            data = RegData();
            data.type = RegDataType::Other;
            data.otherKind = kind;
            data.bytes = std::move(bytes);
        }
        return true;
    }
    return false;
}

std::string FormatData(const RegData& d) {
    switch (d.type) {
        case RegDataType::String:
            if (NeedsHexString(d.text)) {
                std::vector<std::uint8_t> bytes;
                for (std::uint16_t u : ToUtf16(d.text)) {
                    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
                }
                bytes.push_back(0);
                bytes.push_back(0);
                return "hex(1):" + HexBytes(bytes);
            }
            return Quote(d.text);
        case RegDataType::Integer: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", d.number);
            return buf;
        }
        case RegDataType::Binary:
            return "hex:" + HexBytes(d.bytes);
        case RegDataType::Other: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "hex(%x):", d.otherKind);
            return buf + HexBytes(d.bytes);
        }
    }
    return "\"\"";
}


}  // namespace

HKEY NormalizeRoot(HKEY root) {
    return (root >= HKEY_CLASSES_ROOT && root <= HKEY_DYN_DATA) ? root : HKEY_CURRENT_USER;
}

std::string RootName(HKEY root) {
    switch (NormalizeRoot(root)) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        case HKEY_PERFORMANCE_DATA: return "HKEY_PERFORMANCE_DATA";
        case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
        case HKEY_DYN_DATA: return "HKEY_DYN_DATA";
        default: return "HKEY_CURRENT_USER";
    }
}

// ---------------------------------------------------------------- RegistryHive

namespace {

std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

// Calls `fn` with each "\"-separated part of `path`; stops when it returns false.
template <typename Fn>
bool ForEachPart(std::string_view path, Fn&& fn) {
    for (;;) {
        const std::size_t sep = path.find('\\');
        if (!fn(path.substr(0, sep))) return false;
        if (sep == std::string_view::npos) return true;
        path.remove_prefix(sep + 1);
    }
}

}  // namespace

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

    std::unique_ptr<Node> Copy() const {
        auto n = std::make_unique<Node>();
        n->name = name;
        n->values = values;
        n->index = index;
        n->dead = dead;
        for (const auto& [folded, child] : children) n->children.emplace(folded, child->Copy());
        return n;
    }

    Value* FindValue(std::string_view valueName) {
        auto it = index.find(FoldName(valueName));
        return it == index.end() ? nullptr : &values[it->second];
    }

    void Set(std::string valueName, RegData data) {
        if (Value* v = FindValue(valueName)) {
            v->data = std::move(data);
            return;
        }
        index.emplace(FoldName(valueName), values.size());
        values.push_back(Value{std::move(valueName), std::move(data)});
    }

    bool Remove(std::string_view valueName) {
        auto it = index.find(FoldName(valueName));
        if (it == index.end()) return false;
        values[it->second].live = false;
        values[it->second].data = RegData();
        index.erase(it);
        ++dead;
        Compact();
        return true;
    }

    // Deleted values leave holes until they outnumber the live ones, so a
    // long run of deletions stays linear.
    void Compact() {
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
    if (this != &other) root_ = other.root_->Copy();
    return *this;
}
RegistryHive::RegistryHive(RegistryHive&& other) noexcept : root_(std::move(other.root_)) {
    other.root_ = std::make_unique<Node>();
}
RegistryHive& RegistryHive::operator=(RegistryHive&& other) noexcept {
    std::swap(root_, other.root_);
    return *this;
}
RegistryHive::~RegistryHive() = default;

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

bool RegistryHive::DeleteKey(std::string_view path) {
    const std::size_t sep = path.rfind('\\');
    Node* parent = sep == std::string_view::npos ? (path.empty() ? nullptr : root_.get()) : Find(path.substr(0, sep));
    if (!parent) return false;
    auto it = parent->children.find(FoldName(sep == std::string_view::npos ? path : path.substr(sep + 1)));
    if (it == parent->children.end()) return false;
    parent->children.erase(it);
    return true;
}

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
                hive.DeleteKey(path.substr(1));
                inDeletedKey = true;
                continue;
            }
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
            path.resize(before);
        }
    };
    for (const auto& [folded, top] : root_->children) {
        path = top->name;
        write(*top, write);
    }
    return out;
}

// ---------------------------------------------------------------- Registry

namespace {

std::string UserConfigDir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
        return std::string(xdg) + "/vantle-audio-converter";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + "/.config/vantle-audio-converter";
}

// Who a hive file is: a parse stays good while all of these stay the same.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileIdentity Of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
    bool operator==(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
    // File times tick coarsely: a file changed within the last second may be
    // changed again without its times moving, so its parse is not kept.
    bool Settled() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const timespec& last = (ctime.tv_sec > mtime.tv_sec || (ctime.tv_sec == mtime.tv_sec && ctime.tv_nsec > mtime.tv_nsec)) ? ctime : mtime;
        return now.tv_sec - last.tv_sec >= 2;
    }
};

enum class HiveRead { Missing, Unreadable, Ok };

// Opens without blocking (a FIFO would stall a plain open) and reads only a
// regular file of at most MaxHiveSize bytes.
HiveRead ReadHiveFile(const std::string& path, std::string& text, FileIdentity& id) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? HiveRead::Missing : HiveRead::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > Registry::MaxHiveSize) {
        ::close(fd);
        return HiveRead::Unreadable;
    }
    id = FileIdentity::Of(st);
    try {
        text.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return HiveRead::Unreadable;
    }
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            // The file may have grown since the fstat; a bounded peek tells.
            if (text.size() >= static_cast<std::size_t>(Registry::MaxHiveSize)) {
                char extra;
                const ssize_t n = ::read(fd, &extra, 1);
                ::close(fd);
                return n == 0 ? HiveRead::Ok : HiveRead::Unreadable;
            }
            text.resize(std::min<std::size_t>(text.size() + 65536, static_cast<std::size_t>(Registry::MaxHiveSize)));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return HiveRead::Unreadable;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(done);
    if (done != static_cast<std::size_t>(st.st_size)) id.size = -1;  // changed while read: never cached
    return HiveRead::Ok;
}

// The last parse of each hive file.
class HiveCache {
public:
    std::shared_ptr<const RegistryHive> Get(const std::string& path, const FileIdentity& id) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path);
        return it != entries_.end() && it->second.id == id ? it->second.hive : nullptr;
    }
    void Put(const std::string& path, const FileIdentity& id, std::shared_ptr<const RegistryHive> hive) {
        std::lock_guard lock(mutex_);
        if (id.size < 0 || !id.Settled()) {
            entries_.erase(path);
            return;
        }
        entries_[path] = Entry{id, std::move(hive)};
    }

private:
    struct Entry {
        FileIdentity id;
        std::shared_ptr<const RegistryHive> hive;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

HiveCache& Cache() {
    static HiveCache cache;
    return cache;
}

// What the hive at `path` holds; empty when it is missing, unreadable or broken.
std::shared_ptr<const RegistryHive> LoadHive(const std::string& path) {
    static const auto empty = std::make_shared<const RegistryHive>();
    // Ask for the identity first, so an unchanged file is not even read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return empty;
    if (auto cached = Cache().Get(path, FileIdentity::Of(st))) return cached;
    std::string text;
    FileIdentity id;
    if (ReadHiveFile(path, text, id) != HiveRead::Ok) return empty;
    if (auto cached = Cache().Get(path, id)) return cached;
    auto parsed = RegistryHive::Parse(text);
    auto hive = parsed ? std::make_shared<const RegistryHive>(std::move(*parsed)) : empty;
    Cache().Put(path, id, hive);
    return hive;
}


// Temp files of writers that died before their rename. Only the lock holder
// writes one, so under the lock every one found is stale.
void RemoveStaleTempFiles(const std::string& path) {
    const fs::path target(FollowLinks(path));
    const std::string name = target.filename().string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
        if (IsReplaceTempOf(entry.path().filename().string(), name)) fs::remove(entry.path(), ec);
    }
}

std::string Failure(const char* what, const std::string& path, int error) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(error);
}

// Moves an unreadable hive out of the way under a name no other file has.
void KeepAside(const std::string& path) {
    std::string target = path + ".bad";
    for (int i = 1; fs::exists(target) && i < 1000; ++i) target = path + ".bad." + std::to_string(i);
    ::rename(path.c_str(), target.c_str());
}

class FileLock {
public:
    explicit FileLock(const std::string& path) {
        // A lock file that is a FIFO or a device must not stall the open.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd_ < 0) error_ = errno;
        if (struct stat st {}; fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
            error_ = EINVAL;
        }
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    error_ = errno;
                    ::close(fd_);
                    fd_ = -1;
                    break;
                }
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace

std::string Registry::HiveFile(HKEY root) {
    root = NormalizeRoot(root);
    if (root == HKEY_LOCAL_MACHINE) {
        if (const char* dir = std::getenv("VAC_MACHINE_DIR"); dir && *dir) return std::string(dir) + "/machine.reg";
        return ProgramRoot() + "/etc/vantle-audio-converter/machine.reg";
    }
    const std::string dir = UserConfigDir();
    switch (root) {
        case HKEY_CLASSES_ROOT: return dir + "/classes_root.reg";
        case HKEY_USERS: return dir + "/users.reg";
        case HKEY_PERFORMANCE_DATA: return dir + "/performance_data.reg";
        case HKEY_CURRENT_CONFIG: return dir + "/current_config.reg";
        case HKEY_DYN_DATA: return dir + "/dyn_data.reg";
        default: return dir + "/user.reg";
    }
}

RegistryHive Registry::Load(HKEY root) { return *LoadHive(HiveFile(root)); }

bool Registry::Modify(HKEY root, const std::function<bool(RegistryHive&)>& change, std::string* error) {
    const std::string path = HiveFile(root);
    const std::string dir = fs::path(path).parent_path().string();
    auto fail = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (!ForceDirectories(dir)) return fail(Failure("Cannot create the folder", dir, errno ? errno : EIO));
    FileLock lock(path + ".lock");
    if (!lock.Held()) return fail(Failure("Cannot lock", path + ".lock", lock.Error()));
    RemoveStaleTempFiles(path);

    std::string text;
    FileIdentity id;
    RegistryHive hive;
    switch (ReadHiveFile(path, text, id)) {
        case HiveRead::Missing:
            break;
        case HiveRead::Unreadable:
            // There but not ours to read: leave it alone.
            return fail("\"" + path + "\" is not a settings file this program can read (not a regular file, "
                        "too large, or no permission)");
        case HiveRead::Ok:
            if (auto cached = Cache().Get(path, id)) {
                hive = *cached;
            } else if (auto parsed = RegistryHive::Parse(text)) {
                hive = std::move(*parsed);
            } else {
                KeepAside(FollowLinks(path));
            }
            break;
    }
    text = std::string();
    if (!change(hive)) return true;
    struct stat written {};
    if (const int e = ReplaceFileContents(path, hive.Serialize(), 0600, &written); e != 0)
        return fail(Failure("Cannot write", path, e));
    Cache().Put(path, FileIdentity::Of(written), std::make_shared<const RegistryHive>(std::move(hive)));
    return true;
}

std::string Registry::FullPath(HKEY root, std::string_view key) {
    std::string path = RootName(root);
    if (!key.empty()) {
        path += '\\';
        path += key;
    }
    return path;
}

bool Registry::KeyExists(HKEY root, std::string_view key) {
    return LoadHive(HiveFile(root))->KeyExists(FullPath(root, key));
}

std::optional<RegData> Registry::ReadValue(HKEY root, std::string_view key, std::string_view name) {
    const auto hive = LoadHive(HiveFile(root));
    if (const RegData* d = hive->FindValue(FullPath(root, key), name)) return *d;
    return std::nullopt;
}

bool Registry::WriteValue(HKEY root, std::string_view key, std::string_view name, RegData data) {
    const std::string path = FullPath(root, key);
    return Modify(root, [&](RegistryHive& hive) {
        hive.SetValue(path, name, std::move(data));
        return true;
    });
}

bool Registry::DeleteValue(HKEY root, std::string_view key, std::string_view name) {
    const std::string path = FullPath(root, key);
    bool found = false;
    const bool ok = Modify(root, [&](RegistryHive& hive) { return found = hive.DeleteValue(path, name); });
    return ok && found;
}

bool Registry::DeleteKey(HKEY root, std::string_view key) {
    if (key.empty()) return false;
    const std::string path = FullPath(root, key);
    bool found = false;
    const bool ok = Modify(root, [&](RegistryHive& hive) { return found = hive.DeleteKey(path); });
    return ok && found;
}

std::vector<std::string> Registry::SubKeyNames(HKEY root, std::string_view key) {
    return LoadHive(HiveFile(root))->SubKeyNames(FullPath(root, key));
}

std::vector<std::string> Registry::ValueNames(HKEY root, std::string_view key) {
    return LoadHive(HiveFile(root))->ValueNames(FullPath(root, key));
}

}  // namespace vac
