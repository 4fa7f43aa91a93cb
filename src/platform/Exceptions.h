#pragma once
// Exception classes of the program. Every error the program raises derives
// from Exception, so command handlers can catch one type and show its text.
#include <exception>
#include <string>

namespace vac {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A text that is not a valid number, date or other typed value.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list's bounds.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be read or written; ErrorCode is the errno value.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
    using Exception::Exception;
};

// A system resource (thread, timer, handle) that cannot be obtained.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vac
