#pragma once

#include <exception>
#include <string>

// What one download ended with: the reply's body, or the error that Body() raises.
class TIdHTTPResponse {
public:
  explicit TIdHTTPResponse(std::string body) : body(std::move(body)) {}
  explicit TIdHTTPResponse(std::exception_ptr error) : error(std::move(error)) {}

  const std::string &Body() const {
    if (error)
      std::rethrow_exception(error);
    return body;
  }

private:
  std::string body;
  std::exception_ptr error;
};
