// Opening an address with the user's default application.
#pragma once

#include <string>

namespace harvoke::desktop {

// Starts `xdg-open` on the address without waiting; throws Error when it cannot start.
void open_with_system(const std::string& address);

}  // namespace harvoke::desktop
