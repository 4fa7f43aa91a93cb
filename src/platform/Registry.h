#pragma once
// The settings store that stands in for the registry. Each root key (hive) is
// a text file in the registry export format, which a person can read and edit.
// Key and value names compare without regard to letter case. Writes reread the
// file under an advisory lock and replace it atomically, so two processes
// never lose each other's values and a crash leaves the old or the new file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vac {

using HKEY = std::uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// A root outside the predefined range means HKEY_CURRENT_USER.
HKEY NormalizeRoot(HKEY root);
// "HKEY_CURRENT_USER" and so on.
std::string RootName(HKEY root);

enum class RegDataType {
    String,   // REG_SZ
    Integer,  // REG_DWORD
    Binary,   // REG_BINARY
    Other,    // any other kind found in a file; kept as it was, never read as a value
};

struct RegData {
    RegDataType type = RegDataType::String;
    std::string text;                 // String
    std::uint32_t number = 0;         // Integer
    std::vector<std::uint8_t> bytes;  // Binary, Other
    std::uint32_t otherKind = 0;      // Other: the N of hex(N), up to 8 hex digits

    static RegData String(std::string s) { RegData d; d.type = RegDataType::String; d.text = std::move(s); return d; }
    static RegData Integer(std::uint32_t n) { RegData d; d.type = RegDataType::Integer; d.number = n; return d; }
    static RegData Binary(std::vector<std::uint8_t> b) { RegData d; d.type = RegDataType::Binary; d.bytes = std::move(b); return d; }
    bool operator==(const RegData&) const = default;
};

// The parsed content of one hive file. Key paths are full paths that start
// with the root's name ("HKEY_CURRENT_USER\Software\Vantle").
class RegistryHive {
public:
    // Deeper key paths are refused, as the registry itself refuses them.
    static constexpr std::size_t MaxKeyDepth = 512;

    RegistryHive();
    RegistryHive(const RegistryHive& other);
    RegistryHive& operator=(const RegistryHive& other);
    RegistryHive(RegistryHive&&) noexcept;
    RegistryHive& operator=(RegistryHive&&) noexcept;
    ~RegistryHive();

    // Nothing when `text` is not a registry file; `error` then tells why.
    // Takes time in proportion to the text's length.
    static std::optional<RegistryHive> Parse(std::string_view text, std::string* error = nullptr);
    std::string Serialize() const;

    bool KeyExists(std::string_view path) const;
    const RegData* FindValue(std::string_view path, std::string_view name) const;
    // Creates the key and its missing parents.
    void SetValue(std::string_view path, std::string_view name, RegData data);
    bool DeleteValue(std::string_view path, std::string_view name);
    void CreateKey(std::string_view path);
    // Deletes the key and everything under it.
    bool DeleteKey(std::string_view path);
    std::vector<std::string> SubKeyNames(std::string_view path) const;
    std::vector<std::string> ValueNames(std::string_view path) const;

private:
    struct Node;
    Node* Find(std::string_view path) const;
    Node* Create(std::string_view path);
    std::unique_ptr<Node> root_;  // above the root keys; has no name of its own
};

class Registry {
public:
    // The file that holds a root's keys.
    static std::string HiveFile(HKEY root);

    // What the hive file holds now; empty when it is missing or cannot be
    // read or parsed. A file that is not a regular file (a FIFO, a device) or
    // is larger than MaxHiveSize is not read. The parse is kept while the
    // file stays the same (device, inode, size, change times).
    static RegistryHive Load(HKEY root);
    static constexpr std::int64_t MaxHiveSize = 16 * 1024 * 1024;

    // Rereads the hive under the lock, lets `change` alter it and replaces the
    // file when `change` returns true. A file that cannot be parsed is moved
    // aside (".bad") first. False when the file cannot be written, and when
    // it cannot be read (not a regular file, too large, no permission): such
    // a file is never changed or moved. `error` (when given) receives the
    // reason of a failure. The file is replaced once per call; a hive that
    // is a symbolic link keeps the link and has its target replaced.
    static bool Modify(HKEY root, const std::function<bool(RegistryHive&)>& change, std::string* error = nullptr);

    // Convenience wrappers over Load and Modify.
    static bool KeyExists(HKEY root, std::string_view key);
    static std::optional<RegData> ReadValue(HKEY root, std::string_view key, std::string_view name);
    static bool WriteValue(HKEY root, std::string_view key, std::string_view name, RegData data);
    static bool DeleteValue(HKEY root, std::string_view key, std::string_view name);
    static bool DeleteKey(HKEY root, std::string_view key);
    static std::vector<std::string> SubKeyNames(HKEY root, std::string_view key);
    static std::vector<std::string> ValueNames(HKEY root, std::string_view key);

    // "HKEY_CURRENT_USER\" + key, or the root's name alone for an empty key.
    static std::string FullPath(HKEY root, std::string_view key);
};

}  // namespace vac
