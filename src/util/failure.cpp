/*
 * Formats an exception for failure reports as its demangled type name, a colon and its message. An
 * exception_ptr is rethrown so that its exception can be caught.
 */
#include "util/failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quorvel {
namespace {
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    // Falls back to the raw type name when demangling fails.
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}
}  // namespace

std::string failure_details(const std::exception& error) {
    return demangle(typeid(error).name()) + ": " + error.what();
}

std::string failure_details(const std::exception_ptr& error) {
    if (!error) return "unknown failure";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failure_details(e);
    } catch (...) {
        // An exception not derived from std::exception has no message, so only its type is given.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? demangle(type->name()) + ": (no message)" : "unknown failure";
    }
}

}  // namespace quorvel
