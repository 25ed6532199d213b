#pragma once
// Waiting for work that must never open a named pipe planted where it reads a
// file: an open for reading would wait for a writer for ever. While the work
// runs, the pipe is looked at; a reader found holding it open is the fault,
// and is let go (a writer opens and closes it, so the reader sees the end),
// so that a failing test ends rather than hangs. The verdict is what the pipe
// shows, never how long the work took.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

// Waits for Work to end; true when it was found holding Fifo open to read it.
// Anything but a named pipe at Fifo is only waited for.
template <typename T>
bool OpenedFifoWhileWaiting(std::future<T>& Work, const std::string& Fifo) {
  struct stat st {};
  if (::lstat(Fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    Work.wait();
    return false;
  }
  bool opened = false;
  while (Work.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    // Opening to write without waiting succeeds only while someone has it open to read.
    const int writer = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      opened = true;
      ::close(writer);
    }
  }
  return opened;
}
