/*
 * Captures the calling thread's stack with backtrace and backtrace_symbols, rewrites each frame
 * around its demangled name, and turns any exception into a traceback. The traceback is a header
 * line, then the frames a TracedError recorded at construction (or a placeholder), then the
 * demangled type and the message. The joined forms put the same lines together with newlines.
 */
#include "common/error_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace torva {

namespace {
std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it is freed with std::free; a nonzero
    // status, as for a name that is not mangled, gives the name back unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; show the demangled name.
std::string frame_text(const char* sym) {
    std::string s(sym);
    auto open = s.find('(');
    auto plus = s.find('+', open == std::string::npos ? 0 : open);
    // Only a non-empty text between '(' and '+' counts as a name: "bin(+0x12) [0x4]" has none and
    // is shown whole.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        std::string mangled = s.substr(open + 1, plus - open - 1);
        return "  at " + demangle(mangled.c_str()) + " (" + s.substr(0, open) + ")";
    }
    return "  at " + s;
}
}  // namespace

std::string capture_trace(int skip) {
    // At most 64 frames are taken and deeper ones are dropped; a null symbol array, or a skip at
    // or past the frame count, gives an empty text.
    void* frames[64];
    int n = ::backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> syms(::backtrace_symbols(frames, n), std::free);
    std::string out;
    if (!syms) return out;
    for (int i = skip; i < n; ++i) {
        if (!out.empty()) out.push_back('\n');
        out += frame_text(syms.get()[i]);
    }
    return out;
}

// Skipping 2 leaves out the first two frames, capture_trace's own and this constructor's, so the
// trace starts at the code that raised the error.
TracedError::TracedError(const std::string& message) : std::runtime_error(message), trace_(capture_trace(2)) {}

std::string exception_type_name(const std::exception& e) { return demangle(typeid(e).name()); }

std::vector<std::string> describe_exception_lines(const std::exception& e) {
    std::vector<std::string> lines{"Traceback (most recent call first):"};
    if (auto* te = dynamic_cast<const TracedError*>(&e); te && !te->trace().empty()) {
        const std::string& trace = te->trace();
        for (std::size_t start = 0;;) {
            const std::size_t end = trace.find('\n', start);
            lines.push_back(trace.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    } else {
        lines.emplace_back("  (no stack recorded)");
    }
    lines.push_back(exception_type_name(e) + ": " + e.what());
    return lines;
}

std::vector<std::string> describe_current_exception_lines() {
    try {
        // Rethrowing needs an exception in flight: called outside a catch block this ends the
        // program through std::terminate. Anything not derived from std::exception gives the
        // single line below.
        throw;
    } catch (const std::exception& e) {
        return describe_exception_lines(e);
    } catch (...) {
        return {"unknown exception"};
    }
}

namespace {
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}
}  // namespace

std::string describe_exception(const std::exception& e) { return joined(describe_exception_lines(e)); }

std::string describe_current_exception() { return joined(describe_current_exception_lines()); }

}  // namespace torva
