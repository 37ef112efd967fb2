#pragma once
// A fresh directory under the system's temporary directory for one test,
// fixture or benchmark run, removed with everything in it when the object
// goes: also when an assertion returns from the test early. Header-only, so
// that tests, benchmarks and fuzz targets share it without a library.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class ScratchDir {
 public:
  // The directory is named "<prefix>-XXXXXX"; throws std::runtime_error when
  // it cannot be made (GoogleTest reports that as the test's failure).
  explicit ScratchDir(std::string_view prefix = "vorq-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch directory " + pattern);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;  // nothing to do about a directory that cannot go
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of a file in the directory.
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Names of the entries left in the directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};
