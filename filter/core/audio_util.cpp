/*
 * Converts text between UTF-8 and wide strings, turns status codes into log text and starts a
 * process-loopback capture. The capture is asynchronous underneath: the request hands a shared
 * Activation to the audio system, the caller waits on its event, and take then moves the client
 * out. The text functions are plain and hold no state; malformed input becomes U+FFFD instead of
 * an error.
 */
#include "core/audio_util.h"

#include <cstdio>
#include <mutex>

#include "platform/sync.h"

namespace sorvil::filter {
namespace {

// The completion of one activation. Shared with the audio system, which keeps its reference
// while the activation is pending, so a completion after our time-out finds it alive.
class Activation : public plat::ActivationHandler {
  public:
    Activation() : done_(plat::Event::create(true)) {}
    bool ok() const { return done_ != nullptr; }
    plat::Event& done() { return *done_; }
    // Called by the audio system, possibly after the waiting caller has gone. Status and client
    // are stored before the event is set, so whoever wakes on it finds both in place.
    void completed(plat::Status status, std::unique_ptr<plat::CaptureClient> client) override {
        std::lock_guard<std::mutex> g(m_);
        status_ = status;
        client_ = std::move(client);
        done_->set();
    }
    plat::Status take(std::unique_ptr<plat::CaptureClient>& out) {
        std::lock_guard<std::mutex> g(m_);
        if (plat::failed(status_)) return status_;
        // A success reported without a client counts as a failure, so kOk from here means that out
        // is filled.
        if (!client_) return plat::kFail;
        out = std::move(client_);
        return plat::kOk;
    }

  private:
    std::unique_ptr<plat::Event> done_;
    std::mutex m_;
    plat::Status status_ = plat::kFail;  // in case nothing is reported
    std::unique_ptr<plat::CaptureClient> client_;
};

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// Does no checking of its own: c must be at most 0x10FFFF, and a surrogate would be encoded as it
// stands, so kd_utf8 replaces both kinds before calling. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

plat::WaveFormat kd_float_format(uint32_t rate, uint16_t channels) {
    plat::WaveFormat f;
    f.format_tag = plat::kFormatIeeeFloat;
    f.channels = channels;
    f.samples_per_sec = rate;
    // Four bytes per sample: 48000 Hz in stereo gives 384000 bytes per second and a block of 8
    // bytes.
    f.avg_bytes_per_sec = rate * channels * 4u;
    f.block_align = static_cast<uint16_t>(channels * 4u);
    f.bits_per_sample = 32;
    f.extra_size = 0;
    return f;
}

plat::Status kd_activate_process_loopback(plat::AudioSystem& audio, uint32_t pid, bool exclude,
                                          std::unique_ptr<plat::CaptureClient>& out,
                                          int timeout_ms) {
    // Cleared first, so that no early return below leaves the caller with an old client.
    out.reset();
    auto activation = std::make_shared<Activation>();
    if (!activation->ok()) return plat::kOutOfMemory;
    const plat::Status s = audio.activate_process_loopback(pid, exclude, activation);
    if (plat::failed(s)) return s;
    plat::Waitable* w[] = {&activation->done()};
    // With one object in the list, 0 is the index that means completed; any other result is
    // reported as a time-out. The local reference is then dropped, and a client that arrives later
    // goes away with the Activation.
    if (plat::wait_any(w, timeout_ms) != 0) return plat::kTimeout;
    return activation->take(out);
}

std::string kd_hr(plat::Status status) {
    const char* name = nullptr;
    // Compared as unsigned 32-bit because these codes have the top bit set. The same cast below
    // keeps the hex text at eight digits where long is 64 bits wide. 0x80070005 gives "HRESULT
    // 0x80070005 (E_ACCESSDENIED)".
    switch (static_cast<uint32_t>(status)) {
        case 0x80004001u:
            name = " (E_NOTIMPL)";
            break;
        case 0x80070005u:
            name = " (E_ACCESSDENIED)";
            break;
        case 0x80070490u:
            name = " (E_NOTFOUND: no audio output)";
            break;
        case 0x88890004u:
            name = " (AUDCLNT_E_DEVICE_INVALIDATED)";
            break;
        case 0x88890008u:
            name = " (AUDCLNT_E_UNSUPPORTED_FORMAT)";
            break;
        case 0x8889000Au:
            name = " (AUDCLNT_E_DEVICE_IN_USE)";
            break;
        case 0x88890010u:
            name = " (AUDCLNT_E_SERVICE_NOT_RUNNING)";
            break;
        default:
            break;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "HRESULT 0x%08lx",
                  static_cast<unsigned long>(static_cast<uint32_t>(status)));
    return std::string(buf) + (name ? name : plat::status_name(status));
}

// Reads up to the terminating zero; null gives an empty string.
std::string kd_utf8(const wchar_t* wide) {
    std::string out;
    if (!wide) return out;
    for (const wchar_t* p = wide; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            // Reading p[1] stays within the string: at worst it is the terminating zero, which
            // fails the range test. The pair D83D DE00 joins to 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
                ++p;
            }
        }
        // A surrogate still here had no partner. The upper limit matters where wchar_t has 32 bits
        // and can hold values beyond Unicode.
        if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = kReplacement;
        append_utf8(out, c);
    }
    return out;
}

// Goes by the string's size, so embedded zero bytes are carried over, unlike in kd_utf8.
std::wstring kd_wide(const std::string& utf8) {
    std::wstring out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    // Writes one code point, split into a surrogate pair where wchar_t has 16 bits: U+1F600 leaves
    // 0xF600 after the subtraction and becomes D83D DE00.
    auto put = [&](uint32_t c) {
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                c -= 0x10000;
                out += static_cast<wchar_t>(0xD800 + (c >> 10));
                out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
                return;
            }
        }
        out += static_cast<wchar_t>(c);
    };
    while (i < n) {
        const unsigned char b = s[i];
        int len = 0;
        // min is the smallest value that needs this length. It rejects overlong forms: C0 AF
        // decodes to 0x2F, below 0x80, and is replaced.
        uint32_t c = 0, min = 0;
        if (b < 0x80) {
            put(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            put(kReplacement);
            ++i;
            continue;
        }
        int k = 1;
        // Stops at the first byte that is not a continuation byte or at the end of the text,
        // leaving k as the number of bytes used.
        for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
            c = (c << 6) | (s[i + k] & 0x3F);
        if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            put(kReplacement);
            // Skips just the bytes that were used: E2 82 41 yields one U+FFFD and then "A". As k
            // is at least 1, the loop moves on.
            i += k;
            continue;
        }
        put(c);
        i += len;
    }
    return out;
}

std::string kd_device_name(plat::Device* device) {
    if (!device) return {};
    std::string name;
    if (plat::failed(device->friendly_name(name))) return {};
    return name;
}

}  // namespace sorvil::filter
