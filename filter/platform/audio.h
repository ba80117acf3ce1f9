// The sound system as the filter sees it: output devices, the apps' audio sessions with their
// levels and events, a render stream on an output, and loopback capture of a process tree.
//
// Threads: every call may be made from any thread, including from inside a listener. Listeners
// are called on the layer's own notification threads (never while the caller of a call waits
// inside it), one call at a time. unwatch() and the destruction of a session or device return
// only after any running call of that listener has finished, and no call follows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/sync.h"

namespace sorvil::plat {

// A wave format: the filter uses one, 32-bit float interleaved (format tag 3).
struct WaveFormat {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t samples_per_sec = 0;
    uint32_t avg_bytes_per_sec = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint16_t extra_size = 0;
};
constexpr uint16_t kFormatIeeeFloat = 3;

enum class SessionState { Inactive = 0, Active = 1, Expired = 2 };

// Non-own changes of one session. Only changes made by someone other than this process's
// Session::set_level() are reported.
class SessionEvents {
  public:
    virtual ~SessionEvents() = default;
    virtual void on_volume_changed(float level) = 0;
    // The session expired or was disconnected (its app closed it, or its device went away).
    virtual void on_gone() = 0;
};

// One app's audio session on one output.
class Session {
  public:
    virtual ~Session() = default;
    // Identity: two objects for the same session have the same key.
    virtual uint64_t key() const = 0;
    virtual SessionState state() = 0;
    // Process id the system reports for it (0 for the system's own sounds).
    virtual uint32_t pid() const = 0;
    // The per-app identifier: the same each time the app plays. It holds "\" + executable name
    // + "%b" (the executable name in it contains neither "\" nor "%b").
    virtual Status identifier(std::string& out) = 0;
    // The session's level, 0 to max_app_level().
    virtual Status level(float& out) = 0;
    // Sets the level; marked as this process's own change, so it is not reported back.
    virtual Status set_level(float level) = 0;
    // Peak meter; false when the session has none.
    virtual bool meter(unsigned& channels, float& peak) = 0;
    // What the stream calls its app, where the platform has that in place of a description in
    // the program itself (Linux: the stream's application name); empty otherwise.
    virtual std::string app_description() { return {}; }
    // Registers the listener (one per session object; a second call replaces it).
    virtual Status watch(SessionEvents* listener) = 0;
    virtual void unwatch() = 0;
};

// Sessions created on a device.
class SessionNotification {
  public:
    virtual ~SessionNotification() = default;
    virtual void on_session_created(std::shared_ptr<Session> session) = 0;
};

// Devices added, removed, changed state, or a new default output.
class DeviceNotification {
  public:
    virtual ~DeviceNotification() = default;
    virtual void on_devices_changed() = 0;
};

class RenderClient;

// An output (render) device.
class Device {
  public:
    virtual ~Device() = default;
    // The endpoint identifier: stable while the device exists.
    virtual std::string id() const = 0;
    // Its friendly name, as UTF-8.
    virtual Status friendly_name(std::string& out) = 0;
    // The sessions on it now.
    virtual Status sessions(std::vector<std::shared_ptr<Session>>& out) = 0;
    // Registers the listener for new sessions (one per device object).
    virtual Status watch_sessions(SessionNotification* listener) = 0;
    virtual void unwatch_sessions() = 0;
    // A shared-mode render stream on this device.
    virtual Status activate_render(std::unique_ptr<RenderClient>& out) = 0;
};

// A render stream, in the shape of a shared-mode audio client with its render service.
class RenderClient {
  public:
    virtual ~RenderClient() = default;
    // Shared mode, converting from the given format, with a buffer of buffer_hns x 100 ns.
    virtual Status initialize(const WaveFormat& format, int64_t buffer_hns) = 0;
    virtual Status buffer_size(uint32_t& frames) = 0;
    // Frames written but not yet played.
    virtual Status padding(uint32_t& frames) = 0;
    // Frames from the last one written to its sound leaving the device: the padding and the
    // device's own latency.
    virtual Status latency(uint32_t& frames) { return padding(frames); }
    // A place for frames x channels floats; valid until release_buffer().
    virtual Status get_buffer(uint32_t frames, float*& data) = 0;
    // Hands the frames to the device; silent: play silence instead of their content.
    virtual Status release_buffer(uint32_t frames, bool silent) = 0;
    virtual Status start() = 0;
    virtual Status stop() = 0;
};

// A loopback capture stream of a process tree, in the shape of a shared-mode audio client with
// its capture service. What it captures is what the apps play after their session levels.
class CaptureClient {
  public:
    virtual ~CaptureClient() = default;
    // Shared-mode, event-driven loopback in the given format, buffer_hns x 100 ns.
    virtual Status initialize(const WaveFormat& format, int64_t buffer_hns) = 0;
    // The event set whenever packets are ready (the caller keeps it alive longer than this).
    virtual Status set_event(Event* event) = 0;
    virtual Status start() = 0;
    virtual Status stop() = 0;
    // Frames in the next packet; 0 when none is ready.
    virtual Status next_packet_size(uint32_t& frames) = 0;
    // How long ago, in frames, the newest frame handed out was played by the apps: the capture's
    // own latency.
    virtual Status latency(uint32_t& frames) {
        frames = 0;
        return kOk;
    }
    // The next packet: its data (frames x channels floats; may be null when silent) and whether
    // it is flagged silent. Valid until release_buffer().
    virtual Status get_buffer(const float*& data, uint32_t& frames, bool& silent) = 0;
    virtual Status release_buffer(uint32_t frames) = 0;
};

// The completion of an asynchronous loopback activation. The layer holds a reference while the
// activation is pending, so a completion after the caller gave up still finds the object.
class ActivationHandler {
  public:
    virtual ~ActivationHandler() = default;
    // Called once, on any thread: a status and, on success, the client.
    virtual void completed(Status status, std::unique_ptr<CaptureClient> client) = 0;
};

// The device enumerator and the process-loopback activation.
class AudioSystem {
  public:
    virtual ~AudioSystem() = default;
    // Every active output device.
    virtual Status outputs(std::vector<std::shared_ptr<Device>>& out) = 0;
    // The default output for the console role.
    virtual Status default_output(std::shared_ptr<Device>& out) = 0;
    // Registers the listener for device changes (one per system object).
    virtual Status watch_devices(DeviceNotification* listener) = 0;
    virtual void unwatch_devices() = 0;
    // Starts the activation of a loopback capture of the process tree of pid (exclude false)
    // or of every process except that tree (exclude true). The handler is called when it ends;
    // a failure to start is returned here and then the handler is not called.
    virtual Status activate_process_loopback(uint32_t pid, bool exclude,
                                             std::shared_ptr<ActivationHandler> handler) = 0;
};

// Connects to the platform's sound system.
Status create_audio_system(std::unique_ptr<AudioSystem>& out);

// How portable code gets an audio system; tests hand in a fake.
using AudioFactory = std::function<Status(std::unique_ptr<AudioSystem>&)>;
inline AudioFactory platform_audio() {
    return create_audio_system;
}

}  // namespace sorvil::plat
