// Running the golden cases that are files, beside the compiled ones.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "runner/suite_api.hpp"
#include "suite/case_file.hpp"

namespace golden {

// The variable that names another folder of case files.
inline constexpr const char* cases_variable = "GOLDEN_CASES";

// GOLDEN_CASES (relative to the working folder) when set, else
// project_root/tests/golden/cases.
std::filesystem::path case_folder();

// Keeps the cases for the run, once, before any case runs, and answers
// their registry entries: named after the file, placed at the line of the
// case's own start.
std::vector<runner::CaseDescriptor> register_file_cases(std::vector<CaseFile> cases);

// Runs one case file in a fresh home: its steps, its start, then its checks
// at the lines of the file that ask for them.
void run_case_file(const CaseFile& file_case);

}  // namespace golden
