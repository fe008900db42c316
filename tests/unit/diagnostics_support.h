// Shared pieces of the diagnostics tests: a system with a hand-driven clock and chosen
// candidate folders, and a private temporary folder tree (never the real home folder).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics/perf_log.h"
#include "platform/platform.h"

namespace diagtest {

namespace fs = std::filesystem;

class FakePerfSystem : public fx::diagnostics::PerfSystem {
  public:
    double NowSeconds() const override { return now; }
    bool PerfVariableSet() const override { return perfVariable; }
    std::vector<std::string> CandidateFolders() const override {
        ++candidateLookups;
        return candidates;
    }

    double now = 100.0;
    bool perfVariable = false;
    std::vector<std::string> candidates;
    mutable int candidateLookups = 0;
};

// A fresh folder under the system's temporary folder, removed with the fixture.
class TempTree {
  public:
    TempTree() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ =
            fs::temp_directory_path() / ("fx_diag_" + std::string(info ? info->name() : "x") + "_" +
                                         std::to_string(fx::platform::MonotonicNanoseconds()));
        fs::create_directories(root_);
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // A candidate folder text (ending with the separator) for `name` under the root; the
    // folder itself is made only when `create` is true.
    std::string Folder(const std::string& name, bool create = true) const {
        const fs::path p = root_ / name;
        if (create) fs::create_directories(p);
        return p.string() + fx::platform::kPathSeparator;
    }
    const fs::path& Root() const { return root_; }

  private:
    fs::path root_;
};

inline void Touch(const std::string& path) {
    std::ofstream(path) << "";
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace diagtest
