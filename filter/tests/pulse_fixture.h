// A private sound server for end-to-end tests: a PulseAudio daemon, or PipeWire with WirePlumber,
// its pulse server and a session bus of its own. Its own folders in a temporary directory, a null
// sink (float32 by default) as the default output, stream restore, and this process's
// environment pointed at it, so the sound system of the filter and child programs connect there.
// Everything it started is stopped by process id when it goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace sorvil::testing {

enum class SoundServer { PulseAudio, PipeWire };

// The server of this test run: SORVIL_SOUND_SERVER=pipewire, else PulseAudio.
SoundServer default_sound_server();
const char* server_name(SoundServer s);

struct PulseOptions {
    SoundServer server = default_sound_server();
    std::string sink_name = "out";
    std::string sink_format = "float32le";
    std::string sink_description = "CI-Out";
    // Further null sinks, float32: name and description.
    std::vector<std::pair<std::string, std::string>> extra_sinks;
};

class PulseServer {
  public:
    explicit PulseServer(PulseOptions options = {});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    SoundServer kind() const { return kind_; }
    bool pipewire() const { return kind_ == SoundServer::PipeWire; }
    // False (with error()) when the daemon could not be started; tests then fail with it.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // The private folder (rt/, home/, state/, the logs) and the server's logs.
    const std::string& dir() const { return dir_; }
    std::string log() const;
    // "unix:<socket>", as in PULSE_SERVER.
    std::string server() const;
    // The processes of the sound server (for PipeWire: the bus, pipewire, WirePlumber and the
    // pulse server).
    std::vector<pid_t> server_pids() const;

    // Kills the pulse server (as a crash would) and starts it again on the same socket, with
    // its sinks; whether it came back.
    bool restart();

    // Runs a program of the pulse tools (pactl, pacmd...) and waits for it; its exit code, and
    // its standard output in *out.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr);
    int pactl(const std::vector<std::string>& args, std::string* out = nullptr);

    // Starts a program (paplay, a copy of pacat...) in the background; stopped at the end.
    pid_t start(const std::vector<std::string>& argv);
    // Ends one started program with the signal and reaps it; its wait status.
    int stop(pid_t pid, int sig = 15);
    // A process started elsewhere (not a child) that is killed at the end.
    void adopt(pid_t pid) { adopted_.push_back(pid); }
    // paplay playing silence for ever, under a client name; its pid.
    pid_t play(const std::string& client_name);
    // A copy of pacat named `name` in the private folder: a second, distinct app.
    std::string app_copy(const std::string& name);

    struct SinkInput {
        uint32_t index = 0;
        uint32_t pid = 0;
        uint32_t sink = 0;
        std::string binary;
        std::string app_name;
        std::string group;  // module-stream-restore.id
        double level = 0;   // linear, the loudest channel
        bool corked = false;
    };
    std::vector<SinkInput> sink_inputs();
    // The sink inputs of one process.
    std::vector<SinkInput> inputs_of(pid_t pid);
    // The index of the sink of that name, UINT32_MAX when there is none.
    uint32_t sink_index(const std::string& name);

    // Polls pred every 20 ms for up to ms; whether it came true.
    static bool wait_for(const std::function<bool()>& pred, int ms);

    // A float32 stereo WAV file of a sine tone.
    static void write_tone_wav(const std::string& path, double hz, double seconds, double amplitude,
                               int rate = 48000);

  private:
    void set_env(const char* name, const std::string& value);
    bool start_daemon();
    bool start_pipewire();
    bool start_pipewire_pulse();
    bool load_sinks();
    PulseOptions options_;
    SoundServer kind_;
    bool ok_ = false;
    std::string error_;
    std::string dir_;
    pid_t daemon_ = -1;  // pulseaudio, or pipewire-pulse
    // PipeWire's other processes, in their order of start: the bus, pipewire, wireplumber.
    std::vector<pid_t> services_;
    std::vector<pid_t> started_;
    std::vector<pid_t> adopted_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_env_;
};

}  // namespace sorvil::testing
