#pragma once
// How many tracks a batch converts side by side: the window's "Tracks at
// once", vantle-encode's -j and the runner itself keep to one range.
#include <algorithm>
#include <thread>

namespace vac {

constexpr int kMinTracksAtOnce = 1;
// Past this, more chains only add memory and seek contention on one disk.
constexpr int kMaxTracksAtOnce = 16;

inline int ClampTracksAtOnce(int n) { return std::clamp(n, kMinTracksAtOnce, kMaxTracksAtOnce); }

// The number of cores, until the user chooses.
inline int DefaultTracksAtOnce() { return ClampTracksAtOnce(static_cast<int>(std::thread::hardware_concurrency())); }

}  // namespace vac
