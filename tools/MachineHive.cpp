// vac-machine-hive MACHINE_DIR SYSTEM_DIR
//
// Does the installer's part for a build or an installed tree: names the
// encoder libraries of SYSTEM_DIR in the machine hive of MACHINE_DIR, keeping
// every other value the hive holds.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Registry.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MACHINE_DIR SYSTEM_DIR\n", argv[0]);
        return 2;
    }
    // The program loads libraries by full path only.
    const std::string system = vac::AbsolutePath(argv[2]);
    const std::string machine = vac::AbsolutePath(argv[1]);
    ::setenv("VAC_MACHINE_DIR", machine.c_str(), 1);
    using namespace vac;
    const std::string key = Registry::FullPath(HKEY_LOCAL_MACHINE, "Software\\Vantle");
    const bool ok = Registry::Modify(HKEY_LOCAL_MACHINE, [&](RegistryHive& hive) {
        hive.SetValue(key, "FhgEncoder", RegData::String(system + "/vlfhgenc.dll"));
        hive.SetValue(key, "LameEnc", RegData::String(system + "/lame_enc.dll"));
        return true;
    });
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], Registry::HiveFile(HKEY_LOCAL_MACHINE).c_str());
        return 1;
    }
    return 0;
}
