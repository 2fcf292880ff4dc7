// Handing a command's slow part to the blocking pool and waiting for it.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "commands/runtime.h"
#include "error.h"

namespace harvoke::tasks {

// What a job that broke off answers: "Background task failed: " and what broke it.
Error background_task_failure(std::exception_ptr failure);

namespace detail {

// With PassErrors a harvoke::Error thrown by the work is its own error and passes on
// unchanged; anything else thrown means the job itself failed.
template <bool PassErrors, class Work>
std::invoke_result_t<Work&> run_job(Work& work) {
  using Value = std::invoke_result_t<Work&>;
  // The job owns the promise, so nothing of it is touched here after the answer arrived.
  auto promise = std::make_shared<std::promise<Value>>();
  auto answer = promise->get_future();
  run_on_blocking_pool([&work, promise] {
    try {
      if constexpr (std::is_void_v<Value>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    } catch (const Error&) {
      promise->set_exception(PassErrors ? std::current_exception()
                                        : std::make_exception_ptr(background_task_failure(std::current_exception())));
    } catch (...) {
      promise->set_exception(std::make_exception_ptr(background_task_failure(std::current_exception())));
    }
  });
  return answer.get();
}

}  // namespace detail

// Runs the work on the blocking pool and answers its value; any exception it throws becomes
// the "Background task failed: " error.
template <class Work>
std::invoke_result_t<Work&> run_blocking(Work work) {
  return detail::run_job<false>(work);
}

// The same for work that fails with its own harvoke::Error: that error passes on unchanged;
// any other exception becomes the "Background task failed: " error.
template <class Work>
std::invoke_result_t<Work&> run_blocking_result(Work work) {
  return detail::run_job<true>(work);
}

}  // namespace harvoke::tasks
