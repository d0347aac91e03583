// Tests only: a folder of the running test's own under the test program's
// temporary folder, named after the test so that tests running at once
// never share one. Whatever a failed run left there (read-only files too)
// goes when it is made, and the folder goes with its contents when the
// test is done.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runner/platform/temp_dir.hpp"

namespace runner::testing {

class TestFolder {
public:
    explicit TestFolder(const std::string& prefix)
        : path_(std::filesystem::absolute(::testing::TempDir()) /
                (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        remove();
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() { remove(); }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void remove() const {
        const std::u8string text = path_.u8string();
        (void)remove_directory_tree(std::string(text.begin(), text.end()));
    }

    std::filesystem::path path_;
};

}  // namespace runner::testing
