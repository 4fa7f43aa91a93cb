// The floor for vantle-encode: one 44.1 kHz stereo 16-bit WAV encoded with
// the libmp3lame API directly, at vantle-encode's default settings (128
// kbit/s CBR, stereo, quality 5, no VBR header, no ReplayGain), no tag.
// With --sndfile the input is any 44.1 kHz stereo file libsndfile reads
// (FLAC, ...), read as 16-bit samples.
//
//   bench_raw_lame [--sndfile] IN OUT.mp3
#include <lame/lame.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const bool sndfile = argc == 4 && std::strcmp(argv[1], "--sndfile") == 0;
    if (argc != 3 + (sndfile ? 1 : 0)) {
        std::fprintf(stderr, "usage: bench_raw_lame [--sndfile] IN OUT.mp3\n");
        return 2;
    }
    argv += sndfile ? 1 : 0;
    SF_INFO info{};
    SNDFILE* sf = sndfile ? sf_open(argv[1], SFM_READ, &info) : nullptr;
    std::FILE* in = sndfile ? nullptr : std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if ((!in && !sf) || !out) return 1;
    if (in) std::fseek(in, 44, SEEK_SET);  // the canonical header the benchmarks write
    lame_t g = lame_init();
    lame_set_in_samplerate(g, 44100);
    lame_set_out_samplerate(g, 44100);
    lame_set_num_channels(g, 2);
    lame_set_mode(g, STEREO);
    lame_set_quality(g, 5);
    lame_set_bWriteVbrTag(g, 0);
    lame_set_findReplayGain(g, 0);
    lame_set_VBR(g, vbr_off);
    lame_set_brate(g, 128);
    if (lame_init_params(g) < 0) return 1;
    const int frames = 1152;
    std::vector<short> pcm(frames * 2);
    std::vector<unsigned char> mp3(frames * 5 / 4 + 7200);
    for (;;) {
        const std::size_t got = sf ? static_cast<std::size_t>(sf_readf_short(sf, pcm.data(), frames))
                                   : std::fread(pcm.data(), 4, frames, in);
        if (got == 0) break;
        const int n = lame_encode_buffer_interleaved(g, pcm.data(), static_cast<int>(got), mp3.data(),
                                                     static_cast<int>(mp3.size()));
        if (n < 0 || std::fwrite(mp3.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) return 1;
    }
    const int n = lame_encode_flush(g, mp3.data(), static_cast<int>(mp3.size()));
    if (n < 0 || std::fwrite(mp3.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) return 1;
    lame_close(g);
    if (sf) sf_close(sf);
    if (in) std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
