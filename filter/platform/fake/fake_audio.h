// An in-memory sound system for tests: outputs, sessions with levels, render and loopback
// streams, all scripted by the test. Notifications are delivered at once on the thread of the
// scripting call, after the fake's own lock is released, so tests are deterministic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace sorvil::plat::fake {

class FakeAudio {
  public:
    FakeAudio();
    ~FakeAudio();
    FakeAudio(const FakeAudio&) = delete;
    FakeAudio& operator=(const FakeAudio&) = delete;

    // Systems made by the factory share this world; connecting fails while fail_connect is set.
    AudioFactory factory();
    Status connect(std::unique_ptr<AudioSystem>& out);
    void fail_connect(Status s);

    // ---- devices ----
    void add_output(const std::string& id, const std::string& name);
    void remove_output(const std::string& id);  // its sessions go with it
    void set_default(const std::string& id);    // "" for none
    void fail_name(const std::string& id, Status s);

    // ---- sessions ----
    // Adds a session; its device's listeners hear of it.
    uint64_t add_session(const std::string& output, uint32_t pid, const std::string& identifier,
                         float level, SessionState state = SessionState::Active);
    // A change by the user or the app: reported to the session's listeners.
    void user_set_level(uint64_t key, float level);
    // The session expires: reported to its listeners, and it leaves its device's list.
    void expire(uint64_t key);
    void set_state(uint64_t key, SessionState state);
    void set_meter(uint64_t key, unsigned channels, float peak);
    // What the session's stream calls its app (Session::app_description).
    void set_description(uint64_t key, const std::string& text);
    // Makes set_level of that session fail with s (0 clears).
    void fail_set(uint64_t key, Status s);
    float level(uint64_t key);
    // Every set_level call, in order: (key, level).
    std::vector<std::pair<uint64_t, float>> sets();
    void clear_sets();
    // Whether the session has a listener.
    bool watched(uint64_t key);

    // ---- render ----
    struct Render {
        WaveFormat format;
        int64_t buffer_hns = 0;
        uint32_t buffer_frames = 0;
        uint32_t padding = 0;         // what padding() answers; the test moves it
        uint32_t device_latency = 0;  // latency() is padding and this
        bool started = false;
        std::vector<float> written;  // every sample released, silence as zeros
        uint32_t silent_frames = 0;  // frames released flagged silent
        Status fail_padding = 0;
        int others_open = -1;  // other render streams still open when this one initialized
        bool closed = false;   // the client was destroyed
    };
    // The render stream opened last; null before any.
    std::shared_ptr<Render> render();
    void fail_render(Status s);

    // ---- loopback capture ----
    struct Capture {
        uint32_t pid = 0;
        bool exclude = false;
        bool initialized = false;
        bool started = false;
        Event* event = nullptr;
        struct Packet {
            std::vector<float> data;
            uint32_t frames = 0;
            bool silent = false;
        };
        std::vector<Packet> packets;  // waiting for the reader
        uint32_t latency = 0;         // what latency() answers
        Status fail_read = 0;
    };
    // How activations end: at once (the default), never, or with a failure.
    enum class Activations { Complete, Never, Fail };
    void set_activations(Activations how, Status fail_status = kFail);
    // Every capture made, in order.
    std::vector<std::shared_ptr<Capture>> captures();
    // Queues a packet (interleaved floats; frames = size / channels) and sets its event.
    void push(const std::shared_ptr<Capture>& c, std::vector<float> data, uint32_t frames,
              bool silent = false);
    // Pending activations that were held (Activations::Never), completed now.
    void complete_held();

    struct World;

  private:
    std::shared_ptr<World> w_;
};

}  // namespace sorvil::plat::fake
