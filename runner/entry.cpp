// Placeholder entry until the command line and run loop land: runs every
// registered case in order and prints one line per case.
#include "runner/entry.hpp"

#include <string>

#include "runner/exec/capture.hpp"
#include "runner/exec/failure.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

int run_main(int, char**, std::span<const CaseDescriptor> registry) {
    set_current_thread_name("main");
    int failed = 0;
    for (const CaseDescriptor& descriptor : registry) {
        set_current_thread_name(descriptor.name);
        bool ok = false;
        try {
            ok = !descriptor.function().has_value();
        } catch (const CaseFailure&) {
        }
        set_current_thread_name("main");
        (void)write_stdout("test " + descriptor.name + " ... " + (ok ? "ok" : "FAILED") + "\n");
        failed += ok ? 0 : 1;
    }
    return failed == 0 ? 0 : 101;
}

}  // namespace runner
