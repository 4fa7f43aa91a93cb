/*
 * Keeps one registry of open conversion streams and passes format questions and data to the first
 * codec driver that accepts them. An open turns a source and destination format into a codec
 * stored under a numeric handle; size, convert and reset look that handle up, take the stream's
 * own lock and call its codec. Headers go through prepare, convert and unprepare in that order,
 * with the prepared pointers and lengths kept in their reserved words. The scope classes at the
 * end change the shared state that the other calls read.
 */
#include "platform/Acm.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/AcmDriver.h"

namespace vac {
namespace {

using acm::Driver;

std::atomic<bool> g_available{true};
std::atomic<DWORD> g_version{ACM_VERSION};

// Held through shared_ptr: a call that has found the stream keeps the codec alive even if another
// thread closes the handle meanwhile.
struct Stream {
    std::mutex lock;  // one conversion at a time, even from careless callers
    std::unique_ptr<acm::Codec> codec;
};

// Handles are serial numbers, never reused, so a stale or made-up handle is
// found missing instead of touching freed memory.
struct Registry {
    // Guards the three members below. Find lets go of it before a caller takes a stream's lock, so
    // a long conversion does not hold up calls on other streams.
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Stream>> streams;
    // Starting above zero keeps a null handle from matching a stream.
    std::uintptr_t next = 0x5000;
    // One entry per live ScopedAcmDriverMissing. Duplicates are kept, so when two scopes hide the
    // same tag the driver stays hidden until both have ended.
    std::vector<std::uint16_t> missingTags;
};

Registry& Reg() {
    static Registry r;
    return r;
}

std::shared_ptr<Stream> Find(HACMSTREAM has) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.streams.find(reinterpret_cast<std::uintptr_t>(has));
    return it == r.streams.end() ? nullptr : it->second;
}

// Table order is priority order, since suggestion and open both take the first match. The list is
// returned by value, so the drivers' format checks run after the registry lock is released.
std::vector<const Driver*> Drivers() {
    static const Driver* const all[] = {&acm::PcmDriver(),  &acm::G711Driver(), &acm::ImaAdpcmDriver(),
                                        &acm::MsAdpcmDriver(), &acm::GsmDriver(),  &acm::MpegDriver(),
                                        &acm::FloatDriver()};
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    std::vector<const Driver*> out;
    for (const Driver* d : all) {
        const bool missing = std::any_of(r.missingTags.begin(), r.missingTags.end(),
                                         [d](std::uint16_t tag) { return d->HandlesTag(tag); });
        if (!missing) out.push_back(d);
    }
    return out;
}

const Driver* FindDriver(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    for (const Driver* d : Drivers())
        if (d->Supports(src, dst)) return d;
    return nullptr;
}

// Where a prepared header keeps what it was prepared with.
enum PreparedSlot { kStream, kSrc, kSrcLength, kDst, kDstLength };

// The size test makes sure the reserved words lie inside the caller's record before they are read
// or written.
bool HeaderOk(const ACMSTREAMHEADER* pash) { return pash && pash->cbStruct >= sizeof(ACMSTREAMHEADER); }

// Compares the buffer addresses alone. Lengths are left to the callers because their rules differ:
// convert accepts shorter ones, unprepare wants them equal.
bool SameAsPrepared(const ACMSTREAMHEADER& h) {
    return h.dwReservedDriver[kSrc] == reinterpret_cast<DWORD_PTR>(h.pbSrc) &&
           h.dwReservedDriver[kDst] == reinterpret_cast<DWORD_PTR>(h.pbDst);
}

}  // namespace

bool AcmAvailable() { return g_available.load(); }

DWORD acmGetVersion() { return AcmAvailable() ? g_version.load() : 0; }

MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst, DWORD cbwfxDst,
                          DWORD fdwSuggest) {
    if (!AcmAvailable()) return MMSYSERR_NODRIVER;
    if (had) return MMSYSERR_INVALHANDLE;
    // A destination record that stops just before cbSize is accepted; the copy below is cut to
    // cbwfxDst to match.
    if (!pwfxSrc || !pwfxDst || cbwfxDst < sizeof(WAVEFORMATEX) - sizeof(pwfxDst->cbSize)) return MMSYSERR_INVALPARAM;
    constexpr DWORD known = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                            ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
    if (fdwSuggest & ~known) return MMSYSERR_INVALFLAG;
    // Takes the caller's wishes out of pwfxDst before it is overwritten. All four fields are
    // copied, and the flags tell a driver which of them bind.
    const acm::Restriction r{fdwSuggest, pwfxDst->wFormatTag, pwfxDst->nChannels, pwfxDst->nSamplesPerSec,
                             pwfxDst->wBitsPerSample};
    for (const Driver* d : Drivers()) {
        WAVEFORMATEX out{};
        if (d->Suggest(*pwfxSrc, r, out)) {
            // The source may be the destination record itself: it is read in full before this.
            std::memcpy(pwfxDst, &out, std::min<std::size_t>(cbwfxDst, sizeof(out)));
            return MMSYSERR_NOERROR;
        }
    }
    return ACMERR_NOTPOSSIBLE;
}

MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       const void* pwfltr, DWORD_PTR /*dwCallback*/, DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    // Cleared ahead of the checks, so a failed open leaves a null handle instead of an old one.
    if (phas) *phas = nullptr;
    if (!AcmAvailable()) return MMSYSERR_NODRIVER;
    if (had) return MMSYSERR_INVALHANDLE;
    if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    const bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
    if (!pwfxSrc || !pwfxDst || (!query && !phas)) return MMSYSERR_INVALPARAM;
    // These requests are well formed but unsupported, hence "not possible" and not a parameter or
    // flag error.
    if (pwfltr || (fdwOpen & ACM_STREAMOPENF_ASYNC)) return ACMERR_NOTPOSSIBLE;
    const Driver* d = FindDriver(*pwfxSrc, *pwfxDst);
    if (!d) return ACMERR_NOTPOSSIBLE;
    // A query ends here, before a codec is built or a handle used up.
    if (query) return MMSYSERR_NOERROR;
    try {
        auto s = std::make_shared<Stream>();
        // The codec is built before the registry is locked, and Open can rely on Supports having
        // accepted this pair of formats.
        s->codec = d->Open(*pwfxSrc, *pwfxDst, fdwOpen & ACM_STREAMOPENF_NONREALTIME);
        if (!s->codec) return ACMERR_NOTPOSSIBLE;
        Registry& r = Reg();
        std::lock_guard<std::mutex> g(r.lock);
        const std::uintptr_t id = r.next++;
        r.streams.emplace(id, std::move(s));
        *phas = reinterpret_cast<HACMSTREAM>(id);
        return MMSYSERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    // Looks up and erases under one lock instead of going through Find, so of two closes racing on
    // a handle just one succeeds.
    auto it = r.streams.find(reinterpret_cast<std::uintptr_t>(has));
    if (it == r.streams.end()) return MMSYSERR_INVALHANDLE;
    if (fdwClose) return MMSYSERR_INVALFLAG;
    // Drops the registry's share. The codec is destroyed here, or when a call still using the
    // stream lets go of its own share.
    r.streams.erase(it);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize) {
    if (!AcmAvailable()) return MMSYSERR_NODRIVER;
    auto s = Find(has);
    if (!s) return MMSYSERR_INVALHANDLE;
    // The first test refuses bits outside the query mask, the second refuses queries above
    // DESTINATION: 0x10 fails the first, 2 the second.
    if (fdwSize & ~ACM_STREAMSIZEF_QUERYMASK || (fdwSize & ACM_STREAMSIZEF_QUERYMASK) > ACM_STREAMSIZEF_DESTINATION)
        return MMSYSERR_INVALFLAG;
    if (!pdwOutputBytes || cbInput == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> g(s->lock);
    const std::size_t n = fdwSize == ACM_STREAMSIZEF_SOURCE ? s->codec->DestinationSize(cbInput)
                                                            : s->codec->SourceSize(cbInput);
    // Zero means no usable size, for instance a destination too small for one output block. Sizes
    // that do not fit a DWORD are refused, not cut.
    if (n == 0 || n > std::numeric_limits<DWORD>::max()) return ACMERR_NOTPOSSIBLE;
    *pdwOutputBytes = static_cast<DWORD>(n);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, PACMSTREAMHEADER pash, DWORD fdwPrepare) {
    if (!Find(has)) return MMSYSERR_INVALHANDLE;
    if (fdwPrepare) return MMSYSERR_INVALFLAG;
    if (!HeaderOk(pash) || !pash->pbSrc || !pash->pbDst) return MMSYSERR_INVALPARAM;
    pash->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_DONE | ACMSTREAMHEADER_STATUSF_INQUEUE);
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    // Ties the header to this stream; convert and unprepare refuse it when called with another
    // handle.
    pash->dwReservedDriver[kStream] = reinterpret_cast<DWORD_PTR>(has);
    pash->dwReservedDriver[kSrc] = reinterpret_cast<DWORD_PTR>(pash->pbSrc);
    pash->dwReservedDriver[kSrcLength] = pash->cbSrcLength;
    pash->dwReservedDriver[kDst] = reinterpret_cast<DWORD_PTR>(pash->pbDst);
    pash->dwReservedDriver[kDstLength] = pash->cbDstLength;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, PACMSTREAMHEADER pash, DWORD fdwConvert) {
    if (!AcmAvailable()) return MMSYSERR_NODRIVER;
    auto s = Find(has);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!HeaderOk(pash)) return MMSYSERR_INVALPARAM;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // The lengths may shrink after prepare but not grow: a header prepared with 4096 source bytes
    // can convert 1000, not 5000.
    if (pash->dwReservedDriver[kStream] != reinterpret_cast<DWORD_PTR>(has) || !SameAsPrepared(*pash) ||
        pash->cbSrcLength > pash->dwReservedDriver[kSrcLength] || pash->cbDstLength > pash->dwReservedDriver[kDstLength])
        return MMSYSERR_INVALPARAM;
    // DONE and the used counts are cleared first, so running out of memory leaves a header that
    // reports nothing converted.
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    pash->cbSrcLengthUsed = 0;
    pash->cbDstLengthUsed = 0;
    std::lock_guard<std::mutex> g(s->lock);
    try {
        // The codec may take less than it was given, so the caller must read cbSrcLengthUsed and
        // offer the rest again.
        const acm::ConvertResult r =
            s->codec->Convert(pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength, fdwConvert);
        pash->cbSrcLengthUsed = static_cast<DWORD>(r.srcUsed);
        pash->cbDstLengthUsed = static_cast<DWORD>(r.dstUsed);
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, PACMSTREAMHEADER pash, DWORD fdwUnprepare) {
    if (!Find(has)) return MMSYSERR_INVALHANDLE;
    if (fdwUnprepare) return MMSYSERR_INVALFLAG;
    if (!HeaderOk(pash)) return MMSYSERR_INVALPARAM;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Stricter than convert: a caller that shortened a length, say from 4096 to 1000, must put
    // 4096 back before this call.
    if (pash->dwReservedDriver[kStream] != reinterpret_cast<DWORD_PTR>(has) || !SameAsPrepared(*pash) ||
        pash->cbSrcLength != pash->dwReservedDriver[kSrcLength] || pash->cbDstLength != pash->dwReservedDriver[kDstLength])
        return MMSYSERR_INVALPARAM;
    pash->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    // Wipes the stored handle and pointers, so the header must be prepared again before its next
    // use.
    std::fill(std::begin(pash->dwReservedDriver), std::end(pash->dwReservedDriver), 0);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamReset(HACMSTREAM has, DWORD fdwReset) {
    auto s = Find(has);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (fdwReset) return MMSYSERR_INVALFLAG;
    std::lock_guard<std::mutex> g(s->lock);
    s->codec->Reset();
    return MMSYSERR_NOERROR;
}

// exchange hands back the old value in the same step, which lets nested scopes restore what they
// found.
ScopedAcmUnavailable::ScopedAcmUnavailable() : previous_(g_available.exchange(false)) {}
ScopedAcmUnavailable::~ScopedAcmUnavailable() { g_available.store(previous_); }

ScopedAcmVersion::ScopedAcmVersion(DWORD version) : previous_(g_version.exchange(version)) {}
ScopedAcmVersion::~ScopedAcmVersion() { g_version.store(previous_); }

ScopedAcmDriverMissing::ScopedAcmDriverMissing(std::uint16_t formatTag) : tag_(formatTag) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.missingTags.push_back(tag_);
}

ScopedAcmDriverMissing::~ScopedAcmDriverMissing() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    // Removes the newest entry for this tag. A reverse iterator's base() is one element further
    // on, so std::next comes first: in {1, 2, 1} the match is at index 2, and std::next(it).base()
    // points at index 2 as well.
    auto it = std::find(r.missingTags.rbegin(), r.missingTags.rend(), tag_);
    if (it != r.missingTags.rend()) r.missingTags.erase(std::next(it).base());
}

}  // namespace vac
