// What a large track list costs: the size of a track record, the heap each
// loaded track takes, the time to load the list and to tell whether it changed.
// Usage: bench_tracklist [tracks] [tagged audio file]   (default 100000)
// With a tagged file the list names that many links to it, so the load
// reads the tags of as many sources; else the sources do not exist.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tracklist/M3UList.h"

int main(int argc, char** argv) {
    const long tracks = argc > 1 ? std::atol(argv[1]) : 100000;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vac-tracklist-bench." + std::to_string(::getpid()) + ".m3u")).string();
    const std::string tagged = argc > 2 ? argv[2] : "";
    const std::filesystem::path links = path + ".sources";
    if (!tagged.empty()) std::filesystem::create_directory(links);
    {
        std::ofstream out(path, std::ios::binary);
        for (long i = 0; i < tracks; ++i) {
            std::string file = "/home/someone/Music/Some Artist/Some Album/" + std::to_string(i) + " - A Track.wav";
            if (!tagged.empty()) {
                file = (links / (std::to_string(i) + ".flac")).string();
                std::filesystem::create_hard_link(tagged, file);
                // A player's list: the track line alone, every value from the source.
                out << file << "\r\n";
                continue;
            }
            out << "#EXTINF:Artist=Some Artist\r\n#EXTINF:Album=Some Album\r\n#EXTINF:Name=" << i
                << " - A Track.wav\r\n#EXTINF:Year=1999\r\n#EXTINF:Foramt=44100 Hz - Stereo - 128 kbps\r\n"
                << "#EXTINF:Genre=Rock\r\n#EXTINF:FName=" << file << "\r\n#EXTINF:RelativePath=0\r\n#EXTINF:Played=0\r\n"
                << file << "\r\n";
        }
    }
    const std::size_t before = mallinfo2().uordblks;
    const auto start = std::chrono::steady_clock::now();
    {
        vac::TM3UList list;
        list.LoadFromFile(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t heap = mallinfo2().uordblks - before;
        std::printf("sizeof(TM3UData) %zu bytes; %ld tracks loaded in %.3f s, %.0f heap bytes per track\n",
                    sizeof(vac::TM3UData), tracks, seconds, static_cast<double>(heap) / static_cast<double>(tracks));
        // What closing the window costs before it knows whether to write the list.
        const auto check = std::chrono::steady_clock::now();
        const bool changed = list.Modified();
        std::printf("whether the list changed: %.3f s (%s)\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - check).count(),
                    changed ? "changed" : "unchanged");
        // What a batch of the whole list costs first: every record asked for reads its source's tags.
        const auto ask = std::chrono::steady_clock::now();
        std::size_t artists = 0;
        for (int i = 0; i < list.Count(); ++i) artists += !list.GetData(i)->GetArtist().empty();
        std::printf("every record asked for: %.3f s (%zu with an artist)\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - ask).count(), artists);
    }
    std::filesystem::remove(path);
    std::filesystem::remove_all(links);
    return 0;
}
