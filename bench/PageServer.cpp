/*
 * Serves one canned HTTP reply from a background thread. The constructor builds the reply, listens
 * and starts the thread, which stays with one connection until its peer closes it, so a second
 * client waits in the backlog meanwhile. Both loops wake every 100 ms when idle to look at
 * stopping, which lets the destructor join the thread even while a client keeps its connection
 * open.
 */
#include "PageServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

PageServer::PageServer(const std::string &body, const std::string &contentType)
    : reply("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body) {
  listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address has port 0, so the kernel picks a free port and getsockname tells which.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    throw std::runtime_error(std::string("page server: ") + std::strerror(errno));
  port = ntohs(address.sin_port);
  // Started last, since serve() uses the listener and the reply.
  thread = std::thread(&PageServer::serve, this);
}

PageServer::~PageServer() {
  stopping = true;
  shutdown(listener, SHUT_RDWR);
  thread.join();
  close(listener);
}

void PageServer::serve() {
  while (!stopping) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0)
      continue;
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0)
      continue;
    answer(connection);
    close(connection);
  }
}

void PageServer::answer(int connection) {
  std::string pending;
  char buffer[16 * 1024];
  while (!stopping) {
    pollfd waiting{connection, POLLIN, 0};
    if (poll(&waiting, 1, 100) == 0)
      continue;
    const ssize_t got = read(connection, buffer, sizeof buffer);
    if (got <= 0)
      return;
    pending.append(buffer, std::size_t(got));
    // One read may hold several requests or part of one: each empty line earns a reply, and an
    // unfinished request stays in pending.
    for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
      pending.erase(0, end + 4);
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t wrote = write(connection, reply.data() + sent, reply.size() - sent);
        if (wrote <= 0)
          return;
        sent += std::size_t(wrote);
      }
    }
  }
}
