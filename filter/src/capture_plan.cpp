/*
 * Turns a process snapshot and the lowered pids into a set of tree captures that don't overlap and
 * don't contain an exempt process. It first marks each exempt process and its ancestors, then
 * walks the lowered pids from the top of the tree down. Each pid joins the capture of an ancestor,
 * stays silent because it is marked, or starts a capture of its own. The index holds pointers into
 * the snapshot, which must stay unchanged meanwhile.
 */
#include "capture_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace sorvil::filter {

namespace {

using Index = std::unordered_map<uint32_t, const ProcEntry*>;

std::vector<uint32_t> ancestors_in(const Index& index, uint32_t pid) {
    std::vector<uint32_t> out;
    auto it = index.find(pid);
    if (it == index.end()) return out;
    const ProcEntry* e = it->second;
    while (out.size() < 64) {
        uint32_t parent = e->ppid;
        if (parent == 0 || parent == e->pid) break;
        // The starting pid is not in the list, so in a loop it can turn up as its own ancestor: if
        // 5 and 7 name each other as parent, 5 gives {7, 5}.
        if (std::find(out.begin(), out.end(), parent) != out.end()) break;
        out.push_back(parent);
        auto p = index.find(parent);
        if (p == index.end()) break;
        e = p->second;
    }
    return out;
}

Index index_of(const std::vector<ProcEntry>& snapshot) {
    Index index;
    for (const auto& e : snapshot)
        index.emplace(e.pid, &e);
    return index;
}

}  // namespace

std::vector<uint32_t> ancestors(const std::vector<ProcEntry>& snapshot, uint32_t pid) {
    return ancestors_in(index_of(snapshot), pid);
}

CapturePlan capture_plan(const std::vector<uint32_t>& lowered,
                         const std::vector<ProcEntry>& snapshot,
                         const std::function<bool(const std::string&)>& is_off,
                         const std::vector<std::string>& leave_alone, uint32_t own_pid) {
    Index index = index_of(snapshot);

    std::unordered_set<uint32_t> excluded;
    // Capturing any ancestor would take in this process too, so the whole chain upwards is barred.
    // Its children are not: they can still be captured on their own.
    auto exclude_tree_root = [&](uint32_t pid) {
        excluded.insert(pid);
        for (uint32_t a : ancestors_in(index, pid))
            excluded.insert(a);
    };
    exclude_tree_root(own_pid);
    for (const auto& e : snapshot) {
        bool off = (is_off && is_off(e.exe)) ||
                   std::find(leave_alone.begin(), leave_alone.end(), e.exe) != leave_alone.end();
        if (off) exclude_tree_root(e.pid);
    }

    struct Item {
        uint32_t pid;
        std::vector<uint32_t> up;
    };
    std::vector<Item> items;
    items.reserve(lowered.size());
    for (uint32_t pid : lowered)
        items.push_back({pid, ancestors_in(index, pid)});
    // An ancestor has the shorter chain, so it is placed before its descendants and can carry
    // them. The pid breaks ties, so the plan doesn't depend on the order of the input.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.up.size() != b.up.size()) return a.up.size() < b.up.size();
        return a.pid < b.pid;
    });

    CapturePlan plan;
    for (const auto& item : items) {
        // Sound of a child comes with its ancestor's tree capture.
        bool carried = false;
        for (size_t i = 0; i < plan.capture.size() && !carried; ++i) {
            if (std::find(item.up.begin(), item.up.end(), plan.capture[i]) != item.up.end()) {
                plan.members[i].push_back(item.pid);
                carried = true;
            }
        }
        if (carried) continue;
        if (excluded.count(item.pid)) {
            plan.silent.push_back(item.pid);
        } else {
            plan.capture.push_back(item.pid);
            plan.members.push_back({item.pid});
        }
    }
    return plan;
}

}  // namespace sorvil::filter
