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
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; show the demangled name.
std::string frame_text(const char* sym) {
    std::string s(sym);
    auto open = s.find('(');
    auto plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        std::string mangled = s.substr(open + 1, plus - open - 1);
        return "  at " + demangle(mangled.c_str()) + " (" + s.substr(0, open) + ")";
    }
    return "  at " + s;
}
}  // namespace

std::string capture_trace(int skip) {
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

TracedError::TracedError(const std::string& message) : std::runtime_error(message), trace_(capture_trace(2)) {}

std::string exception_type_name(const std::exception& e) { return demangle(typeid(e).name()); }

std::string describe_exception(const std::exception& e) {
    std::string out = "Traceback (most recent call first):\n";
    if (auto* te = dynamic_cast<const TracedError*>(&e); te && !te->trace().empty())
        out += te->trace() + "\n";
    else
        out += "  (no stack recorded)\n";
    out += exception_type_name(e) + ": " + e.what();
    return out;
}

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return describe_exception(e);
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace torva
