/*
 * Keeps typed settings in the registry store: a Variant becomes RegData on writing, and on reading
 * the type of the default decides which stored kind is accepted. WriteRegValue goes straight to
 * Registry::Modify or, while the thread has a batch open, adds to the outermost one, which writes
 * when committed or destroyed. Reads pass through LookupRegValue, which lays gathered writes over
 * the store's content. InitRegistryPaths fills the key and path globals and has to run before they
 * are used.
 */
#include "support/ConfigStore.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/FileSystem.h"

namespace vac {

std::string MakerKey;
std::string FreeStuffKey;
std::string ProgramKey;
std::string ExternalEncoderKey;
std::string ProgramName;
const std::string SettingsKey = "SOFTWARE\\Vantle\\Vantle MP3 Encoder";
std::string LameLibraryPath;

// The key loses one backslash at each end, the name up to two at its front: the key "\A\B\"
// becomes "A\B". The key is tested for empty again because "\" alone has nothing left after the
// first step.
void NormalizeRegPath(std::string& key, std::string& name) {
    if (!key.empty()) {
        if (key.back() == '\\') key.pop_back();
        if (!key.empty() && key.front() == '\\') key.erase(0, 1);
    }
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
}

namespace {

// Data of another kind or length counts as no value, so the caller falls back to its default. The
// bytes are taken as they lie in memory, with no conversion of byte order.
std::optional<double> ReadEightBytes(const RegData& d) {
    if (d.type != RegDataType::Binary || d.bytes.size() != 8) return std::nullopt;
    double v;
    std::memcpy(&v, d.bytes.data(), 8);
    return v;
}

// `p` must point to eight readable bytes; both a double and a scaled currency integer are passed
// in.
RegData EightBytes(const void* p) {
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), p, 8);
    return RegData::Binary(std::move(bytes));
}

// The innermost batch alive on this thread; other threads do not see it.
thread_local TRegWriteBatch* t_batch = nullptr;

}  // namespace

// Batches form a chain through outer_, so they have to be destroyed on the same thread in the
// reverse order of their creation, as nested locals are.
TRegWriteBatch::TRegWriteBatch() : outer_(t_batch) { t_batch = this; }

TRegWriteBatch::~TRegWriteBatch() {
    // Writes what is still gathered; right after an explicit Commit there is nothing left to
    // write.
    Commit();
    t_batch = outer_;
}

// The outermost batch collects the writes, so the ops_ of a nested one stays empty.
TRegWriteBatch* TRegWriteBatch::Active() {
    TRegWriteBatch* b = t_batch;
    while (b && b->outer_) b = b->outer_;
    return b;
}

bool TRegWriteBatch::Commit(std::string* error) {
    // A joined batch leaves the writing to the outer one.
    if (outer_) return true;
    std::vector<Op> ops;
    // The list is emptied before anything is written, so the operations of a failed commit are not
    // tried again.
    ops.swap(ops_);
    bool ok = true;
    std::vector<HKEY> roots;
    for (const Op& op : ops)
        if (std::find(roots.begin(), roots.end(), op.root) == roots.end()) roots.push_back(op.root);
    // One Modify per root replays that root's operations in the order gathered, so the last write
    // to a name wins. A root that fails does not stop the others, and `error` gets the first
    // reason.
    for (const HKEY root : roots) {
        std::string reason;
        const bool written = Registry::Modify(
            root,
            [&](RegistryHive& hive) {
                bool changed = false;
                for (const Op& op : ops) {
                    if (op.root != root) continue;
                    // An operation without data only asks for the key to exist.
                    if (!op.data) {
                        if (!hive.KeyExists(op.path)) {
                            hive.CreateKey(op.path);
                            changed = true;
                        }
                        continue;
                    }
                    const RegData* now = hive.FindValue(op.path, op.name);
                    // A value equal to the stored one is no change; when that holds for all of
                    // them, the callback returns false.
                    if (now && *now == *op.data) continue;
                    hive.SetValue(op.path, op.name, *op.data);
                    changed = true;
                }
                return changed;
            },
            &reason);
        if (!written && ok) {
            ok = false;
            if (error) *error = reason;
        }
    }
    return ok;
}

// A value as a read on this thread sees it: the store's, or one a batch has
// gathered. `keyExists` (when given) tells whether the key is there.
std::optional<RegData> LookupRegValue(HKEY root, const std::string& key, const std::string& name, bool* keyExists) {
    const std::string path = Registry::FullPath(root, key);
    TRegWriteBatch* batch = TRegWriteBatch::Active();
    const bool pending = batch && std::any_of(batch->ops_.begin(), batch->ops_.end(),
                                              [root](const TRegWriteBatch::Op& op) { return op.root == root; });
    // With nothing gathered for this root and no question about the key, a direct read is enough.
    if (!pending && !keyExists) return Registry::ReadValue(root, key, name);
    // The gathered operations are applied to this local hive and not to the store. The value found
    // is returned as a copy, because the hive ends with the call.
    RegistryHive hive = Registry::Load(root);
    if (pending) {
        for (const TRegWriteBatch::Op& op : batch->ops_) {
            if (op.root != root) continue;
            if (op.data) hive.SetValue(op.path, op.name, *op.data);
            else hive.CreateKey(op.path);
        }
    }
    if (keyExists) *keyExists = hive.KeyExists(path);
    if (const RegData* d = hive.FindValue(path, name)) return *d;
    return std::nullopt;
}

