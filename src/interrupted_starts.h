// Starts cut off by the end of the program that ran them (the window closed, the process ended):
// the row still says "starting" while no start holds the project's start lock. Such a start is
// stored as error, and a mark beside the start lock keeps its reason until the project is
// started, stopped or deleted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db.h"
#include "models.h"

namespace harvoke::interrupted_starts {

inline constexpr std::string_view kMessage =
    "The last build was interrupted when Harvoke closed. Rebuild to finish it.";

// Stores the project's start as interrupted when its row says "starting" and no start of either
// program runs; answers whether it did. A start that ends or begins meanwhile is left alone.
// Never fails: when the mark or the row cannot be written, the row stays "starting".
bool settle(db::Database& db, const std::string& project_id);

// settle for every project whose row says "starting". Never fails.
void settle_all(db::Database& db);

// Whether the project's last start was cut off and nothing has started or stopped it since.
bool marked(const std::string& project_id);

// Drops the mark: a start, stop or delete of the project decides its state from here. Never fails.
void clear(const std::string& project_id);

// What a live check answers for a marked project: error, with the reason.
models::EnvironmentStatus as_interrupted(models::EnvironmentStatus live);

std::filesystem::path mark_path(const std::string& project_id);

}  // namespace harvoke::interrupted_starts
