// The origin the window's page comes from: the embedded interface, or in a development build
// (CMake option HARVOKE_DEV_SERVER) the front-end development server. Release builds never
// use the development server.
#pragma once

#include <string_view>

#include "shell/navigation_policy.h"

namespace harvoke::desktop {

#ifdef HARVOKE_DEV_SERVER
inline constexpr std::string_view kPageOrigin = shell::kDevServerOrigin;
#else
inline constexpr std::string_view kPageOrigin = shell::kAppOrigin;
#endif

}  // namespace harvoke::desktop
