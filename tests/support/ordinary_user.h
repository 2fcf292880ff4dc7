// Running library code as an ordinary user, as the user's own Harvoke runs: root may write any
// file and change any ACL, so only such a user shows what the program itself may do.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/fake_tools.h"

namespace harvoke::testing {

// The user the code runs as: uid 1000 when the tests run as root, else the tests' own user.
uid_t ordinary_user();

// Gives `path` (a temporary folder) and everything below it to uid 1000, links themselves and
// never what they lead to. Nothing when the tests do not run as root.
void give_to_ordinary_user(const std::filesystem::path& path);

// Gives the fakes to that user: their folder, and in it a copy of the fake program they run.
void give_to_ordinary_user(FakeTools& fakes);

// Runs `action` as that user (in a child process when the tests run as root) and answers the
// top-level message of the Error it threw; none when it succeeded.
std::optional<std::string> as_ordinary_user(const std::function<void()>& action);

}  // namespace harvoke::testing
