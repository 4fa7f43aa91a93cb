/*
 * Feeds interleaved float frames through one soxr handle and gathers the result in a buffer the
 * object keeps. Process and Flush both end in Run, where a null input pointer tells soxr that the
 * input is over. The handle carries filter state from call to call, so blocks go in stream order
 * and the flush comes last.
 */
#include "engine/Resampler.h"

#include <soxr.h>

#include <cmath>
#include <string>

#include "platform/Exceptions.h"

namespace vac {

struct TResampler::State {
    soxr_t soxr = nullptr;
    ~State() {
        if (soxr) soxr_delete(soxr);
    }
};

TResampler::TResampler(unsigned channels, std::uint32_t from, std::uint32_t to, double passband)
    : state_(std::make_unique<State>()), channels_(channels), ratio_(static_cast<double>(to) / from) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    if (passband > 0) quality.passband_end = passband;
    // One thread: a batch runs a track per core already.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    state_->soxr = soxr_create(from, to, channels, &error, &io, &quality, &runtime);
    // On a throw the destructor of TResampler does not run, but state_ is complete by now and
    // frees a handle already made.
    if (error || !state_->soxr)
        throw Exception("Unable to resample " + std::to_string(from) + " Hz to " + std::to_string(to) + " Hz" +
                        (error ? std::string(": ") + error : std::string()));
}

// Defaulted here, since unique_ptr can delete State only where it is a complete type.
TResampler::~TResampler() = default;

const float* TResampler::Run(const float* in, std::size_t frames, std::size_t& made) {
    made = 0;
    // Room for all of it in one call; the flush may hand out more rounds.
    const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 1024;
    for (;;) {
        // Sizes are in samples, frames times channels. For 1000 frames at ratio 2 each round
        // offers 2000 + 1024 frames; a flush offers 1024.
        if (out_.size() < (made + room) * channels_) out_.resize((made + room) * channels_);
        std::size_t used = 0, done = 0;
        const soxr_error_t error =
            soxr_process(state_->soxr, in, in ? frames : 0, in ? &used : nullptr, out_.data() + made * channels_, room, &done);
        if (error) throw Exception(std::string("Unable to resample: ") + error);
        made += done;
        if (in) {
            // All input is taken in one call when the output has room.
            in += used * channels_;
            frames -= used;
            // The second test ends a round that neither took nor gave anything, which would
            // otherwise repeat forever.
            if (frames == 0 || (used == 0 && done == 0)) return out_.data();
        } else if (done == 0) {
            return out_.data();
        }
    }
}

const float* TResampler::Process(const float* in, std::size_t frames, std::size_t& made) {
    return Run(in, frames, made);
}

const float* TResampler::Flush(std::size_t& made) { return Run(nullptr, 0, made); }

}  // namespace vac
