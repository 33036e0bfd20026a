#include "WindowHandle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {
namespace detail {

constexpr std::chrono::microseconds kSpinBeforeSleep{200};

struct Message {
    unsigned msg;
    quintptr wParam;
    qintptr lParam;
    std::atomic<bool>* handled; // the waiting sender's flag; null for a post
};

// The queue between senders and the window. Every hand-over of data goes through `mutex`; Qt
// only carries the data-less wake-up, so each message is one event on the window's thread.
struct Channel {
    std::mutex mutex;
    std::condition_variable handled;
    std::deque<Message> queue;
    bool wakeupPending = false;
    bool closed = false;
    int delivering = 0; // depth of handlers running on the window's thread
    MessageReceiver* receiver = nullptr;
    QObject* context = nullptr; // lives on the window's thread; deleted by close()

    // Called with `mutex` held.
    void enqueue(const Message& m)
    {
        queue.push_back(m);
        if (!wakeupPending) {
            wakeupPending = true;
            QCoreApplication::postEvent(context, new QEvent(QEvent::User));
        }
    }

    // On the window's thread: handles the oldest message, then asks to be woken for the next.
    void deliverOne()
    {
        Message m;
        {
            std::lock_guard lock(mutex);
            if (closed || queue.empty()) {
                wakeupPending = false;
                return;
            }
            m = queue.front();
            queue.pop_front();
            if (queue.empty())
                wakeupPending = false;
            else
                QCoreApplication::postEvent(context, new QEvent(QEvent::User));
        }
        ++delivering;
        receiver->handleMessage(m.msg, m.wParam, m.lParam);
        --delivering;
        if (m.handled) {
            {
                std::lock_guard lock(mutex);
                // Once closed, the sender may already have returned: its flag is gone.
                if (!closed)
                    m.handled->store(true, std::memory_order_release);
            }
            handled.notify_all();
        }
    }
};

class ChannelContext : public QObject {
public:
    explicit ChannelContext(Channel& channel) : channel_(channel) {}

protected:
    // Only wake-ups are posted here. The event itself is left unread: it crossed threads inside
    // Qt's queue, whose locking ThreadSanitizer cannot see.
    void customEvent(QEvent*) override { channel_.deliverOne(); }

private:
    Channel& channel_;
};

} // namespace detail

bool WindowHandle::isWindow() const
{
    if (!channel_)
        return false;
    std::lock_guard lock(channel_->mutex);
    return !channel_->closed;
}

bool WindowHandle::send(unsigned msg, quintptr wParam, qintptr lParam) const
{
    if (!channel_)
        return false;
    detail::Channel& ch = *channel_;
    std::unique_lock lock(ch.mutex);
    if (ch.closed)
        return false;
    if (ch.context->thread() == QThread::currentThread()) {
        lock.unlock();
        ch.receiver->handleMessage(msg, wParam, lParam);
        return true;
    }
    std::atomic<bool> handled{false};
    ch.enqueue({msg, wParam, lParam, &handled});
    lock.unlock();
    // A busy window answers sooner than a sleeping sender could be woken, so look a while first.
    const auto spinUntil = std::chrono::steady_clock::now() + detail::kSpinBeforeSleep;
    while (!handled.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinUntil)
        ;
    lock.lock();
    ch.handled.wait(lock, [&] { return handled.load() || ch.closed; });
    return handled.load();
}

bool WindowHandle::post(unsigned msg, quintptr wParam, qintptr lParam) const
{
    if (!channel_)
        return false;
    std::lock_guard lock(channel_->mutex);
    if (channel_->closed)
        return false;
    channel_->enqueue({msg, wParam, lParam, nullptr});
    return true;
}

MessageWindow::MessageWindow(MessageReceiver& receiver)
    : channel_(std::make_shared<detail::Channel>())
{
    channel_->receiver = &receiver;
    channel_->context = new detail::ChannelContext(*channel_);
}

MessageWindow::~MessageWindow()
{
    close();
}

void MessageWindow::close()
{
    QObject* context;
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->closed)
            return;
        channel_->closed = true;
        channel_->queue.clear(); // their senders return unhandled
        context = channel_->context;
        channel_->context = nullptr;
    }
    channel_->handled.notify_all();
    // Deleting also drops its pending wake-ups; a handler still running on it needs it to live.
    if (channel_->delivering > 0)
        context->deleteLater();
    else
        delete context;
}

} // namespace platform
