/*
 * Counts the live Running objects in one atomic, so work may begin and end on different threads.
 */
#include "commands/lasting_work.h"

#include <atomic>

namespace harvoke::commands::lasting_work {

namespace {

std::atomic<int> running_count{0};

}  // namespace

Running::Running() { ++running_count; }

Running::~Running() { --running_count; }

bool any() { return running_count.load() > 0; }

}  // namespace harvoke::commands::lasting_work
