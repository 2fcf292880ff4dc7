// `docker exec` with variables copied into the exec from docker's own environment: how a
// password, or an SQL text that holds one, reaches a client inside a container without ever
// standing in an argument list, a log line or an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docker.h"
#include "process.h"

namespace harvoke::docker {

// The variable that carries an SQL text into a client's exec; scripts read it as "$HARVOKE_SQL".
inline constexpr std::string_view kSqlVariable = "HARVOKE_SQL";

// "exec", "-e NAME" for every variable, the container, then `args`; each value is set only in
// the docker process's own environment. With `input`, the exec ("-i") reads it on its standard
// input: text of any length, where an argument is limited. Throws Error
// "Failed to run docker {args}" (names only).
process::Output exec_with_secrets(const std::string& container, const EnvVars& secrets,
                                  const std::vector<std::string>& args,
                                  const std::optional<process::Input>& input = std::nullopt);

}  // namespace harvoke::docker
