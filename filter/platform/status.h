// Status codes of the filter's platform layer.
//
// A status is a signed 32-bit code: 0 is success, a negative value a failure. The codes the
// filter reports by name are those of the Windows audio stack, so every back end maps its own
// failures onto them where one fits; failures without a counterpart get codes of the back end's
// own (facility 0xA00 and up) with a name from status_name().
#pragma once

#include <cstdint>
#include <string>

namespace sorvil::plat {

using Status = int32_t;

constexpr Status code(uint32_t v) {
    return static_cast<Status>(v);
}

constexpr Status kOk = 0;
constexpr Status kNotImpl = code(0x80004001);
constexpr Status kFail = code(0x80004005);
constexpr Status kAccessDenied = code(0x80070005);
constexpr Status kOutOfMemory = code(0x8007000E);
constexpr Status kInvalidArg = code(0x80070057);
constexpr Status kNotFound = code(0x80070490);  // no such device or object
constexpr Status kTimeout = code(0x800705B4);
constexpr Status kDeviceInvalidated = code(0x88890004);
constexpr Status kUnsupportedFormat = code(0x88890008);
constexpr Status kDeviceInUse = code(0x8889000A);
constexpr Status kServiceNotRunning = code(0x88890010);

// Back-end codes: facility 0xA01 carries an errno value, 0xA02 a sound-server error number,
// 0xA03 the layer's own conditions below.
constexpr Status from_errno(int e) {
    return code(0xA0010000u | (static_cast<uint32_t>(e) & 0xFFFF));
}
constexpr Status from_server_error(int e) {
    return code(0xA0020000u | (static_cast<uint32_t>(e) & 0xFFFF));
}
// The output mixes in a sample format too coarse to carry apps lowered to the floor level.
constexpr Status kFormatTooCoarse = code(0xA0030001);
// The sound server did not answer in time.
constexpr Status kServerTimeout = code(0xA0030002);

constexpr bool failed(Status s) {
    return s < 0;
}

// The name of a back-end code, as " (name)", or empty when the back end does not know it. The
// names of the common audio codes are added by the caller's own table.
std::string status_name(Status s);

}  // namespace sorvil::plat
