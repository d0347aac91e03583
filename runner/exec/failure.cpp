#include "runner/exec/failure.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "runner/exec/backtrace.hpp"
#include "runner/exec/capture.hpp"
#include "runner/option_parser.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/symbols.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

namespace {

enum class BacktraceStyle { Off, Short, Full };

// Read at the first failure report and kept for the life of the process.
BacktraceStyle backtrace_style() {
    static const BacktraceStyle style = [] {
        // A value that is not text counts as not set, as for every variable.
        const std::optional<std::string> value = ProcessEnvironment{}.get("TEST_BACKTRACE");
        if (!value || *value == "0") return BacktraceStyle::Off;
        if (*value == "full") return BacktraceStyle::Full;
        return BacktraceStyle::Short;
    }();
    return style;
}

// Set until the first failure report of the process has carried the note.
std::atomic<bool> backtrace_note_pending{true};

constexpr std::string_view backtrace_note =
    "note: set the environment variable `TEST_BACKTRACE=1` to see a backtrace\n";

// Held while a report is written, so that concurrent reports never mix.
std::mutex& report_lock() {
    static std::mutex lock;
    return lock;
}

// The report is formatted here and goes out in one write when it fits.
class ReportBuffer {
public:
    bool append(std::string_view piece) {
        if (piece.size() > bytes_.size() - used_) return false;
        // An empty piece may have no storage at all, and memcpy must never
        // be handed a null pointer, whatever the count.
        if (piece.empty()) return true;
        std::memcpy(bytes_.data() + used_, piece.data(), piece.size());
        used_ += piece.size();
        return true;
    }
    std::string_view text() const { return {bytes_.data(), used_}; }

private:
    std::array<char, 512> bytes_{};
    std::size_t used_ = 0;
};

// Where one report goes: the capture target of the failing thread, else
// standard error (under its lock, unless the caller holds it already).
class ReportSink {
public:
    ReportSink(CaptureTarget target, bool stderr_lock_held) : target_(std::move(target)) {
        if (!target_ && !stderr_lock_held) stderr_guard_ = std::unique_lock(stderr_lock());
    }
    void write(std::string_view bytes) {
        if (target_) {
            std::lock_guard guard(target_->lock);
            target_->bytes.append(bytes);
        } else {
            (void)write_std(StdStream::Err, bytes);
        }
    }

private:
    CaptureTarget target_;
    // Owns no lock unless standard error was taken here.
    std::unique_lock<std::mutex> stderr_guard_;
};

void emit_report(const std::string& message, const SourcePosition& where, CaptureTarget target,
                 bool stderr_lock_held, std::initializer_list<std::uintptr_t> report_functions) {
    const std::string name = current_thread_name();
    const std::string id = std::to_string(current_os_thread_id());
    const std::string line = std::to_string(where.line);
    const std::string column = std::to_string(where.column);
    const BacktraceStyle style = backtrace_style();
    std::string backtrace;
    if (style != BacktraceStyle::Off)
        backtrace = format_backtrace(capture_backtrace(), style == BacktraceStyle::Full,
                                     report_functions);

    std::unique_lock<std::mutex> report_guard;
    if (!stderr_lock_held) report_guard = std::unique_lock(report_lock());
    const bool with_note =
        style == BacktraceStyle::Off && backtrace_note_pending.exchange(false);
    const std::string_view pieces[] = {
        "\nthread '", name,   "' (", id,      ") panicked at ",
        where.file,   ":",    line,  ":",     column,
        ":\n",        message, "\n", with_note ? backtrace_note : std::string_view()};

    ReportSink sink(std::move(target), stderr_lock_held);
    ReportBuffer buffer;
    bool fits = true;
    for (const std::string_view piece : pieces) fits = fits && buffer.append(piece);
    if (fits) {
        sink.write(buffer.text());
    } else {
        for (const std::string_view piece : pieces)
            if (!piece.empty()) sink.write(piece);
    }
    if (!backtrace.empty()) sink.write(backtrace);
}

}  // namespace

void write_failure_report(const std::string& message, const SourcePosition& where) {
    using FatalAt = void (*)(std::string, SourceLocation);
    using FatalFound = void (*)(const FatalMessage&);
    emit_report(message, where, current_capture_target(), false,
                {function_address(&raise_failure), function_address(static_cast<FatalAt>(&fatal_error)),
                 function_address(static_cast<FatalFound>(&fatal_error)),
                 function_address(&write_failure_report)});
}

void write_failure_report_to_locked_stderr(const std::string& message,
                                           const SourcePosition& where) {
    emit_report(message, where, nullptr, true,
                {function_address(&write_failure_report_to_locked_stderr)});
}

void raise_failure(std::string message, SourceLocation where) {
    SourcePosition position = SourcePosition::from(where);
    write_failure_report(message, position);
    throw CaseFailure(std::move(message), std::move(position));
}

namespace {

[[noreturn]] void end_with_report(const std::string& message, const SourcePosition& where) {
    set_capture_target(nullptr);
    write_failure_report(message, where);
    // Worker threads may still run: leave without running the destructors
    // of objects they might be using. Everything written so far went
    // straight to the system; only C streams may hold bytes.
    std::fflush(nullptr);
    std::_Exit(101);
}

}  // namespace

void fatal_error(std::string message, SourceLocation where) {
    end_with_report(message, SourcePosition::from(where));
}

void fatal_error(const FatalMessage& fatal) { end_with_report(fatal.message, fatal.where); }

std::string current_exception_type_name() {
    return current_exception_type().value_or("<no exception>");
}

std::string describe_current_exception() {
    std::string text = "non-text failure payload: an exception of type `" +
                       current_exception_type_name() + "`";
    try {
        throw;
    } catch (const std::exception& error) {
        text += ": ";
        text += error.what();
    } catch (...) {
    }
    return text;
}

}  // namespace runner
