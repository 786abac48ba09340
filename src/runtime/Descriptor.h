#pragma once

#include <utility>

#include <unistd.h>

// A file descriptor of the program's own, closed with its owner; -1 holds none.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(Descriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor &operator=(Descriptor &&other) noexcept {
    Reset(std::exchange(other.fd, -1));
    return *this;
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { Reset(); }

  int get() const { return fd; }
  bool Valid() const { return fd >= 0; }
  // Gives the one held up to a caller who will close it.
  int Release() { return std::exchange(fd, -1); }
  // Closes the one held, if any, and holds another.
  void Reset(int replacement = -1) {
    if (fd >= 0)
      ::close(fd); // nothing to do on a failure: the descriptor is gone either way
    fd = replacement;
  }

private:
  int fd = -1;
};
