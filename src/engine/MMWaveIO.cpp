/*
 * Reads a RIFF/WAVE file into a TWaveIOCB record and writes such files back. wioFileOpen and
 * wioFileParse walk the chunks once, check the format and work out how much of the data is really
 * there; the record they return holds no open file. Access to the samples needs wioFileReopen, or
 * wioFileCreate for a new file, and wioFileClose to end it. The dataChanged flag links writing to
 * closing: when it is set, the close adds the trailing chunks and fills in the sizes. wioRefusal
 * turns the result code, errno and format problem of a failed parse into text for the user.
 */
#include "engine/MMWaveIO.h"

#include <sys/stat.h>

#include "engine/ChannelMix.h"

#include "platform/Exceptions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vac {

namespace {

// a * b / c rounded to the nearest integer; 0 when c is 0.
std::int64_t MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0) return 0;
    // The product of two 64-bit values fits in 128 bits, so it cannot overflow before the
    // division. For 3 bytes at 8000 samples and 16000 bytes a second, p is 24000, q is 1 and r is
    // 8000; twice r reaches c, so the result is 2.
    const __int128 p = static_cast<__int128>(a) * b;
    const __int128 q = p / c;
    const __int128 r = p % c;
    return static_cast<std::int64_t>((r * 2 >= c) ? q + 1 : q);
}

// A chunk size a writer leaves when it cannot come back to fill it in.
constexpr std::uint32_t kSizeUnknown = 0xFFFFFFFF;

// A format chunk larger than this is not a format.
constexpr std::uint32_t kMaxFormatSize = 65536;

// Puts the bytes together from the lowest up, so the result depends neither on the machine's byte
// order nor on the alignment of p. The caller must have four bytes there.
std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// Goes by the average byte rate and not the block size, so it also serves compressed formats, for
// which the count is an estimate. A missing format or a byte rate of 0 gives 0.
std::int64_t wioBytesToSamples(const WAVEFORMATEX* f, std::int64_t bytes) {
    if (!f) return 0;
    return MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec);
}

std::int64_t wioSamplesToBytes(const WAVEFORMATEX* f, std::int64_t samples) {
    if (!f) return 0;
    std::int64_t bytes = MulDivRound(samples, f->nAvgBytesPerSec, f->nSamplesPerSec);
    // Keeps a position or length from falling inside a block. With 8000 samples and 4055 bytes a
    // second and blocks of 256 bytes, 100 samples come to 51 bytes, which become 256.
    if (f->nBlockAlign > 1 && bytes % f->nBlockAlign != 0) bytes += f->nBlockAlign - bytes % f->nBlockAlign;
    return bytes;
}

std::int64_t wioSamplesToTime(const WAVEFORMATEX* f, std::int64_t samples) {
    if (!f) return 0;
    return MulDivRound(samples, 1000, f->nSamplesPerSec);
}

// The result is rounded, so a trip through both conversions need not return the exact sample: 15
// ms at 44100 Hz is 661.5 and becomes 662.
std::int64_t wioTimeToSamples(const WAVEFORMATEX* f, std::int64_t ms) {
    if (!f) return 0;
    return MulDivRound(ms, f->nSamplesPerSec, 1000);
}

