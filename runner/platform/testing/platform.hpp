// Tests only: what the tests that run on both platforms ask of the one they
// run on. Every platform difference of a shared test file lives here, so the
// tests themselves read the same on both.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace runner::testing {

#ifdef _WIN32
inline constexpr bool windows = true;
// The variable that names the system's temporary folder.
inline constexpr const char* temp_variable = "TMP";
// The separator the program puts between a folder and a name it adds.
inline constexpr char separator = '\\';
// The system's error number for a path whose folder does not exist.
inline constexpr int missing_folder_error = 3;
#else
inline constexpr bool windows = false;
inline constexpr const char* temp_variable = "TMPDIR";
inline constexpr char separator = '/';
inline constexpr int missing_folder_error = 2;
#endif

// Lets this process open at most `spare` more files than it has open now,
// for good: only for a process of its own (a death test). False where the
// system has no such limit (Windows), and the test that needs it skips.
inline bool limit_open_files(int spare) {
#ifdef _WIN32
    (void)spare;
    return false;
#else
    const int lowest_free = ::dup(0);
    if (lowest_free < 0) return false;
    ::close(lowest_free);
    rlimit few{};
    if (::getrlimit(RLIMIT_NOFILE, &few) != 0) return false;
    few.rlim_cur = static_cast<rlim_t>(lowest_free + spare);
    return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
#endif
}

// Lifts the limit limit_open_files set back to the hard limit.
inline bool unlimit_open_files() {
#ifdef _WIN32
    return true;
#else
    rlimit all{};
    if (::getrlimit(RLIMIT_NOFILE, &all) != 0) return false;
    all.rlim_cur = all.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &all) == 0;
#endif
}

}  // namespace runner::testing
