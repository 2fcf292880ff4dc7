// The web interface's files, compiled into the program.
#pragma once

#include <span>

#include "shell/web_assets.h"

namespace harvoke::desktop {

std::span<const shell::WebAsset> embedded_assets();

}  // namespace harvoke::desktop
