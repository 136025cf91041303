// Moving a whole file between disk and memory as one byte array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

namespace SymbolicRegression::Utils {

/// Every byte of the file at `path`, in order. Empty when the file cannot be
/// opened or positioned at its end, or is empty. When fewer bytes arrive than
/// the file's size promised (it shrank, or it is not a regular file), only the
/// bytes that arrived are returned.
inline std::vector<unsigned char> ReadFile(std::string path) {
    std::vector<unsigned char> bytes;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        return bytes;
    }
    std::streamoff const end = file.tellg();
    if (end <= 0) {
        return bytes;
    }
    file.clear();
    file.seekg(0, std::ios::beg);

    // The array grows with the bytes actually read, a bounded chunk at a time,
    // so a bogus end position (a directory reports a huge one) never turns
    // into a huge allocation.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::size_t remaining = static_cast<std::size_t>(end);
    while (remaining > 0 && file) {
        std::size_t const want = std::min(remaining, chunk);
        std::size_t const start = bytes.size();
        bytes.resize(start + want);
        file.read(reinterpret_cast<char*>(bytes.data() + start),
                  static_cast<std::streamsize>(want));
        std::size_t const got = static_cast<std::size_t>(file.gcount());
        bytes.resize(start + got);
        remaining -= got;
        if (got < want) {
            break;
        }
    }
    return bytes;
}

/// Replaces the file at `path` with `bytes`. True only when the file was
/// opened, every byte written and the file closed without error, so a full
/// disk never counts as saved.
inline bool WriteFile(std::string path, std::vector<unsigned char> const& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        return false;
    }
    file.write(reinterpret_cast<char const*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

}  // namespace SymbolicRegression::Utils
