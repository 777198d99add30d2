#pragma once

// The temporary files and links a save makes beside its target, named after their writer. A save
// killed before it renamed leaves them behind; the next save of the same target removes the ones
// whose writing process is gone, and nothing else.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::json::detail {

// The name of a new entry beside `target` for this process: "." + the target's name + "." + kind
// ("tmp", "old") + "-{pid}-{start}-{space}-{serial}", where start is the writer's start time (so a
// later process that reuses the number is told apart), space names the machine boot and process
// namespace that pid and start belong to, and serial makes the name unique within the process.
std::string leftover_name(const std::filesystem::path& target, std::string_view kind, std::string_view serial);

// Removes the regular files beside `target` that leftover_name made for it (either kind) whose
// writer is known to be gone: same boot and process namespace as this process, and no process of
// that number, or one started at another time. Entries of other targets, of live writers, of
// writers this process cannot judge, links and anything else are left alone. Never fails: a
// leftover that cannot be removed stays for a later save.
void remove_leftovers(const std::filesystem::path& target) noexcept;

}  // namespace vantrel::json::detail
