// A Terminal that keeps in memory what a reporter did with it, for tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/report/reporter.hpp"

namespace runner::testing {

struct TerminalCall {
    enum class Kind { Write, Flush, SetForeground, Reset };
    Kind kind;
    std::string bytes;  // Write
    int colour = -1;    // SetForeground
};

struct TerminalLog {
    std::vector<TerminalCall> calls;
    // Writes from this many on fail with failure_error (flushes too, once
    // a write has failed).
    std::optional<std::size_t> fail_from_write;
    std::size_t writes_attempted = 0;
    // Colour switches fail with failure_error, as a capability that cannot
    // be expanded does.
    bool fail_colour = false;

    // Everything written, in order.
    std::string text() const {
        std::string all;
        for (const TerminalCall& call : calls) {
            if (call.kind == TerminalCall::Kind::Write) all += call.bytes;
        }
        return all;
    }

    // Each write as a piece of its own.
    std::vector<std::string> writes() const {
        std::vector<std::string> pieces;
        for (const TerminalCall& call : calls) {
            if (call.kind == TerminalCall::Kind::Write) pieces.push_back(call.bytes);
        }
        return pieces;
    }

    // The text written while a colour was set, with that colour.
    std::vector<std::pair<int, std::string>> coloured() const {
        std::vector<std::pair<int, std::string>> pieces;
        int current = -1;
        for (const TerminalCall& call : calls) {
            switch (call.kind) {
                case TerminalCall::Kind::SetForeground: current = call.colour; break;
                case TerminalCall::Kind::Reset: current = -1; break;
                case TerminalCall::Kind::Write:
                    if (current >= 0) pieces.emplace_back(current, call.bytes);
                    break;
                case TerminalCall::Kind::Flush: break;
            }
        }
        return pieces;
    }

    // True when no write is left unflushed: a flush comes after every write
    // before the next write or colour switch, and at the end.
    bool every_write_flushed() const {
        bool pending = false;
        for (const TerminalCall& call : calls) {
            switch (call.kind) {
                case TerminalCall::Kind::Write:
                case TerminalCall::Kind::SetForeground:
                    if (pending) return false;
                    pending = call.kind == TerminalCall::Kind::Write;
                    break;
                case TerminalCall::Kind::Flush: pending = false; break;
                case TerminalCall::Kind::Reset: break;
            }
        }
        return !pending;
    }

    std::size_t count(TerminalCall::Kind kind) const {
        std::size_t n = 0;
        for (const TerminalCall& call : calls) n += call.kind == kind ? 1 : 0;
        return n;
    }
};

inline const IoError failure_error{"No space left on device (os error 28)"};

class RecordingTerminal final : public Terminal {
public:
    explicit RecordingTerminal(std::shared_ptr<TerminalLog> log, bool applies_colour = true)
        : log_(std::move(log)), applies_colour_(applies_colour) {}

    Status write(std::string_view bytes) override {
        const std::size_t index = log_->writes_attempted++;
        if (log_->fail_from_write && index >= *log_->fail_from_write) return failure_error;
        log_->calls.push_back({TerminalCall::Kind::Write, std::string(bytes)});
        return {};
    }
    Status flush() override {
        if (log_->fail_from_write && log_->writes_attempted > *log_->fail_from_write) {
            return failure_error;
        }
        log_->calls.push_back({TerminalCall::Kind::Flush, {}});
        return {};
    }
    Expected<bool> set_foreground(int colour) override {
        if (log_->fail_colour) return failure_error;
        log_->calls.push_back({TerminalCall::Kind::SetForeground, {}, colour});
        return applies_colour_;
    }
    Expected<bool> reset_colours() override {
        if (log_->fail_colour) return failure_error;
        log_->calls.push_back({TerminalCall::Kind::Reset, {}});
        return applies_colour_;
    }

private:
    std::shared_ptr<TerminalLog> log_;
    bool applies_colour_;
};

// A ReportOutput over a fresh recording terminal, and the log it fills.
inline std::pair<ReportOutput, std::shared_ptr<TerminalLog>> recording_output(
    bool is_terminal = true) {
    auto log = std::make_shared<TerminalLog>();
    return {ReportOutput(std::make_unique<RecordingTerminal>(log), is_terminal), log};
}

}  // namespace runner::testing
