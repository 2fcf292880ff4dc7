// What the container-runtime setup commands share with the Colima size commands.
#pragma once

#include "app_state.h"
#include "models.h"

namespace harvoke::commands {

// Settings key of the Colima size: "normal" or "boost".
inline constexpr const char* kColimaProfileKey = "colima_profile";

// The stored Colima size; normal when none is stored, it cannot be read or the lock is poisoned.
models::ColimaProfile colima_profile_from_state(AppState& state);

}  // namespace harvoke::commands
