// The hooks of a capturing run, held for the run's length.
#pragma once

#include <exception>

namespace runner {

// Installed by the driver in run mode with capture on: the wrapped failure
// hook (for failures that cannot be caught) and the thread-start hook.
// Destruction restores the default failure hook.
class CaptureHooks {
public:
    CaptureHooks();
    ~CaptureHooks();
    CaptureHooks(const CaptureHooks&) = delete;
    CaptureHooks& operator=(const CaptureHooks&) = delete;

private:
    std::terminate_handler previous_;
};

}  // namespace runner
