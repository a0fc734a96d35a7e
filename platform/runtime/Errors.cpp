/*
 * Builds message text from caught errors and from pairs of sentences.
 */
#include "platform/runtime/Errors.h"

std::string MessageOf(const std::exception_ptr& error) {
    try {
        // Rethrowing recovers the type behind the pointer, which must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string ThenOnANewLine(const std::string& first, const std::string& next) {
    const bool stop = !first.empty() && first.back() == '.';
    return first + (stop ? "\n" : ".\n") + next;
}
