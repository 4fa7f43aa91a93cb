#pragma once
// The audio compression manager: format suggestion and synchronous stream
// conversion over a table of codec drivers, under the Windows names the
// converter is written against.
//
// Streams are synchronous: acmStreamConvert returns with the header's DONE
// flag set. Formats no driver handles, and malformed format records, make an
// open (or a query open) fail with ACMERR_NOTPOSSIBLE.
#include <cstdint>

#include "platform/MMSystem.h"
#include "platform/WaveFormat.h"

namespace vac {

using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;

struct AcmDriverHandle;
struct AcmStreamHandle;
using HACMDRIVER = AcmDriverHandle*;  // always null here: the ACM picks the driver
using HACMSTREAM = AcmStreamHandle*;  // opaque; never dereferenced by callers
using LPHACMSTREAM = HACMSTREAM*;

constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr DWORD ACM_FORMATSUGGESTF_TYPEMASK = 0x00FF0000;

constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;

constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr DWORD ACM_STREAMSIZEF_QUERYMASK = 0x0000000F;

constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;

constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// cbStruct must be sizeof(ACMSTREAMHEADER). The reserved words belong to the
// ACM while the header is prepared.
struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    std::uint8_t* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    std::uint8_t* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD_PTR dwReservedDriver[8];
};
using PACMSTREAMHEADER = ACMSTREAMHEADER*;

// Version 2.00 (major in the top byte, minor in the next).
constexpr DWORD ACM_VERSION = 0x02000000;

// True while the ACM can be used (always, unless a test scope hides it).
bool AcmAvailable();

DWORD acmGetVersion();

// Fills pwfxDst with a destination format for pwfxSrc. The fields named by the
// restriction flags are taken from pwfxDst as given; a driver that cannot meet
// them makes the call fail with ACMERR_NOTPOSSIBLE.
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst, DWORD cbwfxDst,
                          DWORD fdwSuggest);

// Opens a stream from pwfxSrc to pwfxDst, or with ACM_STREAMOPENF_QUERY only
// tells whether one could be opened (phas may then be null). Filters,
// callbacks and asynchronous streams are not supported.
MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       const void* pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

// SOURCE: a destination size that always holds the conversion of cbInput
// source bytes. DESTINATION: a source size whose conversion always fits in
// cbInput destination bytes.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize);

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, PACMSTREAMHEADER pash, DWORD fdwPrepare);
// Converts synchronously. With BLOCKALIGN only whole source blocks are taken
// (cbSrcLengthUsed tells how much); without it a trailing partial block is
// kept by the stream for the next call. START forgets all stream state first;
// END also converts a last partial block where the format allows and drains
// the stream.
MMRESULT acmStreamConvert(HACMSTREAM has, PACMSTREAMHEADER pash, DWORD fdwConvert);
// The header's buffers and lengths must be those it was prepared with.
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, PACMSTREAMHEADER pash, DWORD fdwUnprepare);
// Forgets all stream state, as after the open.
MMRESULT acmStreamReset(HACMSTREAM has, DWORD fdwReset);

// Test scopes. While one lives the ACM looks as described; they nest and
// undo in reverse order. Stream cleanup (unprepare, reset, close) keeps
// working so that code under test can release what it holds.

// No ACM at all: AcmAvailable() is false, acmGetVersion() 0, and every
// suggestion, open, size or conversion fails with MMSYSERR_NODRIVER.
class ScopedAcmUnavailable {
public:
    ScopedAcmUnavailable();
    ~ScopedAcmUnavailable();
    ScopedAcmUnavailable(const ScopedAcmUnavailable&) = delete;
    ScopedAcmUnavailable& operator=(const ScopedAcmUnavailable&) = delete;

private:
    bool previous_;
};

// An ACM that reports another version.
class ScopedAcmVersion {
public:
    explicit ScopedAcmVersion(DWORD version);
    ~ScopedAcmVersion();
    ScopedAcmVersion(const ScopedAcmVersion&) = delete;
    ScopedAcmVersion& operator=(const ScopedAcmVersion&) = delete;

private:
    DWORD previous_;
};

// The driver for this source format tag is missing (WAVE_FORMAT_PCM removes
// the PCM converter; either float tag removes the float driver).
class ScopedAcmDriverMissing {
public:
    explicit ScopedAcmDriverMissing(std::uint16_t formatTag);
    ~ScopedAcmDriverMissing();
    ScopedAcmDriverMissing(const ScopedAcmDriverMissing&) = delete;
    ScopedAcmDriverMissing& operator=(const ScopedAcmDriverMissing&) = delete;

private:
    std::uint16_t tag_;
};

}  // namespace vac
