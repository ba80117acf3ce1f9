// Drives QCoro tasks to completion on the test's event loop and hands back their result or
// rethrows their exception (QCoro::waitFor would hang on a failing task).
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <exception>
#include <optional>
#include <type_traits>

namespace sorvil::test {

namespace detail {
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& out, std::exception_ptr& error,
                      bool& done) {
    try {
        out = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline void spinUntil(const bool& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}
}  // namespace detail

template <typename T>
T run(QCoro::Task<T> task) {
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        detail::captureVoid(std::move(task), error, done);
        detail::spinUntil(done);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> out;
        detail::capture(std::move(task), out, error, done);
        detail::spinUntil(done);
        if (error) std::rethrow_exception(error);
        return std::move(*out);
    }
}

// Runs the event loop until every event queued so far has been handled.
inline void drainEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace sorvil::test
