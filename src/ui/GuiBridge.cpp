/*
 * Connects the main-thread queue and the message hook to Qt. Queuing work calls a wake function
 * that posts one event to a Waker object, whose handler then runs ProcessMessages on the main
 * thread; a second function lets Qt's pending events be processed from there. The wake function
 * holds only a weak reference to the shared State, so a late call after the bridge is destroyed
 * does nothing.
 */
#include "ui/GuiBridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <mutex>

#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class Waker : public QObject {
public:
    explicit Waker(std::atomic<bool>& pending) : pending_(pending) {}
    bool event(QEvent* e) override {
        if (e->type() != kWakeEvent) return QObject::event(e);
        // Cleared before the queue runs: an item posted meanwhile then sends a fresh wake event.
        // Clearing it afterwards could swallow that wake and leave the item waiting.
        pending_.store(false);
        ProcessMessages();
        return true;
    }

private:
    std::atomic<bool>& pending_;
};

// Keeps Qt's own event processing from nesting inside itself when a queued
// item runs ProcessMessages again.
bool& PumpingGui() {
    static bool pumping = false;
    return pumping;
}

}  // namespace

struct TGuiBridge::State {
    std::mutex mutex;
    Waker* waker = nullptr;  // null once the bridge is gone
    std::atomic<bool> pending{false};
};

TGuiBridge::TGuiBridge() : state_(std::make_shared<State>()) {
    state_->waker = new Waker(state_->pending);
    std::weak_ptr<State> weak = state_;
    auto wake = [weak] {
        auto state = weak.lock();
        if (!state) return;
        // One wake event at a time: it runs everything queued.
        if (state->pending.exchange(true)) return;
        // The lock is held across the post so that the destructor cannot take and delete the waker
        // between the test and the use.
        std::lock_guard lock(state->mutex);
        if (state->waker) QCoreApplication::postEvent(state->waker, new QEvent(kWakeEvent));
    };
    auto pumpGui = [] {
        if (!QCoreApplication::instance() || !IsMainThread() || PumpingGui()) return;
        PumpingGui() = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        PumpingGui() = false;
    };
    SetMainQueueBridge(wake, pumpGui);
    // Anything posted before the bridge existed runs at the next turn of the loop.
    wake();
}

TGuiBridge::~TGuiBridge() {
    SetMainQueueBridge({}, {});
    Waker* waker;
    {
        std::lock_guard lock(state_->mutex);
        waker = state_->waker;
        state_->waker = nullptr;
    }
    // Deleting a QObject also drops events still posted to it. The flag it refers to lives in
    // state_, which is released only after this body ends.
    delete waker;
}

namespace {

void ShowOnMainThread(const MissingCodecWindowFn& missingCodec, MessageKind kind, const std::string& text) {
    switch (kind) {
        case MessageKind::MissingCodec:
            if (missingCodec)
                missingCodec(text);
            else
                MessageDlg(text, mtError, mbOK);
            return;
        case MessageKind::Information: MessageDlg(text, mtInformation, mbOK); return;
        case MessageKind::Warning: MessageDlg(text, mtWarning, mbOK); return;
        case MessageKind::Error: MessageDlg(text, mtError, mbOK); return;
    }
}

}  // namespace

void InstallGuiMessageHook(MissingCodecWindowFn missingCodec) {
    SetMessageHook([missingCodec](MessageKind kind, const std::string& text) {
        if (IsMainThread())
            ShowOnMainThread(missingCodec, kind, text);
        else
            Post([missingCodec, kind, text] { ShowOnMainThread(missingCodec, kind, text); });
    });
}

}  // namespace vac
