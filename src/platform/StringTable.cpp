/*
 * Looks up fixed message texts by number in a table that is built on the first call and shared by
 * later ones.
 */
#include "platform/StringTable.h"

#include <unordered_map>

namespace vac {

std::string LoadResString(int id) {
    static const std::unordered_map<int, const char*> table = {
        {28060, "Change to property while device was open"},
        {28062, "Invalid WaveFormat"},
        {28064, "Unable to allocate memory for wave header"},
        {28080, "Unable to start device"},
        {28081, "Error filling wave buffer"},
        {28088, "Could not create thread"},
        {28089, "Invalid wave format"},
        {28130, "Error reading wave file"},
        {28133, "Invalid wave file..."},
        {28137, "Unable to setup file IO buffer"},
        {28138, "Unable to open wave file"},
        {28139, "Unable to create wave file"},
        {28147, "Error seeking file position"},
    };
    auto it = table.find(id);
    // The text is copied into a string of the caller's own; an unknown number raises no error.
    return it == table.end() ? std::string() : std::string(it->second);
}

}  // namespace vac
