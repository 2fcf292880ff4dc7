/*
 * A deque and two closed flags share one mutex, and a condition variable wakes the reader for a
 * new line or the end of sending.
 */
#include "line_channel.h"

#include <utility>

namespace harvoke::line_channel {

bool LineChannel::send(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    if (receiving_closed_) return false;
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
  return true;
}

void LineChannel::close_sending() {
  {
    const std::lock_guard lock(mutex_);
    sending_closed_ = true;
  }
  changed_.notify_all();
}

void LineChannel::close_receiving() {
  const std::lock_guard lock(mutex_);
  // Flag and clearing share one lock, so no send can slip a line in between and leave it queued.
  receiving_closed_ = true;
  lines_.clear();
}

bool LineChannel::receiver_left() {
  const std::lock_guard lock(mutex_);
  return receiving_closed_;
}

LineChannel::Received LineChannel::receive(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return !lines_.empty() || sending_closed_; })) {
    return {Received::Kind::TimedOut, {}};
  }
  // Lines queued before sending closed still go out first; Closed is the answer only once none is
  // left.
  if (lines_.empty()) return {Received::Kind::Closed, {}};
  Received received{Received::Kind::Line, std::move(lines_.front())};
  lines_.pop_front();
  return received;
}

}  // namespace harvoke::line_channel