Variant ReadRegValue(HKEY root, std::string key, std::string name, const Variant& def) {
    try {
        NormalizeRegPath(key, name);
        const auto data = LookupRegValue(root, key, name, nullptr);
        if (!data) return def;
        // The stored kind has to fit the type of the default: with an integer default, a stored
        // text is ignored and the default comes back.
        switch (def.Type()) {
            case VarType::Null:
            case VarType::SmallInt:
            case VarType::Integer:
            case VarType::Byte:
                // Numbers from 0x80000000 up come back negative: WriteRegValue stores -1 as
                // 0xFFFFFFFF, and this turns it into -1 again.
                if (data->type == RegDataType::Integer) return Variant(static_cast<int>(data->number));
                return def;
            case VarType::Boolean:
                if (data->type == RegDataType::Integer) return Variant(data->number != 0);
                return def;
            case VarType::Single:
            case VarType::Double:
                if (auto v = ReadEightBytes(*data)) return Variant(*v);
                return def;
            case VarType::Date:
                if (auto v = ReadEightBytes(*data)) return Variant::Date(*v);
                return def;
            case VarType::Currency:
                if (data->type == RegDataType::Binary && data->bytes.size() == 8) {
                    std::int64_t scaled;
                    std::memcpy(&scaled, data->bytes.data(), 8);
                    return Variant::Currency(scaled);
                }
                return def;
            case VarType::String:
                if (data->type == RegDataType::String) return Variant(data->text);
                return def;
            default:
                return def;
        }
    } catch (...) {
        return def;
    }
}

bool WriteRegValue(HKEY root, std::string key, std::string name, const Variant& value) {
    try {
        NormalizeRegPath(key, name);
        // Stays empty for a type that has no stored form; then only the key is created.
        std::optional<RegData> data;
        switch (value.Type()) {
            case VarType::Null:
            case VarType::SmallInt:
            case VarType::Integer:
            case VarType::Byte:
                data = RegData::Integer(static_cast<std::uint32_t>(value.AsInt64()));
                break;
            case VarType::Boolean:
                data = RegData::Integer(value.AsBool() ? 1 : 0);
                break;
            case VarType::Single:
            case VarType::Double:
            case VarType::Date: {
                const double v = value.AsDouble();
                data = EightBytes(&v);
                break;
            }
            case VarType::Currency: {
                const std::int64_t v = value.CurrencyScaled();
                data = EightBytes(&v);
                break;
            }
            case VarType::String:
                data = RegData::String(value.AsString());
                break;
            default:
                break;
        }
        if (TRegWriteBatch* batch = TRegWriteBatch::Active()) {
            // An empty `data` is queued as well, and Commit takes it as a request to create the
            // key.
            batch->ops_.push_back({NormalizeRoot(root), Registry::FullPath(root, key), name, std::move(data)});
        } else if (data) {
            Registry::Modify(root, [&](RegistryHive& hive) {
                hive.SetValue(Registry::FullPath(root, key), name, std::move(*data));
                return true;
            });
        } else {
            // Opening a key for writing creates it even when nothing is written.
            Registry::Modify(root, [&](RegistryHive& hive) {
                const std::string path = Registry::FullPath(root, key);
                if (hive.KeyExists(path)) return false;
                hive.CreateKey(path);
                return true;
            });
        }
    } catch (...) {
    }
    return true;
}

bool RegValueExists(HKEY root, std::string key, std::string name) {
    try {
        bool keyExists = false;
        const bool found = LookupRegValue(root, key, name, &keyExists).has_value();
        return keyExists && found;
    } catch (...) {
        return false;
    }
}

std::string TVLConstants::GetWindowsFolder() { return SystemFolder(); }

std::string EncoderLibrariesHint() {
    return "The encoder libraries are expected in " + TVLConstants::GetWindowsFolder() +
           "; the program's install step puts them there (cmake --install on the build folder, or a reinstall of the "
           "package).";
}

// The order matters: FreeStuffKey and ProgramKey are looked up under MakerKey, LameLibraryPath
// under FreeStuffKey, and ProgramName under ProgramKey, which also supplies the default of
// ExternalEncoderKey. With nothing stored, FreeStuffKey is MakerKey followed by "\FreeStuff".
void InitRegistryPaths() {
    MakerKey = ReadRegValue(HKEY_CURRENT_USER, "", "HKEY_VANTLE_PATH", "Software\\Vantle").AsString();
    FreeStuffKey = ReadRegValue(HKEY_CURRENT_USER, MakerKey, "PROGRAM_FILS_PATH", MakerKey + "\\FreeStuff").AsString();
    LameLibraryPath = ReadRegValue(HKEY_CURRENT_USER, FreeStuffKey, "FhgEncoder",
                                   TVLConstants::GetWindowsFolder() + "/lame_enc.dll")
                          .AsString();
    ProgramKey = ReadRegValue(HKEY_LOCAL_MACHINE, MakerKey, "REGISTRY_PATH_MP3_ENCODER",
                              MakerKey + "\\Vantle Audio Converter")
                     .AsString();
    ExternalEncoderKey = ReadRegValue(HKEY_LOCAL_MACHINE, MakerKey, "REGISTRY_PATH_MP3_EXTERNAL",
                                      ProgramKey + "\\External Encoder")
                             .AsString();
    ProgramName = ReadRegValue(HKEY_LOCAL_MACHINE, ProgramKey, "VL_MP3_ENCODER_NAME", "Vantle Audio Converter").AsString();
}

}  // namespace vac
