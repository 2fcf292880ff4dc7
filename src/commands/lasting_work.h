// Work of this program that its end would cut off half-done: builds and shares. The desktop
// window asks before it closes while any runs.
#pragma once

namespace harvoke::commands::lasting_work {

// Counts as running for as long as it lives.
class Running {
 public:
  Running();
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

// Whether a build or a share of this program runs now.
bool any();

}  // namespace harvoke::commands::lasting_work
