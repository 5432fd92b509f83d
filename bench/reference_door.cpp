// The least a door can do on an inherited caller socket, as the yardstick
// for the door session benchmarks (bench/door_session.py):
//
//   reference_door write FILE FD   sends FILE's bytes, then waits for hang-up
//   reference_door echo FD         sends each byte back as it comes
//   reference_door wake FD MS      wakes every MS ms to look for a byte
//
// Each mode ends when the caller hangs up. Plain system calls only, so its
// start-up, latency, wake-up cost and memory are the floor for a door.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool send_all(int fd, const char *bytes, size_t length);
static int write_file(const char *path, int fd);
static int echo(int fd);
static int wake(int fd, int interval_ms);
static void wait_for_hang_up(int fd);

int main(int argc, char *argv[]) {
  if (argc == 4 && strcmp(argv[1], "write") == 0) return write_file(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "echo") == 0) return echo(atoi(argv[2]));
  if (argc == 4 && strcmp(argv[1], "wake") == 0) return wake(atoi(argv[2]), atoi(argv[3]));
  fprintf(stderr, "usage: %s write FILE FD | echo FD | wake FD MS\n", argv[0]);
  return 2;
}

static bool send_all(int fd, const char *bytes, size_t length) {
  while (length > 0) {
    ssize_t sent = write(fd, bytes, length);
    if (sent <= 0) return false;
    bytes += sent;
    length -= (size_t)sent;
  }
  return true;
}

static int write_file(const char *path, int fd) {
  static char bytes[1 << 16];
  int file = open(path, O_RDONLY);
  if (file < 0) return 1;
  ssize_t length = read(file, bytes, sizeof bytes);
  close(file);
  if (length < 0 || !send_all(fd, bytes, (size_t)length)) return 1;
  wait_for_hang_up(fd);
  return 0;
}

static int echo(int fd) {
  char byte;
  while (read(fd, &byte, 1) == 1)
    if (!send_all(fd, &byte, 1)) return 1;
  return 0;
}

static int wake(int fd, int interval_ms) {
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, interval_ms) < 0) return 1;
    if (ready.revents != 0) {
      char byte;
      if (read(fd, &byte, 1) != 1) return 0;
    }
  }
}

static void wait_for_hang_up(int fd) {
  char byte;
  while (read(fd, &byte, 1) == 1) {
  }
}
