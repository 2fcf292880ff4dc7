// Starts cut off by the end of the program that ran them (the window closed, the MCP server's
// input ended, the process was killed), and stops cut off by the end of the MCP server's input.
// Such a start or stop is stored as error, and a mark beside the start lock keeps its reason
// until the project is started, stopped or deleted. A program that ends too abruptly to store a
// start leaves the row "starting" while no start holds the lock: a later check settles it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db.h"
#include "models.h"

namespace harvoke::interrupted_starts {

inline constexpr std::string_view kMessage =
    "The last build was interrupted before it finished. Rebuild to finish it.";
inline constexpr std::string_view kStopMessage =
    "The last stop was interrupted before it finished. Stop again or Rebuild to finish it.";

// What was cut off: the mark keeps it for the reason.
enum class Work { Start, Stop };

// Stores the project's start as interrupted when its row says "starting" and no start, stop,
// rebuild or delete of either program runs; answers whether it did. One that ends or begins
// meanwhile is left alone.
// Never fails: when the mark or the row cannot be written, the row stays "starting".
bool settle(db::Database& db, const std::string& project_id);

// settle for every project whose row says "starting". Never fails.
void settle_all(db::Database& db);

// Stores the project as error, without an address, updated now: a start or stop that did not
// get to its end. Throws what the store throws.
void store_unfinished(db::Database& db, models::Project project);

// Stores the caller's own start or stop as cut off: its program ends before it could finish.
// A start calls it while it still holds its lock. Never fails: when the mark or the row cannot
// be written, a later check settles a start as above.
void store_cut_off(db::Database& db, models::Project project, Work work);

// Whether the project's last start or stop was cut off and nothing has started or stopped it since.
bool marked(const std::string& project_id);

// Drops the mark: a start, stop or delete of the project decides its state from here. Never fails.
void clear(const std::string& project_id);

// What a live check answers for a marked project: error, with the reason of what was cut off.
models::EnvironmentStatus as_interrupted(models::EnvironmentStatus live);

std::filesystem::path mark_path(const std::string& project_id);

}  // namespace harvoke::interrupted_starts
