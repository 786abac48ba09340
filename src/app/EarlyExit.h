#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// A run that ends before it begins, for main to carry out: the words to say and the exit code.
// An answer (--help, --version: exit code 0) goes to stdout as it stands; a refusal of the
// arguments or the settings (exit code 2) is the program's line on stderr.
struct EarlyExit {
  QString text;
  int exitCode = 2;
};

// A value, or the early exit that stands in its place.
template <typename T> using OrEarlyExit = std::variant<T, EarlyExit>;

// Moves the value of a result into value; or, when there is none, gives the early exit.
template <typename T> std::optional<EarlyExit> Take(OrEarlyExit<T> result, T &value) {
  if (EarlyExit *exit = std::get_if<EarlyExit>(&result))
    return std::move(*exit);
  value = std::get<T>(std::move(result));
  return std::nullopt;
}
