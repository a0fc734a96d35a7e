#pragma once
// The error classes of the runtime. Every error the program raises on purpose
// derives from Exception, so a caller can tell "our" errors (with a message
// meant for the user) from programming faults such as std::bad_alloc.
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// A text that does not convert to a value (a date-time, for example).
class EConvertError : public Exception {
    using Exception::Exception;
};

// Bytes that are not valid in the expected text encoding.
class EEncodingError : public Exception {
    using Exception::Exception;
};

// File and stream failures.
class EStreamError : public Exception {
    using Exception::Exception;
};
class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFDeleteError : public EStreamError {
    using EStreamError::EStreamError;
};

// The message of an error in flight or caught: an Exception's Message, a
// standard exception's what(), or "Unknown error".
std::string MessageOf(const std::exception_ptr& error);

// Two sentences of a message, the second on a line of its own: the first is
// given the full stop it lacks.
std::string ThenOnANewLine(const std::string& first, const std::string& next);
