// The broadcast stream of AppState values. Every listener first gets the state current when it
// started listening, then every later one, in order. Delivery is always queued on the event loop,
// so a listener runs after the operation that published the state has gone on.
#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace sorvil {

class AppState;
using AppStatePtr = std::shared_ptr<const AppState>;

namespace detail {
struct StateListener;
}

// A listener's registration. Move-only; cancelling (or destroying) it stops delivery at once,
// including states already queued for it.
class [[nodiscard]] Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::StateListener> listener);
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    void cancel();
    bool active() const;

  private:
    std::shared_ptr<detail::StateListener> m_listener;
};

// Holds the current state and the listeners. Owned by the backend; lives on its thread.
class StateHub {
  public:
    explicit StateHub(AppStatePtr initial);
    ~StateHub();
    StateHub(const StateHub&) = delete;
    StateHub& operator=(const StateHub&) = delete;

    const AppStatePtr& current() const { return m_current; }
    // Makes `state` current and queues it for every listener.
    void publish(AppStatePtr state);

    using Listener = std::function<void(const AppStatePtr&)>;
    // Deliveries are queued to `context` (nullptr: to the hub's own object) and dropped once the
    // context is destroyed.
    Subscription listen(QObject* context, Listener onState);

  private:
    void prune();

    AppStatePtr m_current;
    std::unique_ptr<QObject> m_anchor;
    std::vector<std::weak_ptr<detail::StateListener>> m_listeners;
};

// What `SorvilBackend::states()` hands out: a cheap handle onto the backend's hub. Listening on a
// stream whose backend is gone gives an inactive subscription.
class StateStream {
  public:
    StateStream() = default;
    explicit StateStream(std::weak_ptr<StateHub> hub) : m_hub(std::move(hub)) {}

    Subscription listen(QObject* context, StateHub::Listener onState) const;

    // The first state, the current one included, that satisfies `accept`; nullptr when none came
    // within `timeout`.
    QCoro::Task<AppStatePtr> next(std::function<bool(const AppStatePtr&)> accept,
                                  std::chrono::milliseconds timeout) const;

  private:
    std::weak_ptr<StateHub> m_hub;
};

}  // namespace sorvil
