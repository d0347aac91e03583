// For the suite's unit tests: runs a piece of a case and catches the failure
// it raises, together with the failure report it leaves.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runner/suite_api.hpp"

namespace golden {

struct Raised {
    std::string message;
    std::string report;
};

template <class Body>
std::optional<Raised> failure_of(Body&& body) {
    const runner::CaptureTarget report = std::make_shared<runner::CaptureBuffer>();
    const runner::CaptureTarget* previous = runner::set_capture_target(&report);
    std::optional<Raised> raised;
    try {
        body();
    } catch (const runner::CaseFailure& failure) {
        raised = Raised{failure.message(), report->bytes};
    }
    runner::set_capture_target(previous);
    return raised;
}

}  // namespace golden
