/*
 * Shows one dialog at a time to a coroutine and hands the result back to it. show puts the request
 * and a fresh Slot in place and suspends; answer and dismiss both go through finish, which empties
 * the dialog, stores the result in the Slot and queues the resume on the application's event loop.
 * The Slot is shared by the coroutine, the host and the queued call, so it outlives the host.
 */
#include "features/worship/worship_dialogs.h"

#include <QCoreApplication>

#include <coroutine>

namespace sorvil {

struct WorshipDialogs::Slot {
    std::coroutine_handle<> handle;
    std::optional<QVariant> answer;
    bool done = false;
};

namespace {

struct SlotAwait {
    std::shared_ptr<WorshipDialogs::Slot> slot;
    // Already true when a handler of changed answers the dialog while show is still emitting; the
    // flow then goes on without suspending, and the queued resume finds no handle.
    bool await_ready() const noexcept { return slot->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot->handle = h; }
    std::optional<QVariant> await_resume() { return slot->answer; }
};

// Resumes the waiting flow from the event loop: after the dialog's own handler has returned, and
// after the host itself is gone when it is being destroyed.
void resumeLater(std::shared_ptr<WorshipDialogs::Slot> slot) {
    QObject* loop = QCoreApplication::instance();
    if (!loop) return;
    QMetaObject::invokeMethod(
        loop,
        [slot] {
            if (!slot->handle) return;
            const std::coroutine_handle<> h = slot->handle;
            slot->handle = {};
            h.resume();
        },
        Qt::QueuedConnection);
}

}  // namespace

WorshipDialogs::WorshipDialogs(QObject* parent) : QObject(parent) {}

WorshipDialogs::~WorshipDialogs() {
    if (const std::shared_ptr<Slot> slot = std::move(current_)) {
        slot->done = true;
        resumeLater(slot);
    }
}

void WorshipDialogs::setResults(QVariantList results) {
    results_ = std::move(results);
    emit detailsChanged();
}

void WorshipDialogs::setInvalid(bool invalid) {
    if (invalid_ == invalid) return;
    invalid_ = invalid;
    emit detailsChanged();
}

void WorshipDialogs::finish(std::optional<QVariant> value) {
    const std::shared_ptr<Slot> slot = std::move(current_);
    current_.reset();
    if (!slot) return;
    request_ = {};
    results_.clear();
    invalid_ = false;
    emit changed();
    emit detailsChanged();
    slot->answer = std::move(value);
    slot->done = true;
    resumeLater(slot);
}

void WorshipDialogs::answer(const QVariant& value) {
    finish(value);
}

void WorshipDialogs::dismiss() {
    finish(std::nullopt);
}

QCoro::Task<std::optional<QVariant>> WorshipDialogs::show(WorshipDialogRequest request) {
    finish(std::nullopt);
    auto slot = std::make_shared<Slot>();
    current_ = slot;
    request_ = std::move(request);
    results_.clear();
    invalid_ = false;
    // Rises with each dialog shown, so two dialogs of the same kind in a row still have different
    // numbers.
    ++serial_;
    emit changed();
    emit detailsChanged();
    // A named awaiter: GCC 12 would destroy a braced temporary of the co_await twice.
    SlotAwait awaiter{slot};
    std::optional<QVariant> answer = co_await awaiter;
    co_return answer;
}

}  // namespace sorvil
