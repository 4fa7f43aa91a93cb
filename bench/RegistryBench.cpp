// How long the settings store takes to read a large hive: the parse alone at
// two sizes, and a run's reads of the same file (parsed once, then kept).
// Usage: bench_registry [MiB]   (default 4; the parse alone also runs at 50)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Registry.h"

namespace {

// Keys with a few dozen values each, one key with very many values and long
// binary values that continue over several lines: what a grown hive holds.
std::string MakeHive(std::size_t bytes) {
    std::string text = "Windows Registry Editor Version 5.00\n";
    std::string hex;
    for (int i = 0; i < 400; ++i) hex += i ? ",\\\n  ab" : "ab";
    for (int k = 0; text.size() < bytes; ++k) {
        text += "\n[HKEY_CURRENT_USER\\Software\\Vantle\\Bench\\Key" + std::to_string(k) + "]\n";
        const int values = k % 50 == 0 ? 5000 : 40;
        for (int v = 0; v < values; ++v) {
            const std::string name = "\"Value" + std::to_string(v) + "\"=";
            if (v % 3 == 0) text += name + "\"some text for value " + std::to_string(v) + "\"\n";
            else if (v % 3 == 1) text += name + "dword:0000abcd\n";
            else text += name + "hex:01,02,03,04,05,06,07,08\n";
        }
        text += "\"Blob\"=hex:" + hex + "\n";
    }
    return text;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 4;
    for (long size : {mib, 50L}) {
        const std::string text = MakeHive(static_cast<std::size_t>(size) << 20);
        // The best of three, as the machine may be busy.
        double best = 1e30;
        bool ok = false;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            ok = vac::RegistryHive::Parse(text).has_value();
            best = std::min(best, Seconds(start));
        }
        std::printf("parse of a %ld MiB hive: %.3f s (%s)\n", size, best, ok ? "ok" : "refused");
    }

    const auto dir = std::filesystem::temp_directory_path() / ("vac-registry-bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "vantle-audio-converter");
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    {
        std::ofstream out(vac::Registry::HiveFile(vac::HKEY_CURRENT_USER), std::ios::binary);
        out << MakeHive(static_cast<std::size_t>(mib) << 20);
    }
    // A file changed within the last two seconds is parsed on every read.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto start = std::chrono::steady_clock::now();
    vac::Registry::ReadValue(vac::HKEY_CURRENT_USER, "Software\\Vantle\\Bench\\Key1", "Value1");
    std::printf("first read of the %ld MiB user hive: %.3f s\n", mib, Seconds(start));
    start = std::chrono::steady_clock::now();
    constexpr int kReads = 1000;
    for (int i = 0; i < kReads; ++i)
        vac::Registry::ReadValue(vac::HKEY_CURRENT_USER, "Software\\Vantle\\Bench\\Key" + std::to_string(i), "Value7");
    std::printf("%d more reads: %.3f s\n", kReads, Seconds(start));
    start = std::chrono::steady_clock::now();
    vac::Registry::WriteValue(vac::HKEY_CURRENT_USER, "Software\\Vantle\\Bench", "Written", vac::RegData::Integer(1));
    std::printf("one write: %.3f s\n", Seconds(start));
    std::filesystem::remove_all(dir);
    return 0;
}
