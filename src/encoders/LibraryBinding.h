#pragma once
// The process-wide binding of an encoder library loaded at run time: loaded
// once, with all its entry points resolved together, and kept until the
// process ends (or a test resets it).
#include <atomic>
#include <mutex>
#include <string>

#include "platform/DynLib.h"

// A library's entry points are listed once, as LIST(X) calling X(name) for
// each. VAC_ENTRY_POINT_FIELD makes the struct's fields from the list;
// VAC_ENTRY_POINT_RESOLVER(LIST)(binding, entries) resolves them all and is
// true when none is missing.
#define VAC_ENTRY_POINT_FIELD(name) name##_t name = nullptr;
#define VAC_RESOLVE_ENTRY_POINT(name) ok = b.Resolve(#name, e.name) && ok;
#define VAC_ENTRY_POINT_RESOLVER(LIST) \
    [](const auto& b, auto& e) {       \
        bool ok = true;                \
        LIST(VAC_RESOLVE_ENTRY_POINT)  \
        return ok;                     \
    }

namespace vac {

enum class LibraryLoad { Loaded, NotLoaded, EntryMissing };

template <typename EntryPoints>
class TLibraryBinding {
public:
    // The one binding of these entry points; never destroyed, so the library
    // stays loaded while anything may still call it.
    static TLibraryBinding& Instance() {
        static auto* binding = new TLibraryBinding;
        return *binding;
    }

    // Unless loaded already: loads the library `file()` names and lets
    // `resolve(*this, entries)` fill the entry points through Resolve. When it
    // returns false the library is unloaded again; the next call tries anew.
    template <typename FileFn, typename ResolveFn>
    LibraryLoad Load(FileFn&& file, ResolveFn&& resolve) {
        if (loaded_.load()) return LibraryLoad::Loaded;
        // The batch's workers may open their chains at once: one loads, the others wait for it.
        std::lock_guard hold(loading_);
        if (loaded_.load()) return LibraryLoad::Loaded;
        const std::string path = file();
        try {
            if (path.empty() || !library_.Load(path)) return LibraryLoad::NotLoaded;
            EntryPoints e;
            if (!resolve(*this, e)) {
                library_.Unload();
                return LibraryLoad::EntryMissing;
            }
            entries_ = e;
            loaded_.store(&entries_);
            return LibraryLoad::Loaded;
        } catch (...) {
            return LibraryLoad::NotLoaded;
        }
    }

    // False when the library lacks `name`.
    template <typename T>
    bool Resolve(const char* name, T& out) const {
        out = reinterpret_cast<T>(library_.Symbol(name));
        return out != nullptr;
    }

    // Null while not loaded; the pump thread reads it while the main thread loads.
    const EntryPoints* Loaded() const { return loaded_.load(); }
    // All null while not loaded.
    const EntryPoints& Entries() const { return entries_; }

    // Forgets the entry points and unloads, as at start-up. Nothing may be encoding.
    void Reset() {
        std::lock_guard hold(loading_);
        loaded_.store(nullptr);
        entries_ = EntryPoints{};
        library_.Unload();
    }

private:
    TLibraryBinding() = default;

    DynamicLibrary library_;
    EntryPoints entries_;
    std::atomic<const EntryPoints*> loaded_{nullptr};
    std::mutex loading_;
};

}  // namespace vac
