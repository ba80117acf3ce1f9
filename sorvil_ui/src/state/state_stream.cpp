/*
 * Delivers published states to listeners through the event loop and lets a coroutine wait for a
 * matching one. A publish appends the state to each live listener's own queue and posts at most
 * one event per listener, which later hands over the whole queue in order. The subscription owns
 * the listener while the hub and posted events hold weak pointers, so dropping the subscription
 * ends delivery. Waiting is built on the same path, with a timer racing the listener.
 */
#include "state/state_stream.h"

#include <QDebug>
#include <QTimer>

#include <coroutine>
#include <exception>

namespace sorvil {
namespace detail {

// `hasContext` is kept apart from `context` because a QPointer reads null both when no context was
// given and when it has been destroyed; only the second must stop delivery.
struct StateListener {
    QPointer<QObject> context;
    bool hasContext = false;
    bool active = true;
    bool scheduled = false;
    std::deque<AppStatePtr> pending;
    StateHub::Listener onState;
};

namespace {

void deliver(const std::shared_ptr<StateListener>& l) {
    // Cleared before the callbacks run, so a state published from inside one posts a new event
    // instead of waiting for an event that is already being handled.
    l->scheduled = false;
    // States published by the listener itself are queued behind this batch.
    std::deque<AppStatePtr> batch;
    batch.swap(l->pending);
    for (const AppStatePtr& s : batch) {
        // Checked before each state, since the previous callback may have cancelled the
        // subscription or destroyed the context.
        if (!l->active || (l->hasContext && !l->context)) return;
        try {
            l->onState(s);
        } catch (const std::exception& e) {
            qWarning("state listener failed: %s", e.what());
        } catch (...) {
            qWarning("state listener failed");
        }
    }
}

void enqueue(const std::shared_ptr<StateListener>& l, QObject* target, AppStatePtr s) {
    l->pending.push_back(std::move(s));
    // Three publishes before the loop turns give one event and three callbacks.
    if (l->scheduled) return;
    l->scheduled = true;
    std::weak_ptr<StateListener> weak = l;
    QMetaObject::invokeMethod(
        target,
        [weak] {
            if (auto strong = weak.lock()) deliver(strong);
        },
        Qt::QueuedConnection);
}

}  // namespace
}  // namespace detail

Subscription::Subscription(std::shared_ptr<detail::StateListener> listener)
    : m_listener(std::move(listener)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : m_listener(std::move(other.m_listener)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        m_listener = std::move(other.m_listener);
    }
    return *this;
}

Subscription::~Subscription() {
    cancel();
}

void Subscription::cancel() {
    if (!m_listener) return;
    // Clearing `pending` does not reach a batch that deliver has already swapped out; this flag is
    // what stops it.
    m_listener->active = false;
    m_listener->pending.clear();
    m_listener.reset();
}

bool Subscription::active() const {
    return m_listener && m_listener->active;
}

StateHub::StateHub(AppStatePtr initial)
    : m_current(std::move(initial)), m_anchor(std::make_unique<QObject>()) {}

StateHub::~StateHub() = default;

void StateHub::prune() {
    std::erase_if(m_listeners, [](const std::weak_ptr<detail::StateListener>& w) {
        auto l = w.lock();
        return !l || !l->active || (l->hasContext && !l->context);
    });
}

void StateHub::publish(AppStatePtr state) {
    m_current = std::move(state);
    prune();
    for (const auto& w : m_listeners) {
        auto l = w.lock();
        if (!l) continue;
        // The context is not null here: prune has just removed listeners whose context is gone,
        // and queued delivery runs no callback during this loop.
        detail::enqueue(l, l->hasContext ? l->context.data() : m_anchor.get(), m_current);
    }
}

Subscription StateHub::listen(QObject* context, Listener onState) {
    auto l = std::make_shared<detail::StateListener>();
    l->context = context;
    l->hasContext = context != nullptr;
    l->onState = std::move(onState);
    prune();
    m_listeners.push_back(l);
    detail::enqueue(l, context ? context : m_anchor.get(), m_current);
    return Subscription(std::move(l));
}

Subscription StateStream::listen(QObject* context, StateHub::Listener onState) const {
    auto hub = m_hub.lock();
    if (!hub) return {};
    return hub->listen(context, std::move(onState));
}

namespace {

// Shared by the timer and the listener; whichever calls finish first sets the result, and the
// later call is ignored.
struct Waiter {
    std::coroutine_handle<> handle;
    AppStatePtr result;
    bool done = false;

    // Resumes from a fresh event, never from inside the callback that finished the wait, so the
    // coroutine may tear down the timer and subscription that called it.
    void finish(AppStatePtr r, const std::shared_ptr<Waiter>& self) {
        if (done) return;
        done = true;
        result = std::move(r);
        QTimer::singleShot(0, [self] {
            // The handle is emptied before resuming, so the coroutine cannot be resumed twice, and
            // the captured `self` keeps the waiter alive until this event has run.
            if (auto h = std::exchange(self->handle, {})) h.resume();
        });
    }
};

// Holds a plain pointer: the waiter outlives the await, and a temporary with a non-trivial
// destructor inside co_await is miscompiled by some compilers (destroyed twice).
struct WaiterAwaiter {
    Waiter* waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<AppStatePtr> StateStream::next(std::function<bool(const AppStatePtr&)> accept,
                                           std::chrono::milliseconds timeout) const {
    {
        // The block releases the hub before the coroutine suspends, so a pending wait does not
        // keep it alive. If the hub goes away meanwhile, the timer still ends the wait with
        // nullptr.
        const auto hub = m_hub.lock();
        if (!hub) co_return AppStatePtr();
        if (accept(hub->current())) co_return hub->current();
    }
    auto waiter = std::make_shared<Waiter>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [waiter] { waiter->finish(nullptr, waiter); });
    // Listening queues the current state again, so `accept` can see the same state twice and
    // should not count its calls.
    Subscription sub = listen(nullptr, [waiter, accept = std::move(accept)](const AppStatePtr& s) {
        if (!waiter->done && accept(s)) waiter->finish(s, waiter);
    });
    if (!sub.active()) co_return AppStatePtr();
    timer.start(timeout);
    co_await WaiterAwaiter{waiter.get()};
    co_return waiter->result;
}

}  // namespace sorvil
