#pragma once
// The platform's general exception class: every error of the system derives from it.
#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// The silent abort: an operation ends without a message.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
};

// Raised by variant conversions that cannot be done.
class EVariantError : public Exception {
public:
  using Exception::Exception;
};

// A value or object used as a kind it is not.
class EInvalidCast : public Exception {
public:
  EInvalidCast() : Exception("Invalid class typecast") {}
  using Exception::Exception;
};

// Raised by text-to-number and text-to-date conversions.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A broken internal assumption; the message carries the source position.
class EAssertionFailed : public Exception {
public:
  using Exception::Exception;
};

// Integer division or remainder by zero.
class EDivByZero : public Exception {
public:
  using Exception::Exception;
};

// An object asked for an interface it does not offer.
class EIntfCastError : public Exception {
public:
  EIntfCastError() : Exception("Interface not supported") {}
  using Exception::Exception;
};
