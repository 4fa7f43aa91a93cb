#pragma once
// The root object and the event types shared by the engine's components.
#include <functional>

#include "platform/Exceptions.h"

namespace vac {

class TObject {
public:
    virtual ~TObject() = default;
};

struct TMMBufferHeader;
using PWaveHdr = TMMBufferHeader*;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TMMBufferEvent = std::function<void(TObject* sender, PWaveHdr lpWaveHdr)>;
using TMMBufferLoadEvent = std::function<void(TObject* sender, PWaveHdr lpWaveHdr, bool& moreBuffers)>;
using TMMErrorEvent = std::function<void(TObject* sender, bool& handled)>;

enum TMMMode { mMono, mStereo };

// Raised by a chain element that cannot do what it is asked.
class EMMDSPError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vac
