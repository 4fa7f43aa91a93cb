/*
 * Builds audio test files from PCM samples and spoils them on request. A WAV is written first,
 * either at the target path or beside it as a temporary source that opusenc or sox converts; RF64
 * is assembled here byte by byte instead. The cutting and damaging functions read a whole file,
 * change it in memory and write it back.
 */
#include "common/AudioFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/Process.h"

namespace vac::test {

namespace {

void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Run(const std::vector<std::string>& argv) {
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

}  // namespace

Bytes Rf64(const PcmShape& shape, const Bytes& samples) {
    const Bytes fmt = PcmFmtBody(shape);
    Bytes ds64;
    // Counts all that follows the size field: with a 16-byte format body and 1000 bytes of
    // samples, 4 + 36 + 24 + 8 + 1000 = 1072.
    Put64(ds64, 4 + 8 + 28 + 8 + fmt.size() + 8 + samples.size());  // RIFF size
    Put64(ds64, samples.size());
    Put64(ds64, samples.size() / (shape.channels * shape.bits / 8));
    Put32(ds64, 0);  // no table
    Bytes out = {'R', 'F', '6', '4'};
    // All ones sends the reader to ds64 for the real size; the data chunk below does the same.
    Put32(out, 0xFFFFFFFF);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    const Bytes data = Concat({Chunk("ds64", ds64), Chunk("fmt ", fmt)});
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, 0xFFFFFFFF);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

void MakeAudioFile(const std::string& path, const std::string& kind, const PcmShape& shape, const Bytes& samples) {
    if (kind == "rf64") {
        WriteBytes(path, Rf64(shape, samples));
        return;
    }
    const std::string wav = kind == "wav" ? path : path + ".source.wav";
    WriteBytes(wav, PcmWav(shape, samples));
    if (kind == "wav") return;
    if (kind == "opus") {
        Run({"/usr/bin/opusenc", "--quiet", wav, path});
    } else {
        const std::string type = kind == "flac24" ? "flac" : kind;
        std::vector<std::string> argv = {"/usr/bin/sox", wav};
        if (kind == "flac24") argv.insert(argv.end(), {"-b", "24"});
        argv.insert(argv.end(), {"-t", type, path});
        Run(argv);
    }
    // Reached even when the tool failed, because the assertion in Run returns from Run alone.
    std::filesystem::remove(wav);
}

void CutFile(const std::string& path, std::size_t keep) {
    Bytes b = ReadBytes(path);
    ASSERT_LT(keep, b.size());
    b.resize(keep);
    WriteBytes(path, b);
}

void DamageFile(const std::string& path, std::size_t at, std::size_t count) {
    Bytes b = ReadBytes(path);
    ASSERT_LE(at + count, b.size());
    // XOR with a non-zero constant changes each byte it touches.
    for (std::size_t i = at; i < at + count; ++i) b[i] ^= 0x5A;
    WriteBytes(path, b);
}

}  // namespace vac::test
