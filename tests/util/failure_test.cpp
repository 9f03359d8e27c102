// The text a task boundary reports for what escaped the task.
#include "util/failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace quorvel {
namespace {

struct DeviceGone : std::runtime_error {
    DeviceGone() : std::runtime_error("the device went away") {}
};

template <typename Throw>
std::string details_of(Throw raise) {
    try {
        raise();
    } catch (...) {
        return failure_details(std::current_exception());
    }
    return "nothing thrown";
}

TEST(FailureDetails, NameTheExceptionsTypeReadablyAndItsMessage) {
    const struct {
        const char* what;
        std::string details;
        std::string expected;
    } cases[] = {
        {"standard type", details_of([] { throw std::out_of_range("index 7"); }),
         "std::out_of_range: index 7"},
        // The type the exception is, not the one it was caught as.
        {"own type in a namespace", details_of([] { throw DeviceGone(); }),
         "quorvel::(anonymous namespace)::DeviceGone: the device went away"},
        {"no exception class", details_of([] { throw 42; }), "int: (no message)"},
        {"nothing held", failure_details(std::exception_ptr()), "unknown failure"},
        {"caught by reference", failure_details(DeviceGone()),
         "quorvel::(anonymous namespace)::DeviceGone: the device went away"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.details, c.expected) << c.what;
    // The system's text of the error number is kept.
    const std::string system = details_of(
        [] { throw std::system_error(ECONNREFUSED, std::generic_category(), "connect"); });
    EXPECT_EQ(system.rfind("std::system_error: connect: ", 0), 0u) << system;
    EXPECT_NE(system.find(std::generic_category().message(ECONNREFUSED)), std::string::npos);
}

}  // namespace
}  // namespace quorvel
