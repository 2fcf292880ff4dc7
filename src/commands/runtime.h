// The two thread pools behind the asynchronous commands: the task pool runs one task per
// call, and each task hands its slow part to the blocking pool and waits for it. Both grow
// on demand (a waiting task holds its thread), reuse idle threads and let them go after a
// while; their threads are never joined, so work still running at exit ends with the process,
// which a program using them ends with end_process.
#pragma once

#include <functional>

namespace harvoke::tasks {

// Runs `task` on the task pool and forgets it: nothing waits for it or cancels it, and an
// exception it lets escape is dropped.
void spawn(std::function<void()> task);

// Ends the process with `status` at once, flushing the standard streams. Pool threads may
// still be running library code: unlike exit, this destroys no static object under them.
[[noreturn]] void end_process(int status);

namespace detail {

void run_on_blocking_pool(std::function<void()> job);

}  // namespace detail

}  // namespace harvoke::tasks
