// libFuzzer target for the source-tag reader: any bytes, as a file named like
// a FLAC, Ogg, Opus, MP3 or WAV source (the first byte chooses; the reader
// goes by the content), give tags in UTF-8 and a cover or none, without a
// crash, a leak or an allocation far beyond the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../support/fuzz/Utf8.h"
#include "tags/SourceTags.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

// A folder of its own, so that no cover file stands beside the input; kept
// to the end of the process (not destroyed before the exit removes it).
const std::string& Folder() {
    static const std::string* const folder = [] {
        auto* t = new std::string((std::filesystem::temp_directory_path() / "vac-fuzz-tags-XXXXXX").string());
        Require(::mkdtemp(t->data()) != nullptr);
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return t;
    }();
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const extensions[] = {".flac", ".ogg", ".opus", ".mp3", ".wav"};
    const std::string path = Folder() + "/source" + extensions[size > 0 ? data[0] % 5 : 0];
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        Require(n > 0);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const vac::TSourceTags tags = vac::ReadSourceTags(path);
    for (const std::string* text : {&tags.Artist, &tags.Album, &tags.Title, &tags.Genre, &tags.Date, &tags.TrackText})
        Require(vac::fuzz::ValidUtf8(*text));
    const vac::TSourceCover cover = vac::ReadSourceCover(path);
    if (cover.Cover) Require(!cover.Cover->Mime.empty() && cover.Cover->Data.size() <= vac::kMaxCoverBytes);
    ::unlink(path.c_str());
    return 0;
}
