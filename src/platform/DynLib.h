#pragma once
// Run-time loading of the encoder libraries, by full path.
#include <string>

namespace vac {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library at `path` with every symbol resolved now. False on
    // failure, with the reason in Error().
    bool Load(const std::string& path);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    // Keeps the library loaded after this object is destroyed.
    void Release() { handle_ = nullptr; }
    const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace vac
