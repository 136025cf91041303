// Ids for the tests that act as other users (tests/support/free_ids.sh does the same for the
// case scripts). A test acts only as an id that no account and no running process has, so
// that the files and processes it makes as that id belong to no one on the machine.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport {

/// Where the search for free ids starts: high, yet below 2^31, so that no tool reads it as
/// negative.
inline constexpr id_t freeIdsBase = 2000000000;

/// The real, effective, saved and file system uids and gids of the running processes.
inline std::set<id_t> ProcessIds() {
    std::set<id_t> ids;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string const pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that has ended meanwhile has no status left; it holds no id either.
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:") || line.starts_with("Gid:")) {
                std::istringstream fields(line.substr(4));
                for (id_t id = 0; fields >> id;) {
                    ids.insert(id);
                }
            }
        }
    }
    return ids;
}

/// The first `count` ids at or above `start` that are no account's uid, no group's gid and
/// none of a running process's ids. A test uses each both as a uid and as its own gid.
inline std::vector<id_t> FreeIds(std::size_t count, id_t start = freeIdsBase) {
    std::set<id_t> const running = ProcessIds();
    std::vector<id_t> ids;
    for (id_t id = start; ids.size() < count; ++id) {
        if (!running.contains(id) && getpwuid(id) == nullptr && getgrgid(id) == nullptr) {
            ids.push_back(id);
        }
    }
    return ids;
}

}  // namespace TestSupport
