#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/FileSystem.h"

namespace vac {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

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

std::string_view ParentOf(std::string_view path) {
    const std::size_t sep = path.rfind('\\');
    return sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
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

std::string RegistryHive::Fold(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    // The separator sorts before every other character, so a key's subkeys
    // follow it directly in the map.
    for (char c : path) out.push_back(c == '\\' ? '\x01' : UpperAscii(c));
    return out;
}

RegistryHive::Key* RegistryHive::Find(std::string_view path) {
    auto it = keys_.find(Fold(path));
    return it == keys_.end() ? nullptr : &it->second;
}

const RegistryHive::Key* RegistryHive::Find(std::string_view path) const {
    auto it = keys_.find(Fold(path));
    return it == keys_.end() ? nullptr : &it->second;
}

bool RegistryHive::KeyExists(std::string_view path) const { return Find(path) != nullptr; }

const RegData* RegistryHive::FindValue(std::string_view path, std::string_view name) const {
    const Key* key = Find(path);
    if (!key) return nullptr;
    for (const Value& v : key->values)
        if (SameName(v.name, name)) return &v.data;
    return nullptr;
}

void RegistryHive::CreateKey(std::string_view path) {
    if (path.empty() || Find(path)) return;
    if (std::string_view parent = ParentOf(path); !parent.empty()) CreateKey(parent);
    keys_.emplace(Fold(path), Key{std::string(path), {}});
}

void RegistryHive::SetValue(std::string_view path, std::string_view name, RegData data) {
    CreateKey(path);
    Key* key = Find(path);
    for (Value& v : key->values) {
        if (SameName(v.name, name)) {
            v.data = std::move(data);
            return;
        }
    }
    key->values.push_back(Value{std::string(name), std::move(data)});
}

bool RegistryHive::DeleteValue(std::string_view path, std::string_view name) {
    Key* key = Find(path);
    if (!key) return false;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (SameName(it->name, name)) {
            key->values.erase(it);
            return true;
        }
    }
    return false;
}

bool RegistryHive::DeleteKey(std::string_view path) {
    const std::string folded = Fold(path);
    auto it = keys_.find(folded);
    if (it == keys_.end()) return false;
    const std::string prefix = folded + '\x01';
    it = keys_.erase(it);
    while (it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = keys_.erase(it);
    return true;
}

std::vector<std::string> RegistryHive::SubKeyNames(std::string_view path) const {
    std::vector<std::string> names;
    const std::string prefix = Fold(path) + '\x01';
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string_view rest = std::string_view(it->second.path).substr(prefix.size());
        if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

std::vector<std::string> RegistryHive::ValueNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Key* key = Find(path))
        for (const Value& v : key->values) names.push_back(v.name);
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
    std::string currentKey;
    bool inDeletedKey = false;
    std::size_t pos = 0, lineNo = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line(TrimRight(text.substr(pos, end - pos)));
        pos = end + 1;
        ++lineNo;
        const std::size_t firstLine = lineNo;
        // Long binary values continue on the next line after a trailing backslash.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && pos <= text.size()) {
            line.pop_back();
            end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            line += TrimLeft(TrimRight(text.substr(pos, end - pos)));
            pos = end + 1;
            ++lineNo;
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
            currentKey = std::string(path);
            inDeletedKey = false;
            hive.CreateKey(currentKey);
            continue;
        }
        if (currentKey.empty() || inDeletedKey) return fail(firstLine, "value outside a key");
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
        if (remove)
            hive.DeleteValue(currentKey, name);
        else
            hive.SetValue(currentKey, name, std::move(data));
    }
    if (!headerSeen) return fail(1, "not a registry file");
    return hive;
}

std::string RegistryHive::Serialize() const {
    std::string out(kHeader);
    out += "\n";
    for (const auto& [folded, key] : keys_) {
        out += "\n[" + key.path + "]\n";
        for (const Value& v : key.values) {
            out += v.name.empty() ? std::string("@") : Quote(v.name);
            out += "=" + FormatData(v.data) + "\n";
        }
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

std::optional<std::string> ReadWholeFile(const std::string& path, bool& exists) {
    exists = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    exists = true;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `path` with `data`: temp file beside it, fsync, rename, fsync the folder.
bool ReplaceFile(const std::string& path, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    mode_t mode = 0600;
    if (struct stat st {}; ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    const std::string dir = fs::path(path).parent_path().string();
    if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Temp files of writers that died before their rename. Only the lock holder
// writes one, so under the lock every one found is stale.
void RemoveStaleTempFiles(const std::string& path) {
    const fs::path target(path);
    const std::string prefix = target.filename().string() + ".tmp.";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
    }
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
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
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

private:
    int fd_ = -1;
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

RegistryHive Registry::Load(HKEY root) {
    bool exists = false;
    auto text = ReadWholeFile(HiveFile(root), exists);
    if (!text) return {};
    auto hive = RegistryHive::Parse(*text);
    return hive ? std::move(*hive) : RegistryHive();
}

bool Registry::Modify(HKEY root, const std::function<bool(RegistryHive&)>& change) {
    const std::string path = HiveFile(root);
    const std::string dir = fs::path(path).parent_path().string();
    if (!ForceDirectories(dir)) return false;
    FileLock lock(path + ".lock");
    if (!lock.Held()) return false;
    RemoveStaleTempFiles(path);

    bool exists = false;
    auto text = ReadWholeFile(path, exists);
    RegistryHive hive;
    if (exists) {
        if (!text) return false;  // there but unreadable: leave it alone
        auto parsed = RegistryHive::Parse(*text);
        if (parsed)
            hive = std::move(*parsed);
        else
            KeepAside(path);
    }
    if (!change(hive)) return true;
    return ReplaceFile(path, hive.Serialize());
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
    return Load(root).KeyExists(FullPath(root, key));
}

std::optional<RegData> Registry::ReadValue(HKEY root, std::string_view key, std::string_view name) {
    const RegistryHive hive = Load(root);
    if (const RegData* d = hive.FindValue(FullPath(root, key), name)) return *d;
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
    return Load(root).SubKeyNames(FullPath(root, key));
}

std::vector<std::string> Registry::ValueNames(HKEY root, std::string_view key) {
    return Load(root).ValueNames(FullPath(root, key));
}

}  // namespace vac
