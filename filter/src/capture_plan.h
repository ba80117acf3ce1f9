// Which lowered apps get a loopback capture of their own process tree, and which stay lowered
// but silent because capturing them would also take in the filter or an app heard unfiltered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace sorvil::filter {

using ProcEntry = plat::ProcessEntry;

struct CapturePlan {
    std::vector<uint32_t> capture;
    std::vector<uint32_t> silent;
    // For every entry of `capture`: the lowered processes its tree capture carries (itself
    // first). The leak limit of that capture scales with their sessions.
    std::vector<std::vector<uint32_t>> members;
};

// Parents of `pid` from the nearest up, stopping at pid 0, a process that is its own parent, a
// loop, 64 ancestors, or a parent without an entry (that parent is still collected).
std::vector<uint32_t> ancestors(const std::vector<ProcEntry>& snapshot, uint32_t pid);

// `is_off` tells whether an executable name is exempt by the user's settings; `leave_alone`
// holds the lower-case names given on the command line.
CapturePlan capture_plan(const std::vector<uint32_t>& lowered,
                         const std::vector<ProcEntry>& snapshot,
                         const std::function<bool(const std::string&)>& is_off,
                         const std::vector<std::string>& leave_alone, uint32_t own_pid);

}  // namespace sorvil::filter