// The position in this table is also the slot in TWaveIOCB::info: ReadInfoList stores by it and
// FinishChunks takes the identifier to write from it. An added entry needs kInfoCount raised with
// it. The table is built on the first call and shared afterwards.
const std::array<TInfoId, kInfoCount>& InfoIds() {
    static const std::array<TInfoId, kInfoCount> ids = {{
        {mmioFOURCC('I', 'A', 'R', 'L'), "IARL", "Archival Location", "Where the subject of the file is archived"},
        {mmioFOURCC('I', 'A', 'R', 'T'), "IART", "Artist", "The artist of the original subject of the file"},
        {mmioFOURCC('I', 'C', 'M', 'S'), "ICMS", "Commissioned", "Who commissioned the subject of the file"},
        {mmioFOURCC('I', 'C', 'M', 'T'), "ICMT", "Comments", "General comments about the file or its subject"},
        {mmioFOURCC('I', 'C', 'O', 'P'), "ICOP", "Copyright", "Copyright information about the file"},
        {mmioFOURCC('I', 'C', 'R', 'D'), "ICRD", "Creation date", "The date the subject of the file was created"},
        {mmioFOURCC('I', 'C', 'R', 'P'), "ICRP", "Cropped", "Whether and how an image in the file has been cropped"},
        {mmioFOURCC('I', 'D', 'I', 'M'), "IDIM", "Dimensions", "The size of the original subject of the file"},
        {mmioFOURCC('I', 'D', 'P', 'I'), "IDPI", "Dots Per Inch", "The dots per inch setting used to digitize the file"},
        {mmioFOURCC('I', 'E', 'N', 'G'), "IENG", "Engineer", "The engineer who worked on the file"},
        {mmioFOURCC('I', 'G', 'N', 'R'), "IGNR", "Genre", "The genre of the subject"},
        {mmioFOURCC('I', 'K', 'E', 'Y'), "IKEY", "Keywords", "Keywords that refer to the file or its subject"},
        {mmioFOURCC('I', 'L', 'G', 'T'), "ILGT", "Lightness", "Changes in lightness settings on the digitizer"},
        {mmioFOURCC('I', 'M', 'E', 'D'), "IMED", "Medium", "The medium of the original subject of the file"},
        {mmioFOURCC('I', 'N', 'A', 'M'), "INAM", "Name", "The title of the subject of the file"},
        {mmioFOURCC('I', 'P', 'L', 'T'), "IPLT", "Palette Setting", "The number of colors requested when digitizing"},
        {mmioFOURCC('I', 'P', 'R', 'D'), "IPRD", "Product", "The product the file was originally intended for"},
        {mmioFOURCC('I', 'S', 'B', 'J'), "ISBJ", "Subject", "The contents of the file"},
        {mmioFOURCC('I', 'S', 'F', 'T'), "ISFT", "Software", "The software package used to create the file"},
        {mmioFOURCC('I', 'S', 'H', 'P'), "ISHP", "Sharpness", "Changes in sharpness settings on the digitizer"},
        {mmioFOURCC('I', 'S', 'R', 'C'), "ISRC", "Source", "The person or organisation who supplied the subject"},
        {mmioFOURCC('I', 'S', 'R', 'F'), "ISRF", "Source Form", "The original form of the material that was digitized"},
        {mmioFOURCC('I', 'T', 'C', 'H'), "ITCH", "Technician", "The technician who digitized the subject"},
    }};
    return ids;
}

int InfoIndex(FOURCC id) {
    const auto& ids = InfoIds();
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i].id == id) return static_cast<int>(i);
    return -1;
}

// Only releases the handle. A record with written samples must go through wioFileClose first,
// because the chunk sizes and the trailing chunks are written there.
TWaveIOCB::~TWaveIOCB() {
    if (hmmio) mmioClose(hmmio);
}

