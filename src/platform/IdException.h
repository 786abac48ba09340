#pragma once

#include <stdexcept>
#include <string>

// The client's errors; their messages are what the error report shows.
class EIdException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A reply came, but its status is not a success (2xx); the message is its status line as sent.
class EIdHTTPProtocolException : public EIdException {
public:
  EIdHTTPProtocolException(long errorCode, const std::string &statusLine)
      : EIdException(statusLine), errorCode(errorCode) {}

  long ErrorCode() const { return errorCode; }

private:
  long errorCode;
};

// No reply to use: resolving, connecting, sending or receiving failed, a time limit ran out or
// the reply grew past a cap. The message says which.
class EIdTransportError : public EIdException {
  using EIdException::EIdException;
};
