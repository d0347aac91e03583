/*
 * Goes through the selected cases once, reporter first and log second, tallying them for the
 * closing counts. Whichever step fails first ends the listing, so end_listing is reached only when
 * the steps before it succeeded.
 */
#include "runner/exec/listing.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runner/platform/file.hpp"
#include "runner/selection.hpp"

namespace runner {

Status list_cases(const RunOptions& options, std::span<const CaseDescriptor> run_list,
                  Reporter& reporter) {
    std::optional<OutputFile> log_file;
    if (options.logfile) {
        Expected<OutputFile> created = OutputFile::create(*options.logfile);
        if (!created) return created.error();
        log_file.emplace(std::move(created.value()));
    }
    RUNNER_TRY(reporter.begin_listing());
    DiscoveryCounts counts;
    for (const CaseDescriptor& entry : select_cases(options, run_list)) {
        const std::string_view kind_word = entry.function.is_benchmark() ? "benchmark" : "test";
        // The ignored tally below overlaps this one: an ignored test adds to both tests and
        // ignored.
        ++(entry.function.is_benchmark() ? counts.benchmarks : counts.tests);
        if (entry.ignore) ++counts.ignored;
        RUNNER_TRY(reporter.list_case(entry, kind_word));
        if (log_file) {
            std::string line;
            // The 2 covers the space and the newline.
            line.reserve(kind_word.size() + entry.name.size() + 2);
            line.append(kind_word).append(" ").append(entry.name).append("\n");
            RUNNER_TRY(log_file->write(line));
        }
    }
    return reporter.end_listing(counts);
}

}  // namespace runner
