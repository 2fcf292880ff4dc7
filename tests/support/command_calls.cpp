/*
 * Sends a named command through the dispatcher, blocks until its resolver delivers the answer, and
 * can turn that answer into one line of text.
 */
#include "support/command_calls.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"

namespace harvoke::testing {

std::optional<commands::Answer> call_command(AppState& state, const std::string& name, Json args) {
  // Shared with the resolver, so an answer that comes after the timeout below still finds a living
  // promise.
  auto promise = std::make_shared<std::promise<commands::Answer>>();
  auto answer = promise->get_future();
  const bool handled = commands::dispatch_command(
      state, {name, std::move(args), [promise](commands::Answer a) { promise->set_value(std::move(a)); }});
  if (!handled) {
    // A wait of zero seconds only looks whether an answer is there.
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "resolver used";
    return std::nullopt;
  }
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error(name + " never answered");
  }
  return answer.get();
}

std::string command_outcome(AppState& state, const std::string& name, Json args) {
  const auto answer = call_command(state, name, std::move(args));
  if (!answer) return "not a command";
  // A failed answer must hold a JSON string; get throws on another type.
  if (!answer->ok) return "error: " + answer->value.get<std::string>();
  return "ok: " + answer->value.dump();
}

}  // namespace harvoke::testing
