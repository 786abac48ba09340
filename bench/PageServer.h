#pragma once

#include <atomic>
#include <string>
#include <thread>

// A loopback HTTP peer on a thread of its own, so that a blocking client can be measured too:
// it answers every request on a connection with the same canned reply and keeps the connection
// open. Only what a benchmark needs: requests are read up to their empty line and not parsed.
class PageServer {
public:
  explicit PageServer(const std::string &body,
                      const std::string &contentType = "text/html; charset=windows-1251");
  ~PageServer();

  std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port); }

private:
  void serve();
  void answer(int connection);

  std::string reply;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};
