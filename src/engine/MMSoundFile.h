#pragma once
// The sound file component: a chain source over libsndfile for the audio
// files that are not RIFF/WAVE (FLAC, Ogg Vorbis, Opus, AIFF/AIFC, MP3, W64,
// RF64, CAF, AU). It hands the chain the samples as a WAV file holding them
// would: 16-bit PCM, 24 or 32-bit PCM for deeper integers, float or double as
// the file has them, float from the lossy decoders; at the file's rate and
// channels. RIFF/WAVE files stay with the wave file component.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/MMDSPObj.h"
#include "engine/StreamCheck.h"

struct sf_private_tag;

namespace vac {
struct TSoundFileIo;
}

namespace vac {

class EMMSoundFileError : public Exception {
public:
    using Exception::Exception;
};

// The kind of a libsndfile format ("FLAC", "Opus", ...); empty for one that is not converted.
std::string SoundFileKindName(int format);
// The lossy kinds a batch may copy as they are, by libsndfile's format:
// MPEG layer III, Ogg Opus, Ogg Vorbis; None for any other.
enum class TLossyKind { None, Mp3, Opus, Vorbis };
TLossyKind LossyKindOfFormat(int format);
// What one look at a sound file found: libsndfile's reading of its header
// and, when its framing was walked, the verdict, both of the file as `stamp`
// describes it. Handed to a component, it spares the second walk.
struct TSoundFileHeader {
    TFileStamp stamp;
    int format = 0;  // libsndfile's
    unsigned channels = 0;
    std::uint32_t rate = 0;
    std::int64_t frames = -1;  // an estimate for MP3, -1 when unknown, 0 without audio
    std::uint32_t channelMask = 0;  // the WAV mask of the file's speaker map; 0 when it has none
    // Where the file's speakers are not in the WAV order (a CAF layout of
    // L C R ...): for each channel handed on, the file's channel. Empty: as read.
    std::vector<unsigned> channelOrder;
    MpegHeaderLength mpegLength;
    MpegAudioSpan mpegSpan;  // framed MPEG audio: where its frames are
    bool framed = false;  // the framing was walked: `damage` is its verdict
    std::string damage;   // why the audio cannot be read whole; empty when it can
    // The file's first bytes as the header's read took them (a FLAC file's
    // metadata blocks, an MP3's ID3v2 tag): a look at its tags or its cover
    // right after takes them from here. Held only as long as such a look may come.
    std::shared_ptr<const std::vector<std::uint8_t>> head;
};
// Reads the header of the sound file open on `fd` (a regular file) and, with
// `frame`, walks its framing. False with the reason when it cannot be
// converted: not a kind converted, a broken header, damaged framing.
bool ReadSoundFileHeader(int fd, bool frame, TSoundFileHeader& header, std::string& reason);
// The format the component hands on for a file of that header.
WAVEFORMATEX SoundStreamFormat(const TSoundFileHeader& header);

// How the samples of a file are read and handed on.
enum class TSampleLayout { Short, Int24, Int32, Float, Double };

class TMMSoundFile : public TMMDSPComponent {
public:
    TMMSoundFile();
    ~TMMSoundFile() override;

    bool PublishesInput() const override { return false; }  // a source only

    const std::string& FileName() const { return fileName_; }
    // Reads the file's header and checks its framing; raises EMMSoundFileError
    // with the reason ("the file is cut short: ...") when it cannot be read.
    // An empty name forgets the file. Not while the chain is open.
    void SetFileName(const std::string& name);
    // The same with what an earlier look found: a framed verdict on the file
    // as it still is (same stamp) is taken without opening it; otherwise it is
    // read and framed again. A file changed after this is checked again when
    // the chain opens it.
    void SetFileName(const std::string& name, const TSoundFileHeader& known);
    // The file as it was read or framed.
    const TFileStamp& Stamp() const { return header_.stamp; }
    // The open file's header, framed as the open found it.
    const TSoundFileHeader& Header() const { return header_; }
    // The header's bytes are let go once the tags' look is done.
    void ReleaseHead() { header_.head.reset(); }
    // "FLAC", "Ogg Vorbis", "Opus", "AIFF", "MP3", ...; empty without a file.
    const std::string& KindName() const { return kind_; }
    // Sample frames the file holds: an estimate for MP3, -1 when unknown, 0
    // for a file without audio.
    std::int64_t Frames() const { return frames_; }
    // Sample frames handed on in this run.
    std::int64_t FramesRead() const { return framesRead_; }
    // The channels and rate of the file itself.
    unsigned Channels() const { return fileName_.empty() ? 0 : channels_; }
    std::uint32_t SampleRate() const { return fileName_.empty() ? 0 : rate_; }

    void ChainOpen() override;
    void ChainStart() override;
    void ChainStop() override;
    void ChainClose() override;
    // Raises EMMSoundFileError when the decoder fails or the audio ends before
    // the length the file promises.
    void FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers) override;

private:
    void Use(const std::string& name, const TSoundFileHeader* known);
    void Open();
    void CloseFile();
    // Reads up to `frames` into `out`; fewer only at the end of the audio.
    std::int64_t Read(char* out, std::int64_t frames);
    // One read of libsndfile's in the stream format.
    std::int64_t ReadFrames(char* out, std::int64_t frames);
    std::string DecoderLog() const;
    [[noreturn]] void Fail(const std::string& reason) const;

    std::string fileName_;
    std::string kind_;
    TSoundFileHeader header_;
    sf_private_tag* sf_ = nullptr;
    std::unique_ptr<TSoundFileIo> io_;  // what sf_ reads through
    int fd_ = -1;
    int format_ = 0;   // libsndfile's format of the file
    unsigned channels_ = 0;
    std::uint32_t rate_ = 0;
    bool kept_ = false;  // the handle SetFileName read and framed, for the first run
    TSampleLayout layout_ = TSampleLayout::Short;
    std::vector<int> wide_;  // 24-bit samples as libsndfile reads them
    std::vector<unsigned> order_;  // TSoundFileHeader::channelOrder
    std::vector<char> frame_;      // one frame while it is put in that order
    std::int64_t frames_ = -1;
    MpegHeaderLength mpegLength_;  // what an MP3's header frame says
    std::int64_t framesRead_ = 0;
    bool running_ = false;
    bool primed_ = false;
    std::vector<char> ahead_;  // the next buffer, read ahead to know where the audio ends
    std::int64_t aheadFrames_ = 0;
};

}  // namespace vac
