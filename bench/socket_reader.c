/* The floor below every library: C that connects to a local socket and copies its first line
 * to stdout, then stays until its stdin ends, so that its memory can be read. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (argc != 2 || strlen(argv[1]) >= sizeof address.sun_path)
    return 2;
  strcpy(address.sun_path, argv[1]);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0)
    return 1;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
    const char *end = memchr(buffer, '\n', (size_t)count);
    fwrite(buffer, 1, end ? (size_t)(end - buffer + 1) : (size_t)count, stdout);
    if (end) {
      fflush(stdout);
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      return 0;
    }
  }
  return 1;
}
