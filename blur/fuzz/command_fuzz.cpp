// libFuzzer entry: any byte stream on standard input, in any chunking, is split into command
// lines whose values always stay in range; any error text gives a state line that is valid
// UTF-8 when the text was, and never longer than its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kb_control.h"
#include "kb_sys.h"

volatile sig_atomic_t kb_quit = 0;

namespace {

bool valid_utf8(const char* s, int n) {
    int i = 0;
    while (i < n) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        int k = c < 0x80                   ? 1
                : (c >= 0xC2 && c <= 0xDF) ? 2
                : (c >> 4) == 14           ? 3
                : (c >= 0xF0 && c <= 0xF4) ? 4
                                           : 0;
        if (!k || i + k > n) return false;
        for (int j = 1; j < k; ++j) {
            if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
        }
        i += k;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kb_line_buf b{};
    kb_values v = {3, 0, 1};
    char line[KB_LINE_MAX + 1];
    size_t at = 0;
    // The first byte of every chunk says how long the chunk is, as reads come in pieces.
    while (at < size) {
        size_t n = (data[at] % 64) + 1;
        ++at;
        if (n > size - at) n = size - at;
        while (n > 0) {
            int room = kb_lines_room(&b);
            if (room <= 0) {
                std::abort();  // the reader always makes room by taking or dropping lines
            }
            const int k = static_cast<int>(n) < room ? static_cast<int>(n) : room;
            std::memcpy(kb_lines_end(&b), data + at, static_cast<size_t>(k));
            kb_lines_added(&b, k);
            at += static_cast<size_t>(k);
            n -= static_cast<size_t>(k);
            while (kb_lines_next(&b, line)) {
                if (std::strchr(line, '\n')) std::abort();
                const int r = kb_command(line, &v);
                if (r < 0 || r > 2) std::abort();
            }
            if (b.len >= KB_LINE_MAX) std::abort();
        }
    }
    if (v.policy < 0 || v.policy > 3 || v.strictness < 0 || v.strictness > 2 || v.fail_cover < 0 ||
        v.fail_cover > 1) {
        std::abort();
    }
    // The whole input as an error text and as a name.
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (!text) return 0;
    std::memcpy(text, data, size);
    text[size] = '\0';
    char out[1024];
    const int n = kb_state_json2(out, sizeof out, static_cast<int>(size % 9), text, text, "", 1, 0,
                                 -1, -1, -1);
    if (n < 0 || n >= static_cast<int>(sizeof out) || out[n] != '\0') std::abort();
    if (valid_utf8(text, static_cast<int>(std::strlen(text))) && !valid_utf8(out, n)) std::abort();
    for (int i = 0; i < n - 1; ++i) {
        if (static_cast<unsigned char>(out[i]) < 32) std::abort();  // escaped, all of them
    }
    if (out[n - 1] != '\n') std::abort();
    std::free(text);
    return 0;
}
