// Handing work to the GTK main loop from any thread.
#pragma once

#include <functional>

namespace harvoke::desktop {

// Runs `work` on the main thread at the loop's next turn.
void run_on_main_thread(std::function<void()> work);

}  // namespace harvoke::desktop
