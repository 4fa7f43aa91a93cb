#pragma once
// A streaming sample-rate converter for interleaved float frames (libsoxr,
// one thread). Its output is aligned with its input (the filter's delay is
// taken off) and, with the flush, holds exactly round(frames * to / from)
// frames, so a writer that counts what it was given keeps the length.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vac {

class TResampler {
public:
    // Flat to `passband` of the lower rate's Nyquist frequency (0 leaves
    // libsoxr's own edge, 0.913), 20-bit stopband. Raises Exception when the
    // library refuses the rates.
    TResampler(unsigned channels, std::uint32_t from, std::uint32_t to, double passband = 0);
    ~TResampler();
    TResampler(const TResampler&) = delete;
    TResampler& operator=(const TResampler&) = delete;

    // Takes `frames` frames and returns those ready, `made` of them, valid
    // until the next call.
    const float* Process(const float* in, std::size_t frames, std::size_t& made);
    // The input ended: the rest of the output.
    const float* Flush(std::size_t& made);

private:
    const float* Run(const float* in, std::size_t frames, std::size_t& made);

    struct State;
    std::unique_ptr<State> state_;
    unsigned channels_;
    double ratio_;
    std::vector<float> out_;
};

}  // namespace vac
