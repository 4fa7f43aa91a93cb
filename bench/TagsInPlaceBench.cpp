// What a batch writes to make its files: vantle-encode -j 4 on eight tracks
// of one album, each format with ReplayGain off, track, and album, under
// strace (write and pwrite64, each descriptor named). The bytes written to
// each output (its temporary name and any copy of it counted as it) against
// the outputs' total size: the values go into the room the writers left, so
// the target is at most 1.02 with album gain on.
//
//   bench_tags_in_place [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

namespace {

// The output a written path stands for: ".song.flac.XXXXXX.part" is song.flac.
std::string OutputOf(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0) {
        name = name.substr(1, name.size() - 6);
        name = name.substr(0, name.rfind('.'));
    }
    return name;
}

// Bytes written per output in the folder `out`, from an strace log of
// `strace -f -y -e trace=write,pwrite64`.
std::map<std::string, long long> WrittenPerOutput(const std::string& log, const std::string& out) {
    std::map<std::string, long long> written;
    std::map<std::string, std::string> pending;  // by thread: the path of a call not finished yet
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        std::string path;
        std::size_t call = line.find("write(");
        if (call == std::string::npos) call = line.find("pwrite64(");
        const bool resumed = line.find(" resumed>") != std::string::npos;
        if (resumed) {
            path = pending[pid];
        } else if (call != std::string::npos) {
            const std::size_t open = line.find('<', call), close = line.find(">,", call);
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            path = line.substr(open + 1, close - open - 1);
            if (line.find("<unfinished ...>") != std::string::npos) {
                pending[pid] = path;
                continue;
            }
        } else {
            continue;
        }
        const std::size_t eq = line.rfind(" = ");
        if (eq == std::string::npos || path.rfind(out + "/", 0) != 0) continue;
        const long long n = std::atoll(line.c_str() + eq + 3);
        if (n > 0) written[OutputOf(path)] += n;
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 20;
    if (!fs::exists("/usr/bin/strace")) {
        std::fprintf(stderr, "strace is not installed (apt-get install strace)\n");
        return 1;
    }
    const std::string vantle = (fs::read_symlink("/proc/self/exe").parent_path() / "vantle-encode").string();
    std::string pattern = (fs::temp_directory_path() / "vac-tags-in-place-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back((dir / ("t" + std::to_string(i) + ".wav")).string());
        WriteTestFile(files.back(), seconds);
    }
    std::printf("%-7s %-6s %12s %12s %7s\n", "format", "gain", "outputs", "written", "ratio");
    int status = 0;
    for (const char* format : {"flac", "mp3", "vorbis", "opus"}) {
        for (const char* mode : {"off", "track", "album"}) {
            const fs::path out = dir / "out";
            fs::remove_all(out);
            const std::string log = (dir / "strace.log").string();
            std::vector<std::string> args = {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=write,pwrite64", "-o",
                                             log, vantle, "--format", format, "--replaygain", mode, "-j", "4",
                                             "--artist", "Artist", "--album", "Album", "-o", out.string()};
            args.insert(args.end(), files.begin(), files.end());
            if (Time(args) < 0) {
                std::fprintf(stderr, "%s with ReplayGain %s failed\n", format, mode);
                status = 1;
                continue;
            }
            long long size = 0, written = 0;
            const auto perOutput = WrittenPerOutput(log, out.string());
            for (const auto& entry : fs::directory_iterator(out)) {
                size += static_cast<long long>(entry.file_size());
                const auto it = perOutput.find(entry.path().filename().string());
                if (it != perOutput.end()) written += it->second;
            }
            const double ratio = size > 0 ? static_cast<double>(written) / static_cast<double>(size) : 0;
            std::printf("%-7s %-6s %12lld %12lld %7.4f%s\n", format, mode, size, written, ratio,
                        std::string(mode) == "album" && ratio > 1.02 ? "  (above 1.02)" : "");
        }
    }
    fs::remove_all(dir);
    return status;
}
