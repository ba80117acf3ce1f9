// Audio helpers shared by the filter's session keeper and audio path: the one wave format, the
// activation of a process-loopback capture, status texts and text conversions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio.h"

namespace sorvil::filter {

// 32-bit IEEE float, interleaved.
plat::WaveFormat kd_float_format(uint32_t rate, uint16_t channels);

constexpr int kActivationTimeoutMs = 10000;

// Activates a loopback capture of the process tree of pid (exclude: of everything but that
// tree) and waits up to timeout_ms for it. On failure out is null and the status says why;
// kTimeout when the activation did not complete in time.
plat::Status kd_activate_process_loopback(plat::AudioSystem& audio, uint32_t pid, bool exclude,
                                          std::unique_ptr<plat::CaptureClient>& out,
                                          int timeout_ms = kActivationTimeoutMs);

// "HRESULT 0x%08lx%s": the status in eight lower-case hex digits and, when known, its name.
std::string kd_hr(plat::Status status);

// Text conversions, replacing invalid sequences with U+FFFD.
// Appends one code point as UTF-8 (1 to 4 bytes).
void append_utf8(std::string& out, uint32_t code);

std::string kd_utf8(const wchar_t* wide);
std::wstring kd_wide(const std::string& utf8);

// The friendly name of an output; empty for null or when it cannot be read.
std::string kd_device_name(plat::Device* device);

}  // namespace sorvil::filter
