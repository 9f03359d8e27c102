#pragma once
// Text for a failure caught at a task boundary: the exception's type and its
// message, the nearest thing this program has to a stack trace.
#include <exception>
#include <string>

namespace quorvel {

// Details of the exception held by `error` (typically std::current_exception()).
std::string failure_details(const std::exception_ptr& error);
std::string failure_details(const std::exception& error);

}  // namespace quorvel
