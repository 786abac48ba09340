#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

// Why a download gave no page, as a value: what kind of failure it was and the message the
// error box shows. A Protocol error is a reply that came but is no success (2xx); its message
// is the status line as sent.
struct HttpError {
  enum class Kind {
    Transport, // resolving, connecting, sending or receiving failed
    Protocol,  // a reply whose status is not a success
    Limit,     // a time limit ran out or the reply grew past a cap
  };

  // What a failure is known to be about, where a hint can lead the user out of it.
  enum class Cause {
    Other,
    Unreachable, // the portal's host could not be resolved or connected to
    Certificate, // the portal's certificate could not be verified
    NotTls,      // what answered a TLS handshake did not speak TLS
  };

  Kind kind = Kind::Transport;
  QString message;
  long errorCode = 0; // the status code of a Protocol error, when it has one
  // How long the portal asked to be left alone (Retry-After, in seconds or as a date), when a
  // Protocol error says.
  std::optional<std::chrono::seconds> retryAfter;
  // Where a Protocol error points (its Location, as sent, cut to MaxLocation); empty when it
  // points nowhere.
  QString location;
  Cause cause = Cause::Other;

  static constexpr qsizetype MaxLocation = 256;

  static HttpError Transport(QString message, Cause cause = Cause::Other) {
    return {Kind::Transport, std::move(message), 0, {}, {}, cause};
  }
  static HttpError Limit(QString message) {
    return {Kind::Limit, std::move(message), 0, {}, {}, Cause::Other};
  }
};

// A value or the error that stands in its place.
template <typename Value> class Result {
public:
  Result(Value value) : state(std::move(value)) {}
  Result(HttpError error) : state(std::move(error)) {}

  bool ok() const { return std::holds_alternative<Value>(state); }
  const Value &value() const { return std::get<Value>(state); }
  Value &value() { return std::get<Value>(state); }
  const HttpError &error() const { return std::get<HttpError>(state); }

private:
  std::variant<Value, HttpError> state;
};
