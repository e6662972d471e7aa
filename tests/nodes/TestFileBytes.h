#pragma once
// Writes a test file's bytes as they are, replacing what was there.

#include <filesystem>
#include <fstream>
#include <string>

namespace nodes {

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace nodes
