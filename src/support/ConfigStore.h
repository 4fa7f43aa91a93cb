#pragma once
// Typed access to the settings store and the program's key paths.
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "support/Variant.h"

namespace vac {

// Removes one trailing and then one leading backslash from a non-empty Key,
// then up to two leading backslashes from Name.
void NormalizeRegPath(std::string& key, std::string& name);

// Reads Name under Key with the kind of `def`; any failure (missing key or
// value, a value stored as another kind) gives `def`. Never throws.
Variant ReadRegValue(HKEY root, std::string key, std::string name, const Variant& def);

// Writes Value under Key (created with its parents) with the kind of its tag;
// Empty writes nothing. Never throws; reports true.
bool WriteRegValue(HKEY root, std::string key, std::string name, const Variant& value);

// True when Key exists under the root and holds a value named Name.
bool RegValueExists(HKEY root, std::string key, std::string name);

// Gathers what WriteRegValue writes on this thread while it lives and stores
// it at Commit with one replace of each settings file touched, instead of one
// replace (and two fsyncs) per value. Reads on this thread see the gathered
// values. A batch made while another lives joins the outer one, which
// commits. Values that are stored already as they are cost no write.
class TRegWriteBatch {
public:
    TRegWriteBatch();
    // Commits what is still gathered; a failure is dropped.
    ~TRegWriteBatch();
    TRegWriteBatch(const TRegWriteBatch&) = delete;
    TRegWriteBatch& operator=(const TRegWriteBatch&) = delete;

    // False, with the reason in `error`, when a settings file could not be written.
    bool Commit(std::string* error = nullptr);

    // The batch gathering on this thread, or null.
    static TRegWriteBatch* Active();

private:
    friend bool WriteRegValue(HKEY, std::string, std::string, const Variant&);
    friend std::optional<RegData> LookupRegValue(HKEY, const std::string&, const std::string&, bool*);
    struct Op {
        HKEY root;
        std::string path;  // full key path
        std::string name;
        std::optional<RegData> data;  // none: the key is only created
    };
    TRegWriteBatch* outer_;
    std::vector<Op> ops_;
};

class TVLConstants {
public:
    // The folder of the encoder libraries (the system folder).
    static std::string GetWindowsFolder();
};

// Where the encoder libraries are expected and how they get there, for a
// message about one that is missing or broken.
std::string EncoderLibrariesHint();

// The program's key paths, filled once by InitRegistryPaths.
extern std::string MakerKey;
extern std::string FreeStuffKey;
extern std::string ProgramKey;
extern std::string ExternalEncoderKey;
extern std::string ProgramName;
extern const std::string SettingsKey;
// The LAME library file, from the user's settings with the system folder's
// lame_enc.dll as default.
extern std::string LameLibraryPath;

// Resolves the key paths in start-up order: MakerKey, FreeStuffKey, the LAME
// library path, ProgramKey, ExternalEncoderKey, ProgramName. Running it again
// resolves them anew (tests change the store between runs).
void InitRegistryPaths();

}  // namespace vac
