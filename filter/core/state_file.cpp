/*
 * Turns a State into one line of JSON, writes it to state.json in a given directory, and reads the
 * leading pid and time back from that file. Every free text passes through json_str, while the
 * state name and the apps list go in as they stand, so apps must already be JSON such as apps_json
 * returns. The reader relies on state_line putting pid and t first, so the two must change
 * together.
 */
#include "core/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/process.h"
#include "platform/system.h"
#include "sorvil/atomic_file.h"

namespace sorvil::filter {

std::string json_str(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string state_line(const State& s, uint32_t pid, int64_t t_unix_ms) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    // Built in two pieces; the texts in the first are short, but a long one must not be cut
    // into an unreadable line, so the buffer grows when needed.
    const std::string engine = json_str(s.engine), error = json_str(s.error),
                      device = json_str(s.device);
    // 2048 covers the fixed text and the numbers; the strings add their own escaped lengths.
    std::string head(2048 + s.state.size() + engine.size() + error.size() + device.size(), '\0');
    const int n = std::snprintf(
        head.data(), head.size(),
        "{\"pid\":%lu,\"t\":%lld,\"state\":\"%s\",\"engine\":%s,\"error\":%s,\"device\":%s,"
        "\"lowered\":%d,\"pending\":%d,\"leaks\":%lu,\"underruns\":%lu,\"dropped\":%lu,"
        "\"delay_ms\":%.1f,\"cpu\":%.1f,\"cap_frames\":%llu,\"out_frames\":%llu,"
        "\"cap_peak\":%.7f,\"out_peak\":%.5f,\"mono\":%s,\"women_singing\":%s,\"bypass\":%s",
        static_cast<unsigned long>(pid), static_cast<long long>(t_unix_ms), s.state.c_str(),
        engine.c_str(), error.c_str(), device.c_str(), s.lowered, s.pending,
        static_cast<unsigned long>(s.leaks), static_cast<unsigned long>(s.underruns),
        static_cast<unsigned long>(s.dropped), s.delay_ms, s.cpu,
        static_cast<unsigned long long>(s.cap_frames),
        static_cast<unsigned long long>(s.out_frames), static_cast<double>(s.cap_peak),
        static_cast<double>(s.out_peak), b(s.mono), b(s.women_singing), b(s.bypass));
    // Drops the unused zero bytes behind the text, which would otherwise end up in the middle of
    // the line.
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // A fixed size is enough for one flag and two ints; the apps list has no bound, so it is
    // appended as a string instead.
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  ",\"keep_singing\":%s,\"captures\":%d,\"silent\":%d,\"apps\":", b(s.keep_singing),
                  s.captures, s.silent);
    return head + tail + s.apps + "}\n";
}

bool write_state(const std::string& dir, const State& s) {
    const std::string line = state_line(s, plat::current_pid(), plat::wall_unix_ms());
    // Rewritten every 500 ms and judged stale by its readers after 5 s: a crash of the machine
    // may lose it, but a slow disk must not hold up the filter's loop with a flush.
    return sorvil::write_file_atomic(plat::join_path(dir, "state.json"), line, nullptr,
                                     sorvil::Durability::kTransient);
}

// Leaves pid and t at 0 when the file cannot be opened, is empty or lacks the key.
void read_state_head(const std::string& dir, uint32_t& pid, int64_t& t) {
    pid = 0;
    t = 0;
    const std::string path = plat::join_path(dir, "state.json");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[2048];
    ssize_t n;
    do {
        // One buffer is enough, since both keys stand at the very start of the line. A read
        // interrupted by a signal is repeated.
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return;
    const std::string text(buf, static_cast<size_t>(n));
    // A text value cannot be mistaken for the key, because json_str puts a backslash before its
    // quotes. The 6 below is the length of the key with its colon, and the number ends at the
    // comma.
    const auto p = text.find("\"pid\":");
    if (p != std::string::npos)
        pid = static_cast<uint32_t>(std::strtoul(text.c_str() + p + 6, nullptr, 10));
    const auto q = text.find("\"t\":");
    if (q != std::string::npos) t = std::strtoll(text.c_str() + q + 4, nullptr, 10);
}

// The first name found for an exe is kept as long as the process runs; later calls ignore their
// pid and description.
std::string app_name(uint32_t pid, const std::string& exe, const std::string& description) {
    static std::mutex m;
    static std::vector<std::pair<std::string, std::string>> cache;
    std::lock_guard<std::mutex> g(m);
    for (auto& [e, name] : cache)
        if (e == exe) return name;
    std::string name = description.empty() ? plat::program_description(pid) : description;
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // Checked after the trimming, so a description of nothing but spaces also gets the fallback.
    if (name.empty()) name = plat::display_fallback(exe);
    cache.emplace_back(exe, name);
    return name;
}

std::string apps_json(const std::vector<AppEntry>& apps) {
    std::string out = "[";
    for (size_t i = 0; i < apps.size(); ++i) {
        if (i) out += ",";
        out += "{\"exe\":" + json_str(apps[i].exe) +
               ",\"name\":" + json_str(app_name(apps[i].pid, apps[i].exe, apps[i].description)) +
               "}";
    }
    return out + "]";
}

double now_ms() {
    return plat::mono_ms();
}

}  // namespace sorvil::filter
