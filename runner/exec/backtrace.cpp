#include "runner/exec/backtrace.hpp"

#include <unwind.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "runner/platform/symbols.hpp"

namespace runner {

namespace {

// Deep enough for any real failure; a runaway recursion is cut short.
constexpr std::size_t max_frames = 256;

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* argument) {
    auto& frames = *static_cast<std::vector<std::uintptr_t>*>(argument);
    int before_instruction = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
    if (ip == 0) return _URC_END_OF_STACK;
    // A return address may point past the end of its caller (after a call
    // that does not return); one byte back is always inside the call.
    if (before_instruction == 0) --ip;
    frames.push_back(ip);
    return frames.size() < max_frames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

std::string hex(std::uintptr_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIxPTR, width, value);
    return text;
}

std::string frame_line(std::size_t index, std::uintptr_t ip, const CodeSymbol& symbol, bool full) {
    char number[32];
    std::snprintf(number, sizeof number, "%4zu: ", index);
    std::string line = number;
    if (full) line += hex(ip, 2 * static_cast<int>(sizeof ip)) + " - ";
    line += symbol.function.empty() ? "<unknown>" : symbol.function;
    if (full) {
        if (!symbol.function.empty()) line += "+" + hex(ip - symbol.function_start, 0);
        if (!symbol.module.empty()) line += " (" + symbol.module + "+" + hex(symbol.module_offset, 0) + ")";
    }
    return line + "\n";
}

}  // namespace

std::vector<std::uintptr_t> capture_backtrace() {
    std::vector<std::uintptr_t> frames;
    frames.reserve(64);
    _Unwind_Backtrace(collect_frame, &frames);
    return frames;
}

std::string format_backtrace(const std::vector<std::uintptr_t>& frames, bool full,
                             std::initializer_list<std::uintptr_t> report_functions) {
    std::vector<CodeSymbol> symbols;
    symbols.reserve(frames.size());
    for (const std::uintptr_t ip : frames) symbols.push_back(describe_code_address(ip));

    std::size_t first = 0;
    std::size_t end = frames.size();
    if (!full) {
        const auto is_report_function = [&](const CodeSymbol& s) {
            return s.function_start != 0 &&
                   std::find(report_functions.begin(), report_functions.end(), s.function_start) !=
                       report_functions.end();
        };
        // The outermost frame of the failure machinery: the failing code
        // is the frame below it.
        const auto report = std::find_if(symbols.rbegin(), symbols.rend(), is_report_function);
        if (report != symbols.rend()) first = static_cast<std::size_t>(symbols.rend() - report);
        const std::uintptr_t boundary = function_address(&call_case_function);
        for (std::size_t i = first; i < symbols.size(); ++i) {
            if (symbols[i].function_start == boundary) {
                end = i;
                break;
            }
        }
    }

    std::string text = "stack backtrace:\n";
    for (std::size_t i = first; i < end; ++i) text += frame_line(i - first, frames[i], symbols[i], full);
    if (!full)
        text += "note: frames of the runner and the system are left out; "
                "set `TEST_BACKTRACE=full` to see every frame.\n";
    return text;
}

[[gnu::noinline]] CaseResult call_case_function(const CaseFunction& function) {
    // A plain function is called straight from here, so that the frame
    // above this one is the case's own.
    CaseResult result = function.plain != nullptr ? function.plain() : function();
    // Keeps this frame on the stack while the case runs: a call in tail
    // position could reuse it, and short backtraces end at this frame.
    asm volatile("" ::: "memory");
    return result;
}

}  // namespace runner
