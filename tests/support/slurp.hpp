#pragma once
// A whole file's bytes as a string, for comparing what was written.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mlr::test {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace mlr::test
