#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <span>

namespace platform {

constexpr unsigned WM_USER = 0x0400;

// What a window does with the messages that reach it through its handle.
class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    virtual void handleMessage(unsigned msg, quintptr wParam, qintptr lParam) = 0;
};

// The two parameters of one message.
struct MessageParams {
    quintptr wParam = 0;
    qintptr lParam = 0;
};

namespace detail {
struct Channel;
}

// A copyable, thread-safe address of a window. Once the window is gone every call returns at once.
class WindowHandle {
public:
    WindowHandle() = default;

    // Blocks the caller until the window's thread has handled the message (also from inside a
    // modal loop). Returns false, without waiting, when the window no longer exists.
    bool send(unsigned msg, quintptr wParam = 0, qintptr lParam = 0) const;

    // As `send` once per entry, in order, each handled by itself; the caller waits once for all,
    // so a burst costs one wake-up of each side. The entries must stay valid until it returns.
    // Once `stopped` is set on the window's thread, the entry being handled (or, before any, the
    // first) is the last: the rest are dropped and the caller returns.
    bool sendEach(unsigned msg, std::span<const MessageParams> params,
                  const std::atomic<bool>* stopped = nullptr) const;

    // Queues the message for the window's thread and returns at once. Sent messages go first,
    // but a post that has waited a quarter of a second behind them goes next.
    bool post(unsigned msg, quintptr wParam = 0, qintptr lParam = 0) const;

    bool isWindow() const;
    explicit operator bool() const { return isWindow(); }

private:
    friend class MessageWindow;
    explicit WindowHandle(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<detail::Channel> channel_;
};

// Owned by a window on its own thread: delivers the handle's messages to the receiver there.
class MessageWindow {
public:
    explicit MessageWindow(MessageReceiver& receiver);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    WindowHandle handle() const { return WindowHandle(channel_); }

    // Releases every sender that waits and makes later sends and posts fail at once.
    void close();

private:
    std::shared_ptr<detail::Channel> channel_;
};

} // namespace platform
