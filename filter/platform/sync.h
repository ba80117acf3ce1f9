// Events, named single-instance locks and events, folder-change notifications, and waiting on
// several of them at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/status.h"

namespace sorvil::plat {

// Something wait_any() can wait on.
class Waitable {
  public:
    virtual ~Waitable() = default;
    // The back end's handle (a file descriptor on Linux, a kernel handle on Windows).
    virtual intptr_t wait_handle() const = 0;
    // Called by wait_any() when the handle is ready: an auto-reset object resets itself here and
    // answers false when another waiter took the signal first.
    virtual bool consume() = 0;
};

// An unnamed event, manual-reset or auto-reset.
class Event : public Waitable {
  public:
    // Null on failure (out of descriptors).
    static std::unique_ptr<Event> create(bool manual_reset);
    virtual void set() = 0;
    virtual void reset() = 0;
    // Whether it is signalled, without changing it.
    virtual bool is_set() const = 0;
};

constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;
constexpr int kInfinite = -1;

// Waits until one of the objects is signalled or timeout_ms passed (kInfinite: no limit).
// Returns the lowest index of a signalled object, which alone is consumed (so the first object
// keeps priority), kWaitTimeout, or kWaitFailed. Null entries are skipped, keeping the indices.
int wait_any(std::span<Waitable* const> objects, int timeout_ms);

// Object names are given as on Windows ("Local\SorvilFilter"); a back end without a session
// namespace drops the "Local\" prefix and keeps the objects in a folder only the user can use.

// A named single-instance lock held by at most one process. The lock goes with the process that
// holds it; a holder that ended without release() leaves it abandoned, which the next taker
// learns.
class NamedMutex {
  public:
    enum class Take { Owned, OwnedAbandoned, Busy, Failed };
    virtual ~NamedMutex() = default;
    // Creates (or opens) the lock, not owned. Null with *error set on failure.
    static std::unique_ptr<NamedMutex> create(const std::string& name, std::string* error);
    // Whether some process holds or created it now (open-only test; never takes it).
    static bool exists(const std::string& name);
    // Tries to take it, waiting up to timeout_ms (0: no wait).
    virtual Take take(int timeout_ms) = 0;
    virtual void release() = 0;
};

// A named auto-reset event. The process that creates it listens; others signal it by name.
// It exists while its creator lives.
class NamedEvent : public Waitable {
  public:
    static std::unique_ptr<NamedEvent> create(const std::string& name, std::string* error);
    // Sets the event of another process. False when nobody listens under that name.
    static bool signal(const std::string& name);
    virtual void set() = 0;
    virtual void reset() = 0;
};

// A change notification on one folder (no subfolders) for file names and last-write times.
// It stays signalled until rearm(), like the Windows change notification.
class FolderWatch : public Waitable {
  public:
    // Null when the folder cannot be watched.
    static std::unique_ptr<FolderWatch> open(const std::string& folder);
    virtual void rearm() = 0;
};

}  // namespace sorvil::plat
