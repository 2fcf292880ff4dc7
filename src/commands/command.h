// One named command of the bridge: how its arguments are read, how it runs and how it answers.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app_state.h"
#include "commands/arguments.h"
#include "commands/runtime.h"
#include "json_form.h"

namespace harvoke::commands {

// The answer sent back to the page: the result as JSON, or (ok false) one plain error text
// as a JSON string.
struct Answer {
  bool ok = false;
  Json value;
};

// Takes the one answer of an invocation; may be called from any thread.
using Resolver = std::function<void(Answer)>;

struct Invocation {
  std::string name;
  Json args;  // an object whose keys are the parameter names in camelCase
  Resolver resolver;
};

struct Command {
  std::string_view name;
  std::function<void(AppState&, Invocation)> run;
};

// The failure answer: an error's top-level message.
Answer failure_answer(std::exception_ptr failure);

namespace detail {

template <class... Params, std::size_t... I>
std::tuple<Params...> read_arguments(const Invocation& invocation,
                                     const std::array<std::string_view, sizeof...(Params)>& keys,
                                     std::index_sequence<I...>) {
  // Braced initialisation reads in parameter order, so the first bad argument is the one named.
  return std::tuple<Params...>{read_argument<Params>(invocation.args, invocation.name, keys[I])...};
}

// Reads the arguments, runs the body and sends its answer; nothing escapes.
template <class R, class... P>
void run_command(R (*body)(AppState&, P...), const std::array<std::string_view, sizeof...(P)>& keys,
                 AppState& state, const Invocation& invocation) {
  Answer answer;
  try {
    auto args = read_arguments<std::decay_t<P>...>(invocation, keys, std::index_sequence_for<P...>{});
    auto call = [&](auto&... values) { return body(state, std::move(values)...); };
    if constexpr (std::is_void_v<R>) {
      std::apply(call, args);
      answer = Answer{true, nullptr};
    } else {
      answer = Answer{true, Json(std::apply(call, args))};
    }
  } catch (...) {
    answer = failure_answer(std::current_exception());
  }
  invocation.resolver(std::move(answer));
}

}  // namespace detail

// A command that runs to completion on the calling (main) thread. `keys` name the body's
// parameters after the AppState, in order: sync_command("get_project", get_project, "id").
template <class R, class... P, class... Keys>
Command sync_command(std::string_view name, R (*body)(AppState&, P...), Keys... keys) {
  static_assert(sizeof...(P) == sizeof...(Keys), "one argument key per parameter");
  const std::array<std::string_view, sizeof...(P)> key_list{keys...};
  return Command{name, [body, key_list](AppState& state, Invocation invocation) {
                   detail::run_command(body, key_list, state, invocation);
                 }};
}

// A command that runs as its own task, arguments read inside it; the dispatcher returns at
// once. Its body keeps slow work on the blocking pool (tasks::run_blocking and friends).
template <class R, class... P, class... Keys>
Command async_command(std::string_view name, R (*body)(AppState&, P...), Keys... keys) {
  static_assert(sizeof...(P) == sizeof...(Keys), "one argument key per parameter");
  const std::array<std::string_view, sizeof...(P)> key_list{keys...};
  return Command{name, [body, key_list](AppState& state, Invocation invocation) {
                   tasks::spawn([body, key_list, &state, invocation = std::move(invocation)] {
                     detail::run_command(body, key_list, state, invocation);
                   });
                 }};
}

}  // namespace harvoke::commands
