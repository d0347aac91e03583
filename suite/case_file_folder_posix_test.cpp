#include "suite/case_file_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "suite/case_file.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

// A case file listed as a regular file and then given up for something
// else before it is read: a link to a file outside, to /dev/zero, or a
// FIFO. The quick read takes none of them (the general reader then says
// what it found); before, it read the outside file, and /dev/zero until
// memory ran out.
TEST(CaseFolderRead, AFileSwappedAfterTheListingIsNotReadThroughTheQuickWay) {
    const fs::path dir = fs::path(::testing::TempDir()) / "case_folder_swapped";
    fs::remove_all(dir);
    fs::create_directories(dir / "cases");
    std::ofstream(dir / "secret.toml", std::ios::binary) << "args = [\"secret\"]\n";
    const auto swap_to = [&](const std::string& kind, const fs::path& file) {
        fs::remove(file);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            fs::create_symlink(kind == "zero" ? fs::path("/dev/zero") : dir / "secret.toml", file);
        }
    };
    for (const std::string kind : {"outside", "zero", "fifo"}) {
        const fs::path file = dir / "cases" / (kind + ".toml");
        std::ofstream(file, std::ios::binary) << "args = [\"list\"]\n";
        auto folder = std::make_shared<CaseFolder>(dir / "cases");
        const std::vector<ListedCaseFile> listed = folder->list();
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_TRUE(listed[0].regular);
        swap_to(kind, file);
        // On a thread of its own: a read that never ends fails the test
        // rather than hang it.
        auto result = std::make_shared<std::promise<std::optional<std::string>>>();
        auto reading = result->get_future();
        std::thread([result, folder, entry = listed[0]] {
            std::string buffer;
            const auto text = folder->read(entry, buffer);
            result->set_value(text ? std::optional<std::string>(*text) : std::nullopt);
        }).detach();
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << kind;
        const std::optional<std::string> text = reading.get();
        EXPECT_FALSE(text) << kind << " read: " << text->substr(0, 40);
        fs::remove(file);
    }
    fs::remove_all(dir);
}

// Through the general reader, a case file that is a link fails its case
// saying so, wherever the link points; one that is no regular file says
// what it is.
TEST(CaseFolderRead, ACaseFileThatIsALinkOrNoRegularFileFailsSayingWhatItIs) {
    const fs::path dir = fs::path(::testing::TempDir()) / "case_folder_links";
    fs::remove_all(dir);
    fs::create_directories(dir / "cases" / "folder.toml");
    std::ofstream(dir / "real.toml", std::ios::binary) << "args = [\"list\"]\n";
    fs::create_symlink(dir / "real.toml", dir / "cases" / "link.toml");
    fs::create_symlink("/dev/zero", dir / "cases" / "zero.toml");
    ASSERT_EQ(::mkfifo((dir / "cases" / "fifo.toml").c_str(), 0600), 0);
    const std::vector<CaseFile> cases = read_case_folder(dir / "cases");
    ASSERT_EQ(cases.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"golden_fifo", "cannot be read: the file is a FIFO, not a regular file"},
        {"golden_folder", "cannot be read: Is a directory (os error 21)"},
        {"golden_link", "cannot be read: the file is a symbolic link, which is not followed"},
        {"golden_zero", "cannot be read: the file is a symbolic link, which is not followed"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].name, expected[i].first);
        EXPECT_EQ(cases[i].problem.value_or("none"), expected[i].second) << cases[i].name;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace golden