namespace {

const FOURCC kWAVE = mmioFOURCC('W', 'A', 'V', 'E');
const FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
const FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
const FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
const FOURCC kDisp = mmioFOURCC('D', 'I', 'S', 'P');
const FOURCC kInfo = mmioFOURCC('I', 'N', 'F', 'O');

// Indexes the known sub-chunks of a LIST/INFO body; false when it is broken.
bool ReadInfoList(const std::vector<std::uint8_t>& body, TWaveIOCB& cb) {
    std::size_t pos = 0;
    while (pos + 8 <= body.size()) {
        const FOURCC id = GetU32(&body[pos]);
        const std::uint32_t size = GetU32(&body[pos + 4]);
        // The loop condition guarantees that pos + 8 is within the body, so this subtraction
        // cannot wrap, while adding an arbitrary size to pos might. Entries stored before a broken
        // one stay in the record.
        if (size > body.size() - pos - 8) return false;
        if (const int idx = InfoIndex(id); idx >= 0) {
            const char* text = reinterpret_cast<const char*>(&body[pos + 8]);
            // The text ends at its first zero byte or at the chunk's size, whichever comes first,
            // so an unterminated text is not read past its chunk. A repeated identifier replaces
            // the earlier text.
            cb.info[static_cast<std::size_t>(idx)] = std::string(text, strnlen(text, size));
        }
        // RIFF chunks start at even offsets, and the pad byte is not counted in the size: a text
        // of 5 bytes moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return true;
}

// A format that the rest of the program can compute with; otherwise `problem`
// says why. A PCM or float layout is derived, and `note` says when the file's
// own disagreed.
bool SaneFormat(WAVEFORMATEX& f, std::string* problem, std::string& note) {
    // The check comes before the derivation, so DeriveSampleLayout changes only a format that
    // passed. An empty string from WaveFormatProblem means there is nothing against it.
    const std::string wrong = WaveFormatProblem(f);
    if (!wrong.empty()) {
        if (problem) *problem = wrong;
        return false;
    }
    note = DeriveSampleLayout(f);
    return true;
}

// An extensible record of whole-byte integer PCM is plain PCM to the chain:
// the same samples as a plain PCM file (or a FLAC file of them) then take the
// same way through the converter. Its channel mask is kept in `mask` (0: none).
void PlainPcmOfExtensible(WaveFormatPtr& format, std::uint32_t& mask) {
    static const std::uint8_t kPcmSubtype[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const WAVEFORMATEX& f = *format;
    const unsigned bits = f.wBitsPerSample;
    // The mask is taken before the tests below, so an extensible record that is not turned into
    // plain PCM still hands its speakers on. The 22 extra bytes are 2 for valid bits, 4 for the
    // mask and 16 for the sub-format.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        mask = ChannelMaskOf(f);
    }
    // The block must be exactly the channels times the sample bytes. Two channels of 24 bits need
    // 6 bytes; samples padded to 4 bytes give 8 and keep their extensible record.
    if (f.wFormatTag != WAVE_FORMAT_EXTENSIBLE || f.cbSize < 22 ||
        (bits != 8 && bits != 16 && bits != 24 && bits != 32) || f.nBlockAlign != f.nChannels * bits / 8)
        return;
    // valid bits (2), channel mask (4), sub-format GUID (16)
    const auto* extra = reinterpret_cast<const std::uint8_t*>(format.get()) + sizeof(WAVEFORMATEX);
    if (std::memcmp(extra + 6, kPcmSubtype, sizeof kPcmSubtype) != 0) return;
    // The reference f points into the record that the next line replaces, so everything needed
    // from it must be read by now.
    const WAVEFORMATEX pcm = PcmFormat(bits, f.nChannels, f.nSamplesPerSec);
    format = CopyWaveFormat(&pcm);
}

// Descends into the RIFF/WAVE form and finds where it ends.
WioResult DescendRiff(HMMIO h, TWaveIOCB& cb, std::int64_t& riffEnd) {
    if (mmioDescend(h, &cb.ckRIFF, nullptr, 0) != MMSYSERR_NOERROR || cb.ckRIFF.ckid != FOURCC_RIFF ||
        cb.ckRIFF.fccType != kWAVE)
        return WIOERR_BADFILE;
    // The size without a seek to the end, which would drop the read buffer the chunks come from.
    struct stat st {};
    cb.dwFileSize = ::fstat(mmioFileDescriptor(h), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    // The data of a RIFF chunk begin with the four-byte form type, so the first inner chunk lies 4
    // bytes further on, at offset 12 when the form starts the file.
    if (cb.dwFileSize < 0 || mmioSeek(h, cb.ckRIFF.dwDataOffset + 4, SEEK_SET) < 0) return WIOERR_FILEERROR;
    // A file cut short is read as far as it goes: with 1000 bytes on disk, data at offset 8 and a
    // header size of 5000, the size becomes 992 and riffEnd 1000.
    if (cb.ckRIFF.cksize != kSizeUnknown && cb.ckRIFF.dwDataOffset + cb.ckRIFF.cksize > cb.dwFileSize)
        cb.ckRIFF.cksize = static_cast<std::uint32_t>(cb.dwFileSize - cb.ckRIFF.dwDataOffset);
    riffEnd = cb.ckRIFF.dwDataOffset + cb.ckRIFF.cksize;
    // The size of a stream that was never finished, or of a file past 4 GiB.
    if (cb.ckRIFF.cksize == kSizeUnknown) riffEnd = cb.dwFileSize;
    return WIOERR_NOERROR;
}

// What the walk over the form's chunks has found so far, besides the record.
struct ChunkWalk {
    std::int64_t riffEnd = 0;
    // Stays -1 until a fact chunk has been read, which is how ReadChunk recognises a second one.
    std::int64_t factSamples = -1;
    bool haveData = false;
    // True only between the data chunk and the chunk after it, so that Parse can take that chunk's
    // header as the end of the data.
    bool previousWasData = false;
    // File offset where the data must end because another chunk begins; -1 while no chunk has been
    // found after them, and SetDataSize then uses the end of the file.
    std::int64_t dataExtentEnd = -1;
    std::uint32_t declaredData = 0;
    bool dataToEnd = false;
    bool sawTags = false;  // a LIST or ID3 chunk
};

// After a chunk: on to the next one, stop the walk (what follows cannot be
// used), or give up on the file.
enum class Step { Next, Stop, BadFile, FileError };

Step ReadFormatChunk(HMMIO h, const MMCKINFO& ck, TWaveIOCB& cb) {
    // The first format counts; a second one ends the walk and what was found before it is kept.
    if (cb.format) return Step::Stop;
    if (ck.cksize > kMaxFormatSize) return Step::BadFile;
    // A plain PCM format chunk may have just 16 bytes, without cbSize. The record is still given
    // the full structure, so later code can access that field inside the allocation.
    cb.format = AllocWaveFormat(std::max<std::size_t>(ck.cksize, sizeof(WAVEFORMATEX)));
    if (ck.cksize > 0 && mmioRead(h, cb.format.get(), static_cast<long>(ck.cksize)) != static_cast<long>(ck.cksize))
        return Step::FileError;
    // A cbSize claiming more than the chunk holds would make readers run past the record.
    if (cb.format->wFormatTag != WAVE_FORMAT_PCM && sizeof(WAVEFORMATEX) + cb.format->cbSize > std::max<std::size_t>(ck.cksize, sizeof(WAVEFORMATEX)))
        cb.format->cbSize = static_cast<std::uint16_t>(ck.cksize > sizeof(WAVEFORMATEX) ? ck.cksize - sizeof(WAVEFORMATEX) : 0);
    return Step::Next;
}

// `declared` is the chunk's size as its header gives it, before any cut to the file.
Step ReadChunk(HMMIO h, const MMCKINFO& ck, std::uint32_t declared, TWaveIOCB& cb, ChunkWalk& walk) {
    if (ck.ckid == FOURCC_LIST && ck.fccType == kInfo) {
        // The chunk size includes the four-byte list type, which the descent has already read, so
        // the body is 4 bytes shorter.
        std::vector<std::uint8_t> body(ck.cksize >= 4 ? ck.cksize - 4 : 0);
        if (!body.empty() && mmioRead(h, body.data(), static_cast<long>(body.size())) != static_cast<long>(body.size()))
            return Step::FileError;
        ReadInfoList(body, cb);
    } else if (ck.ckid == kDisp) {
        // The first four bytes are the entry's type and the rest its data. An entry that is too
        // short or cannot be read is left out without giving up on the file, unlike a failed read
        // of an INFO list.
        if (ck.cksize >= 4) {
            std::vector<std::uint8_t> body(ck.cksize);
            if (mmioRead(h, body.data(), static_cast<long>(body.size())) == static_cast<long>(body.size()))
                cb.disp.push_back({GetU32(body.data()), std::vector<std::uint8_t>(body.begin() + 4, body.end())});
        }
    } else if (ck.ckid == kFmt) {
        return ReadFormatChunk(h, ck, cb);
    } else if (ck.ckid == kData) {
        // The first data chunk is the one played; a second ends the walk, by which time Parse has
        // noted where the first must end.
        if (walk.haveData) return Step::Stop;
        walk.haveData = true;
        walk.previousWasData = true;
        // This copy may carry a size already cut to the file, which is why the header's own figure
        // is kept apart in declaredData.
        cb.ckData = ck;
        cb.dwDataOffset = ck.dwDataOffset;
        walk.declaredData = declared;
        // Nothing after such a chunk can be found: it is all data.
        if (declared == kSizeUnknown) {
            walk.dataToEnd = true;
            return Step::Stop;
        }
    } else if (ck.ckid == kFact) {
        if (walk.factSamples >= 0) return Step::Stop;
        std::uint8_t b[4];
        if (ck.cksize >= 4 && mmioRead(h, b, 4) == 4) walk.factSamples = GetU32(b);
    }
    return Step::Next;
}

// The data end at the next chunk's header or the end of the file, and never
// reach past the size the chunk declares.
void SetDataSize(TWaveIOCB& cb, ChunkWalk walk) {
    // The walk was passed by value, so this change stays local.
    if (walk.dataExtentEnd < 0 || walk.dataToEnd) walk.dataExtentEnd = cb.dwFileSize;
    const std::int64_t extent = std::max<std::int64_t>(walk.dataExtentEnd - cb.dwDataOffset, 0);
    // Take 16-bit stereo data at offset 44 in a file of 1046 bytes whose header declares 4000. The
    // extent is 1002, and whole frames of 4 bytes leave dwDataBytes 1000 and dwDeclaredDataBytes
    // 4000; the difference shows that the file is short. A pad byte before the next chunk is
    // counted in the extent, but the declared size keeps it out of the data.
    std::int64_t declared = walk.dataToEnd ? extent : std::int64_t{walk.declaredData};
    std::int64_t bytes = std::min(extent, declared);
    // A partial sample frame is not audio; a partial block of a compressed
    // format is (its last block often is one).
    if (cb.format->wFormatTag == WAVE_FORMAT_PCM) {
        bytes -= bytes % cb.format->nBlockAlign;
        declared -= declared % cb.format->nBlockAlign;
    }
    cb.dwDataBytes = bytes;
    cb.dwDeclaredDataBytes = std::max(declared, bytes);
    cb.dwDataSamples = wioBytesToSamples(cb.Format(), bytes);
    cb.dwFirstSample = 0;
    // The end is exclusive: one past the last sample, equal to the count.
    cb.dwLastSample = cb.dwDataSamples;
    cb.dwPosition = 0;
    cb.dwBytesLeft = 0;
}

// Walks the form chunk by chunk and judges the result only at the end, so format and data may come
// in either order. Throws on lack of memory, which wioFileParse turns into a result code.
WioResult Parse(HMMIO h, TWaveIOCB& cb, std::string* problem) {
    ChunkWalk walk;
    if (const WioResult r = DescendRiff(h, cb, walk.riffEnd); r != WIOERR_NOERROR) return r;
    cb.mayHoldTags = true;  // until the walk reaches the last chunk
    for (;;) {
        MMCKINFO ck;
        // Finding no further chunk is the normal end of the walk. Only then is it known whether
        // tag chunks exist; the other ways out of the loop leave mayHoldTags true.
        if (mmioDescend(h, &ck, &cb.ckRIFF, 0) != MMSYSERR_NOERROR) {
            cb.mayHoldTags = walk.sawTags;
            break;
        }
        walk.sawTags = walk.sawTags || ck.ckid == FOURCC_LIST || ck.ckid == mmioFOURCC('i', 'd', '3', ' ') ||
                       ck.ckid == mmioFOURCC('I', 'D', '3', ' ');
        // Taken before the size is cut below, since SetDataSize needs the header's promise and
        // ReadChunk has to recognise the unknown size.
        const std::uint32_t declared = ck.cksize;
        const std::int64_t chunkEnd = ck.dwDataOffset + ck.cksize;
        if (chunkEnd > walk.riffEnd) {
            // With format and data in hand, a chunk reaching past the form is not worth reading.
            // Before that it may be the data chunk of a shortened file, so it is cut to the bytes
            // present and read.
            if (cb.format && walk.haveData) break;
            if (chunkEnd > cb.dwFileSize) ck.cksize = static_cast<std::uint32_t>(std::min<std::int64_t>(cb.dwFileSize - ck.dwDataOffset, kSizeUnknown));
        }
        // A chunk's identifier and size take 8 bytes before its data, so this is where its header
        // starts.
        if (walk.previousWasData) walk.dataExtentEnd = ck.dwDataOffset - 8;
        walk.previousWasData = false;
        const Step step = ReadChunk(h, ck, declared, cb, walk);
        if (step == Step::BadFile) return WIOERR_BADFILE;
        if (step == Step::FileError) return WIOERR_FILEERROR;
        if (step == Step::Stop) break;
        // Failing to step over a chunk does not matter once the data are found; before that, the
        // file cannot be used.
        if (mmioAscend(h, &ck) != MMSYSERR_NOERROR) {
            if (walk.haveData) break;
            return WIOERR_FILEERROR;
        }
    }
    if (!cb.format || !walk.haveData || !SaneFormat(*cb.format, problem, cb.formatNote)) return WIOERR_BADFILE;
    // Must come before SetDataSize, which drops a partial frame only for the plain PCM tag that
    // this step may set.
    PlainPcmOfExtensible(cb.format, cb.channelMask);
    SetDataSize(cb, walk);
    return WIOERR_NOERROR;
}

}  // namespace

WioResult wioFileOpen(PWaveIOCB& out, const std::string& name, int* error, std::string* problem) {
    out.reset();
    if (error) *error = 0;
    if (problem) problem->clear();
    // Cleared so that a value left by an earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    HMMIO h = mmioOpen(name, MMIO_READ);
    if (!h) {
        if (error) *error = errno;
        return WIOERR_FILEERROR;
    }
    const WioResult rc = wioFileParse(out, h, name, error, problem);
    // Closed whatever the result: the record keeps only the name, by which wioFileReopen finds the
    // file again.
    mmioClose(h);
    return rc;
}

WioResult wioFileParse(PWaveIOCB& out, HMMIO h, const std::string& name, int* error, std::string* problem) {
    out.reset();
    if (error) *error = 0;
    if (problem) problem->clear();
    errno = 0;
    PWaveIOCB cb;
    try {
        cb = std::make_unique<TWaveIOCB>();
    } catch (...) {
        return WIOERR_NOMEM;
    }
    cb->fileName = name;
    WioResult rc;
    try {
        rc = Parse(h, *cb, problem);
    } catch (const std::bad_alloc&) {
        rc = WIOERR_NOMEM;
    } catch (const EOutOfMemory&) {
        rc = WIOERR_NOMEM;
    }
    // A read can come up short without a system error, as at the end of the file; EIO then stands
    // in, so a file error is not reported with 0.
    if (rc == WIOERR_FILEERROR && error) *error = errno != 0 ? errno : EIO;
    // The caller receives a record only on success; otherwise out stays null from the reset above.
    if (rc == WIOERR_NOERROR) out = std::move(cb);
    return rc;
}

// The handle and dataChanged are left at their defaults, so the copy and its source can be opened
// and closed independently. A field added to TWaveIOCB has to be added here too, or copies will
// carry its default.
PWaveIOCB wioCopyParsed(const TWaveIOCB& cb) {
    auto copy = std::make_unique<TWaveIOCB>();
    copy->dwFlags = cb.dwFlags;
    copy->ckRIFF = cb.ckRIFF;
    copy->ckData = cb.ckData;
    copy->dwFileSize = cb.dwFileSize;
    copy->dwDataBytes = cb.dwDataBytes;
    copy->dwDeclaredDataBytes = cb.dwDeclaredDataBytes;
    copy->dwDataOffset = cb.dwDataOffset;
    copy->mayHoldTags = cb.mayHoldTags;
    copy->dwDataSamples = cb.dwDataSamples;
    copy->dwFirstSample = cb.dwFirstSample;
    copy->dwLastSample = cb.dwLastSample;
    copy->dwBytesLeft = cb.dwBytesLeft;
    copy->dwPosition = cb.dwPosition;
    copy->fileName = cb.fileName;
    copy->disp = cb.disp;
    copy->info = cb.info;
    copy->format = CopyWaveFormat(cb.Format());
    copy->formatNote = cb.formatNote;
    copy->channelMask = cb.channelMask;
    return copy;
}

WioResult wioFileReopen(TWaveIOCB& cb, bool forWriting) {
    // A record that is already open keeps its mode; forWriting counts only when the file is opened
    // here.
    if (cb.hmmio) return WIOERR_NOERROR;
    cb.hmmio = mmioOpen(cb.fileName, forWriting ? MMIO_READWRITE : MMIO_READ);
    return cb.hmmio ? WIOERR_NOERROR : WIOERR_FILEERROR;
}

WioResult wioFileCreate(PWaveIOCB& out, const std::string& name, const WAVEFORMATEX* format) {
    out.reset();
    if (!format || name.empty()) return WIOERR_BADFILE;
    PWaveIOCB cb = std::make_unique<TWaveIOCB>();
    cb->fileName = name;
    cb->format = CopyWaveFormat(format);
    ::unlink(name.c_str());
    cb->hmmio = mmioOpen(name, MMIO_CREATE | MMIO_READWRITE);
    if (!cb->hmmio) return WIOERR_FILEERROR;
    HMMIO h = cb->hmmio;
    cb->ckRIFF.fccType = kWAVE;
    MMCKINFO ckFmt;
    ckFmt.ckid = kFmt;
    const long formatSize = static_cast<long>(WaveFormatSize(cb->Format()));
    cb->ckData.ckid = kData;
    // The order of the calls is the layout of the file, and the first failure stops the rest. The
    // format chunk is completed here, while RIFF and data stay open because their sizes are
    // unknown until FinishChunks. With a 16-byte format the samples start at 12 + 8 + 16 + 8 = 44.
    const bool ok = mmioCreateChunk(h, &cb->ckRIFF, MMIO_CREATERIFF) == MMSYSERR_NOERROR &&
                    mmioCreateChunk(h, &ckFmt, 0) == MMSYSERR_NOERROR &&
                    mmioWrite(h, cb->format.get(), formatSize) == formatSize &&
                    mmioAscend(h, &ckFmt) == MMSYSERR_NOERROR &&
                    mmioCreateChunk(h, &cb->ckData, 0) == MMSYSERR_NOERROR;
    if (!ok) {
        // Since dataChanged is still false, this only closes the file and does not try to finish
        // it.
        wioFileClose(*cb);
        return WIOERR_FILEERROR;
    }
    cb->dwDataOffset = cb->ckData.dwDataOffset;
    out = std::move(cb);
    return WIOERR_NOERROR;
}

namespace {

// Creates the chunk, writes its content and ascends, which fills in the size. A size of 0 skips
// the write and leaves an empty chunk.
bool WriteChunk(HMMIO h, FOURCC id, const void* data, std::uint32_t size) {
    MMCKINFO ck;
    ck.ckid = id;
    return mmioCreateChunk(h, &ck, 0) == MMSYSERR_NOERROR &&
           (size == 0 || mmioWrite(h, data, static_cast<long>(size)) == static_cast<long>(size)) &&
           mmioAscend(h, &ck) == MMSYSERR_NOERROR;
}

bool FinishChunks(TWaveIOCB& cb) {
    HMMIO h = cb.hmmio;
    // Ascending from a dirty chunk takes the current position as its end, so the file must stand
    // right after the last sample. Trailing chunks of a continued file are overwritten from here
    // on.
    if (mmioSeek(h, cb.dwDataOffset + cb.dwDataBytes, SEEK_SET) < 0) return false;
    cb.ckData.dwDataOffset = cb.dwDataOffset;
    cb.ckData.dwFlags |= MMIO_DIRTY;
    if (mmioAscend(h, &cb.ckData) != MMSYSERR_NOERROR) return false;
    const std::uint32_t samples = static_cast<std::uint32_t>(cb.dwDataSamples);
    const std::uint8_t fact[4] = {static_cast<std::uint8_t>(samples), static_cast<std::uint8_t>(samples >> 8),
                                  static_cast<std::uint8_t>(samples >> 16), static_cast<std::uint8_t>(samples >> 24)};
    if (!WriteChunk(h, kFact, fact, 4)) return false;
    for (const TDispEntry& d : cb.disp) {
        // Only text and bitmap entries are written; those of another type are dropped.
        if (d.type != 1 && d.type != 8) continue;
        std::vector<std::uint8_t> body(4);
        std::memcpy(body.data(), &d.type, 4);
        body.insert(body.end(), d.data.begin(), d.data.end());
        // Text is stored with a closing zero: "abc" gives a body of 4 + 3 + 1 = 8 bytes.
        if (d.type == 1 && (d.data.empty() || d.data.back() != 0)) body.push_back(0);
        if (!WriteChunk(h, kDisp, body.data(), static_cast<std::uint32_t>(body.size()))) return false;
    }
    // Without this test a file with no texts would get an empty LIST chunk.
    const bool anyText = std::any_of(cb.info.begin(), cb.info.end(), [](const auto& t) { return t && !t->empty(); });
    if (anyText) {
        MMCKINFO list;
        list.fccType = kInfo;
        if (mmioCreateChunk(h, &list, MMIO_CREATELIST) != MMSYSERR_NOERROR) return false;
        for (std::size_t i = 0; i < kInfoCount; ++i) {
            const auto& text = cb.info[i];
            if (!text || text->empty()) continue;
            if (!WriteChunk(h, InfoIds()[i].id, text->c_str(), static_cast<std::uint32_t>(text->size() + 1))) return false;
        }
        if (mmioAscend(h, &list) != MMSYSERR_NOERROR) return false;
    }
    // The form's data start after its identifier and size, 4 bytes each. It is ascended last
    // because its size covers all the chunks written above.
    cb.ckRIFF.dwDataOffset = 8;
    cb.ckRIFF.dwFlags |= MMIO_DIRTY;
    if (mmioAscend(h, &cb.ckRIFF) != MMSYSERR_NOERROR) return false;
    const std::int64_t end = mmioSeek(h, 0, SEEK_CUR);
    // Buffered bytes must reach the file before it is cut to length through the descriptor, which
    // bypasses the buffer.
    if (end < 0 || mmioFlush(h) != MMSYSERR_NOERROR) return false;
    // A continued file may have had more bytes after its old end.
    if (::ftruncate(mmioFileDescriptor(h), end) != 0) return false;
    cb.dwFileSize = end;
    return true;
}

}  // namespace

void wioFileClose(TWaveIOCB& cb) {
    // Makes a second close, or closing a record that was only parsed, do nothing.
    if (!cb.hmmio) return;
    if (cb.dataChanged) {
        try {
            FinishChunks(cb);
        } catch (...) {
        }
        // Cleared so that opening the record again and closing it without new samples does not
        // rewrite the chunks.
        cb.dataChanged = false;
    }
    mmioClose(cb.hmmio);
    // Keeps the destructor from closing the handle again and lets wioFileReopen open the file
    // anew.
    cb.hmmio = nullptr;
}

bool IsWaveFile(const std::string& name) {
    std::string reason;
    return IsWaveFile(name, reason);
}

bool IsWaveFile(const std::string& name, std::string& reason) {
    PWaveIOCB cb;
    int error = 0;
    std::string problem;
    const WioResult rc = wioFileOpen(cb, name, &error, &problem);
    // Set on success too, when wioRefusal returns an empty text, so an old reason does not remain.
    reason = wioRefusal(rc, error, problem);
    return rc == WIOERR_NOERROR;
}

std::string wioRefusal(WioResult rc, int error, const std::string& problem) {
    switch (rc) {
        case WIOERR_NOERROR:
            return {};
        case WIOERR_NOMEM:
            return "out of memory";
        case WIOERR_FILEERROR:
            if (error == EISDIR) return "is a folder";
            if (error == EINVAL) return "not a regular file (a FIFO, socket or device)";
            // An error of 0 means that no errno was recorded, and strerror(0) would describe
            // success; EIO gives a text that fits a failure.
            return std::strerror(error != 0 ? error : EIO);
        case WIOERR_BADFILE:
            break;
    }
    // A problem is set only when both chunks were found and the format was refused. A format chunk
    // over the size limit leaves it empty and gets the general message below.
    if (!problem.empty()) return "a WAV file whose format cannot be used: " + problem;
    return "not a WAV file (no RIFF/WAVE header with a format and a data chunk)";
}

}  // namespace vac
