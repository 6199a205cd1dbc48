#pragma once
// The wake-up line of a receive thread: other threads write one event byte,
// the thread waits on the read end beside its data descriptor and reads the
// byte back. Both ends are non-blocking and close-on-exec, so a full pipe
// never stalls the writer (the thread is awake then anyway) and an empty one
// never stalls the reader.
#include <cstdint>

class ControlPipe {
 public:
  // open() makes the pipe; until then, and when it failed, both ends are -1.
  ControlPipe() = default;
  ~ControlPipe();
  ControlPipe(const ControlPipe&) = delete;
  ControlPipe& operator=(const ControlPipe&) = delete;

  // False (errno set) when the pipe could not be made.
  bool open();
  // False (errno set) when the byte could not be written.
  bool post(uint8_t event);
  // Reads one byte: 1 with the byte, 0 when none was waiting, -1 on error.
  int take(uint8_t& event);
  void close();

  int readFd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};
