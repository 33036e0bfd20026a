#include "WindowHandle.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {
namespace detail {

// A queued send or post. A send carries the sender's entries, handed to the window one by one.
struct Message {
    unsigned msg;
    const MessageParams* entries; // the sender's; null for a post, which carries `single`
    std::size_t count;
    MessageParams single;
    std::atomic<bool>* handled; // the waiting sender's flag; null for a post
    const std::atomic<bool>* stopped = nullptr; // the sender's; once set, nothing more is taken
    std::size_t next = 0;       // the first entry not yet taken
    std::chrono::steady_clock::time_point queuedAt{}; // how long a post has waited

    const MessageParams& at(std::size_t i) const { return entries ? entries[i] : single; }
};

// One entry taken for handling; `handled` is set only on a send's last entry.
struct Delivery {
    unsigned msg = 0;
    MessageParams params;
    bool fromSend = false;
    std::atomic<bool>* handled = nullptr;
};

// How long one wake-up may go on handling what waits, and how long it watches for a sender's
// next send before going back to the event loop. Both sides spin that briefly before sleeping:
// a sleep and a wake-up cost far more than one hand-over.
constexpr auto kBurstBudget = std::chrono::milliseconds(4);
constexpr auto kBurstGap = std::chrono::microseconds(50);
constexpr auto kSenderSpin = std::chrono::microseconds(100);
// How long a posted message waits behind sent ones before it goes first: the list keeps up with
// a flood of answers, yet is not rebuilt and redrawn at every wake-up of a burst.
constexpr auto kPostPatience = std::chrono::milliseconds(250);

// Spins until `ready` holds or `limit` has passed; true when it holds.
template <typename Ready>
bool spinFor(std::chrono::microseconds limit, Ready ready)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The queues between senders and the window. Every hand-over of data goes through `mutex`; the
// window's event loop is woken through an eventfd, which stays readable while messages wait. As
// with window messages, sent ones go before posted ones, but only for kPostPatience: posted ones
// that have waited that long go first, so a stream of sends cannot hold them back.
struct Channel {
    std::mutex mutex;
    std::condition_variable handled;
    std::deque<Message> sent;
    std::deque<Message> posted;
    std::size_t postedDue = 0; // the first posted ones, which have waited long enough
    std::atomic<int> sentWaiting{0}; // size of `sent`, readable without the lock
    bool wakeupPending = false;
    bool closed = false;
    int delivering = 0; // depth of handlers running on the window's thread
    MessageReceiver* receiver = nullptr;
    QObject* context = nullptr; // lives on the window's thread; deleted by close()
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~Channel() { close(wakeFd); }

    bool empty() const { return sent.empty() && posted.empty(); }

    // Called with `mutex` held.
    void enqueue(const Message& m)
    {
        std::deque<Message>& queue = m.handled ? sent : posted;
        queue.push_back(m);
        queue.back().queuedAt = std::chrono::steady_clock::now();
        sentWaiting = static_cast<int>(sent.size());
        if (!wakeupPending) {
            wakeupPending = true;
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
        }
    }

    // Called with `mutex` held. A stopped sender's hand-over ends with the entry in progress (the
    // first, when none was taken yet, as with a single send); the rest go like unread datagrams.
    void cutStoppedSend()
    {
        if (delivering > 0)
            return; // an entry of it may still be in a handler, reading the sender's buffers
        while (!sent.empty() && sent.front().stopped && sent.front().stopped->load()) {
            Message& m = sent.front();
            if (m.next == 0) {
                m.count = 1;
                return;
            }
            m.handled->store(true);
            handled.notify_all();
            sent.pop_front();
            sentWaiting = static_cast<int>(sent.size());
        }
    }

    // Called with `mutex` held: takes the next entry; the wake-up stays on while more wait.
    bool take(Delivery& d)
    {
        cutStoppedSend();
        if (closed || empty()) {
            clearWakeup();
            return false;
        }
        d.fromSend = !sent.empty() && postedDue == 0;
        if (!d.fromSend && postedDue > 0)
            --postedDue;
        std::deque<Message>& from = d.fromSend ? sent : posted;
        Message& m = from.front();
        d.msg = m.msg;
        d.params = m.at(m.next++);
        d.handled = nullptr;
        if (m.next == m.count) {
            d.handled = m.handled;
            from.pop_front();
        }
        sentWaiting = static_cast<int>(sent.size());
        if (empty())
            clearWakeup();
        return true;
    }

    void clearWakeup()
    {
        std::uint64_t count;
        [[maybe_unused]] auto n = read(wakeFd, &count, sizeof count);
        wakeupPending = false;
    }

    void handle(const Delivery& d)
    {
        ++delivering;
        receiver->handleMessage(d.msg, d.params.wParam, d.params.lParam);
        --delivering;
        if (!d.handled)
            return;
        {
            std::lock_guard lock(mutex);
            // Once closed, the sender may already have returned: its flag is gone.
            if (!closed)
                d.handled->store(true);
        }
        handled.notify_all();
    }

    // On the window's thread: one wake-up handles everything that waits, within a budget that
    // keeps the window responsive to its other events. After a send it briefly stays for the
    // sender's next one, so a burst is not paid for with one trip through the event loop each.
    void deliver()
    {
        const auto budgetEnd = std::chrono::steady_clock::now() + kBurstBudget;
        Delivery d;
        for (;;) {
            bool more;
            {
                std::lock_guard lock(mutex);
                if (!take(d))
                    return;
                more = !empty();
            }
            handle(d);
            if (delivering > 0 || std::chrono::steady_clock::now() >= budgetEnd)
                return passOver();
            if (!more && !(d.fromSend && spinFor(kBurstGap, [this] { return sentWaiting.load() > 0; })))
                return;
        }
    }

    // A wake-up ends with messages left: posted ones that have waited long go first in the next.
    void passOver()
    {
        std::lock_guard lock(mutex);
        if (!posted.empty() && std::chrono::steady_clock::now() - posted.front().queuedAt >= kPostPatience)
            postedDue = posted.size();
    }
};

// Lives on the window's thread; its notifier runs in every event loop there, modal ones too.
class ChannelContext : public QObject {
public:
    explicit ChannelContext(Channel& channel)
        : notifier_(channel.wakeFd, QSocketNotifier::Read, this)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [&channel] { channel.deliver(); });
    }

private:
    QSocketNotifier notifier_;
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
    const MessageParams params{wParam, lParam};
    return sendEach(msg, {&params, 1});
}

bool WindowHandle::sendEach(unsigned msg, std::span<const MessageParams> params,
                            const std::atomic<bool>* stopped) const
{
    if (!channel_)
        return false;
    detail::Channel& ch = *channel_;
    std::unique_lock lock(ch.mutex);
    if (ch.closed)
        return false;
    if (ch.context->thread() == QThread::currentThread()) {
        lock.unlock();
        for (const MessageParams& p : params)
            ch.receiver->handleMessage(msg, p.wParam, p.lParam);
        return true;
    }
    if (params.empty())
        return true;
    std::atomic<bool> handled{false};
    ch.enqueue({msg, params.data(), params.size(), {}, &handled, stopped});
    lock.unlock();
    if (detail::spinFor(detail::kSenderSpin, [&] { return handled.load(); }))
        return true;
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
    channel_->enqueue({msg, nullptr, 1, {wParam, lParam}, nullptr});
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
        channel_->sent.clear(); // their senders return unhandled
        channel_->posted.clear();
        channel_->postedDue = 0;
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
