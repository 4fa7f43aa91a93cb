#include "common/TaggedAudio.h"

#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/tpropertymap.h>

#include "common/Process.h"

namespace vac::test {

namespace {

void Run(const std::vector<std::string>& argv) {
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

// The INFO ids for the Vorbis names; ITRK for the track, as Windows writes it.
const char* InfoId(const std::string& name) {
    if (name == "ARTIST") return "IART";
    if (name == "ALBUM") return "IPRD";
    if (name == "TITLE") return "INAM";
    if (name == "DATE") return "ICRD";
    if (name == "GENRE") return "IGNR";
    if (name == "TRACKNUMBER") return "ITRK";
    return nullptr;
}

}  // namespace

void MakeTaggedAudioFile(const std::string& path, const std::string& kind, const PcmShape& shape,
                         const Bytes& samples, const TagList& tags) {
    if (kind == "opus") {
        const std::string wav = path + ".source.wav";
        WriteBytes(wav, PcmWav(shape, samples));
        std::vector<std::string> argv = {"/usr/bin/opusenc", "--quiet"};
        for (const auto& [name, value] : tags) argv.insert(argv.end(), {"--comment", name + "=" + value});
        argv.insert(argv.end(), {wav, path});
        Run(argv);
        std::remove(wav.c_str());
        return;
    }
    if (kind == "wav") {
        Bytes info = {'I', 'N', 'F', 'O'};
        for (const auto& [name, value] : tags) {
            Bytes text(value.begin(), value.end());
            text.push_back(0);
            const Bytes chunk = Chunk(InfoId(name), text);
            info.insert(info.end(), chunk.begin(), chunk.end());
        }
        WriteBytes(path, Riff(Concat({Chunk("fmt ", PcmFmtBody(shape)), Chunk("data", samples), Chunk("LIST", info)})));
        return;
    }
    MakeAudioFile(path, kind, shape, samples);
    if (kind == "flac") {
        std::vector<std::string> argv = {"/usr/bin/metaflac"};
        for (const auto& [name, value] : tags) argv.push_back("--set-tag=" + name + "=" + value);
        argv.push_back(path);
        Run(argv);
    } else if (kind == "ogg") {
        std::vector<std::string> argv = {"/usr/bin/vorbiscomment", "-w"};
        for (const auto& [name, value] : tags) argv.insert(argv.end(), {"-t", name + "=" + value});
        argv.push_back(path);
        Run(argv);
    } else if (kind == "aiff") {
        TagLib::RIFF::AIFF::File file(path.c_str());
        TagLib::PropertyMap map;
        for (const auto& [name, value] : tags) map.insert(name, TagLib::String(value, TagLib::String::UTF8));
        file.setProperties(map);
        ASSERT_TRUE(file.save()) << path;
    } else {
        FAIL() << "no tags for " << kind;
    }
}

}  // namespace vac::test
