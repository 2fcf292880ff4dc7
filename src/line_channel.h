// Text lines handed from one producing thread (a child's output pump) to one waiting reader,
// in order. Either side may leave: once the reader is gone, lines are dropped instead of
// piling up for nobody.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace harvoke::line_channel {

class LineChannel {
 public:
  struct Received {
    enum class Kind { Line, TimedOut, Closed };
    Kind kind = Kind::TimedOut;
    std::string line;  // set for Kind::Line
  };

  // Queues a line for the reader; false (and the line dropped) once the reader has left.
  bool send(std::string line);
  // The producer has no more lines: the reader gets Closed after the queued ones.
  void close_sending();
  // The reader has left.
  void close_receiving();
  // Whether the reader has left: a producer with nothing to send yet can stop.
  bool receiver_left();

  // The next line, waiting at most `limit` for one to come.
  Received receive(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
};

}  // namespace harvoke::line_channel
