// The queue inspection, job and worker commands over a fake docker.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace harvoke {
namespace {

using testing::Args;

// Sqlite queries and artisan commands go to this container, so a test that expects either must
// first mark it as running.
const std::string kApp = "harvoke-shop-app";
// No stored project has this id. A command that still answers with an argument error has therefore
// checked its arguments before the lookup.
const std::string kNoSuchProject = "no-such-project";

// Worker numbers start at 1, like the `index` the commands take: the first entry of
// `queue_workers` belongs to worker(1).
std::string worker(uint32_t number) { return "harvoke-shop-queue-" + std::to_string(number); }
// The fakes compare docker calls word for word, so this has to stay identical to the question the
// code under test puts to docker.
Args running_query(const std::string& name) { return {"inspect", "-f", "{{.State.Running}}", name}; }

// Tests change `shop_` in memory and write it with store(); a command works on the stored copy.
// Comparing stored_shop() with `shop_` afterwards therefore shows whether the command saved
// anything.
class QueueCommandsTest : public testing::CommandTest {
 protected:
  void running(const std::string& name) { fakes().on("docker", running_query(name), {.out = "true\n"}); }
  // Replaces the whole list and stores the project at once, along with other changes made to
  // `shop_` before the call. Each string is the raw `queues` text of one worker and may hold
  // several names separated by commas.
  void set_workers(const std::vector<std::string>& queues) {
    shop_.queue_workers.clear();
    for (const auto& names : queues) shop_.queue_workers.push_back({names});
    store(shop_);
  }
  // Reads the stored project, not `shop_`, so it shows what a command really saved.
  std::vector<std::string> stored_workers() {
    std::vector<std::string> queues;
    for (const auto& config : stored_shop().queue_workers) queues.push_back(config.queues);
    return queues;
  }
  // The last argument of every docker call that begins with `head`.
  std::vector<std::string> docker_targets(const Args& head) const {
    std::vector<std::string> targets;
    for (const auto& args : docker_calls()) {
      // The size check has to come first: this form of std::equal reads as many words from `args`
      // as `head` has and would run past the end of a shorter call.
      if (args.size() >= head.size() && std::equal(head.begin(), head.end(), args.begin())) targets.push_back(args.back());
    }
    return targets;
  }
  // The names of the worker containers created with "docker run".
  std::vector<std::string> started_workers() const {
    std::vector<std::string> names;
    for (const auto& args : docker_calls()) {
      // The sixth word of the recorded "docker run" call is the container's name. If options are
      // added before it, this position has to move too.
      if (args.at(0) == "run") names.push_back(args.at(5));
    }
    return names;
  }
  // Adds the project's id, expects success and hands back the answer's JSON. `args` is a copy, so
  // rows of a shared case table stay as they were written.
  Json answer_of(const std::string& name, Json args) {
    args["id"] = shop_.id;
    const auto answer = call(name, args);
    EXPECT_TRUE(answer && answer->ok) << answer->value;
    return answer->value;
  }
};

TEST_F(QueueCommandsTest, ArgumentsAreReadBeforeTheProjectIsLookedUp) {
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"get_queue_status", Json::object(), "`id` for command `get_queue_status`: missing required key id"},
      {"list_queue_jobs", {{"limit", -1}}, "`limit` for command `list_queue_jobs`: invalid value: integer `-1`, expected u32"},
      {"list_failed_jobs", {{"limit", "5"}},
       "`limit` for command `list_failed_jobs`: invalid type: string \"5\", expected u32"},
      {"retry_failed_job", {{"uuid", 5}}, "`uuid` for command `retry_failed_job`: invalid type: integer `5`, expected a string"},
      {"forget_failed_job", {{"uuid", nullptr}}, "`uuid` for command `forget_failed_job`: missing required key uuid"},
      {"remove_queue_worker", Json::object(), "`index` for command `remove_queue_worker`: missing required key index"},
      {"update_queue_worker", {{"index", 1}}, "`queues` for command `update_queue_worker`: missing required key queues"},
      {"update_queue_worker", {{"index", 1.5}, {"queues", "a"}},
       "`index` for command `update_queue_worker`: invalid type: floating point `1.5`, expected u32"},
  };
  // The row is copied because the id is added to its arguments before the call.
  for (auto [name, args, expected] : cases) {
    // The get_queue_status row tests the missing id itself, so it must stay without one. The other
    // rows get an unknown id, and an argument error instead of "Project not found" shows which
    // check runs first.
    if (name != "get_queue_status") args["id"] = kNoSuchProject;
    EXPECT_EQ(outcome(name, args), "error: invalid args " + expected);
  }
}

TEST_F(QueueCommandsTest, UnknownProjectsAnswerProjectNotFoundAfterTheArgumentChecks) {
  // The last three rows carry an unknown id too, yet answer with their own errors: index 0 and
  // blank queue names are refused before the project is looked up. The blank name includes U+3000,
  // so the check has to recognise blanks outside ASCII as well.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"get_queue_status", Json::object(), "Project not found"},
      {"list_queue_jobs", Json::object(), "Project not found"},
      {"list_failed_jobs", {{"limit", 5}}, "Project not found"},
      {"signal_queue_restart", Json::object(), "Project not found"},
      {"retry_failed_job", Json::object(), "Project not found"},
      {"forget_failed_job", {{"uuid", "u-1"}}, "Project not found"},
      {"flush_failed_jobs", Json::object(), "Project not found"},
      {"clear_queue_jobs", Json::object(), "Project not found"},
      {"start_queue_worker", Json::object(), "Project not found"},
      {"stop_queue_worker", Json::object(), "Project not found"},
      {"restart_queue_worker", Json::object(), "Project not found"},
      {"add_queue_worker", Json::object(), "Project not found"},
      {"remove_queue_worker", {{"index", 1}}, "Project not found"},
      {"update_queue_worker", {{"index", 1}, {"queues", "mail"}}, "Project not found"},
      {"remove_queue_worker", {{"index", 0}}, "Invalid queue index."},
      {"update_queue_worker", {{"index", 0}, {"queues", "mail"}}, "Invalid queue index."},
      {"update_queue_worker", {{"index", 1}, {"queues", " \t\u3000"}}, "Queue names cannot be empty."},
  };
  for (auto [name, args, expected] : cases) {
    SCOPED_TRACE(name + " " + args.dump());
    args["id"] = kNoSuchProject;
    EXPECT_EQ(outcome(name, args), "error: " + expected);
  }
  // Neither a refused argument nor an unknown project may lead to a docker call.
  EXPECT_TRUE(docker_calls().empty());
}

TEST_F(QueueCommandsTest, APoisonedLockFailsBeforeAnyContainerWork) {
  // The exception passes through `with` to the test and leaves the lock poisoned. Later commands
  // then have to report that rather than work on data a task left half changed.
  EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }), std::logic_error);
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"get_queue_status", {{"id", shop_.id}}},
           {"stop_queue_worker", {{"id", shop_.id}}},
           {"add_queue_worker", {{"id", shop_.id}}},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(name, args), "error: poisoned lock: another task failed inside");
  }
  // The stop command would normally remove containers. An empty call list shows that it reads the
  // project first and gives up there.
  EXPECT_TRUE(docker_calls().empty());
}

TEST_F(QueueCommandsTest, ListsReadTwentyJobsUnlessTold) {
  // With Sqlite the SQL is part of the script run in the app container, so the limit can be read
  // from the last docker argument.
  shop_.database = models::DatabaseType::Sqlite;
  shop_.queue = models::QueueType::Database;
  store(shop_);
  // Without this the app container counts as stopped, no query is sent and the check for recorded
  // scripts below fails.
  running(kApp);
  // A missing limit and a null one both become 20, while 0 is a real value and is passed on as
  // "LIMIT 0;".
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"list_queue_jobs", Json::object(), "LIMIT 20;"},
      {"list_queue_jobs", {{"limit", nullptr}}, "LIMIT 20;"},
      {"list_queue_jobs", {{"limit", 5}}, "LIMIT 5;"},
      {"list_failed_jobs", Json::object(), "LIMIT 20;"},
      {"list_failed_jobs", {{"limit", 0}}, "LIMIT 0;"},
  };
  for (const auto& [name, args, limit] : cases) {
    SCOPED_TRACE(name + " " + args.dump());
    // Drops the calls of the row before, whose limit may differ and would fail the search below.
    fakes().clear_calls();
    answer_of(name, args);
    const auto scripts = docker_targets({"exec", kApp});
    ASSERT_FALSE(scripts.empty());
    // Listing jobs sends one query per state, so the limit has to appear in each script, not just
    // in the first.
    for (const auto& script : scripts) EXPECT_NE(script.find(limit), std::string::npos) << script;
  }
}

TEST_F(QueueCommandsTest, AJavascriptProjectHasNoQueue) {
  shop_.stack = models::ProjectStack::Javascript;
  store(shop_);
  EXPECT_EQ(outcome("get_queue_status", {{"id", shop_.id}}), "error: This project has no queue configured.");
  // The status is an error for such a project, but both lists succeed and are empty. The job list
  // keeps its three keys.
  EXPECT_EQ(answer_of("list_failed_jobs", Json::object()), Json::array());
  EXPECT_EQ(answer_of("list_queue_jobs", Json::object()),
            Json({{"pending", Json::array()}, {"processing", Json::array()}, {"delayed", Json::array()}}));
}

TEST_F(QueueCommandsTest, JobActionsRunArtisanAndAnswerItsOutcome) {
  running(kApp);
  // Exit code 3 stands for an artisan command that ran and failed. That is still a successful
  // answer, with `success` false and the code passed on.
  fakes().on("docker", {"exec", "-i", kApp}, {.out = "out", .exit_code = 3});
  // A missing uuid and a null one both retry all jobs. An empty string counts as given and reaches
  // artisan as the quoted empty word '', so it must not fall back to "all".
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"retry_failed_job", Json::object(), "php artisan queue:retry all"},
      {"retry_failed_job", {{"uuid", nullptr}}, "php artisan queue:retry all"},
      {"retry_failed_job", {{"uuid", "u-1"}}, "php artisan queue:retry 'u-1'"},
      {"retry_failed_job", {{"uuid", ""}}, "php artisan queue:retry ''"},
      {"forget_failed_job", {{"uuid", "u-1"}}, "php artisan queue:forget 'u-1'"},
      {"flush_failed_jobs", Json::object(), "php artisan queue:flush"},
      {"signal_queue_restart", Json::object(), "php artisan queue:restart"},
      {"clear_queue_jobs", Json::object(), "php artisan queue:clear 'redis' --queue='default' --force"},
  };
  for (const auto& [name, args, command] : cases) {
    SCOPED_TRACE(name + " " + args.dump());
    const Json result = answer_of(name, args);
    EXPECT_EQ(result["command"], command);
    EXPECT_EQ(result["exit_code"], 3);
    EXPECT_EQ(result["success"], false);
  }
  // Job actions work on the queue, not on the project's settings, so the stored project has to
  // stay equal, timestamp included.
  EXPECT_EQ(Json(stored_shop()), Json(shop_));

  // From here on the app container no longer answers as running, so artisan cannot be started at
  // all. That is a command error, unlike the exit code 3 above.
  fresh_fakes();
  EXPECT_EQ(outcome("flush_failed_jobs", {{"id", shop_.id}}), "error: Failed to run php artisan queue:flush");
}

// ---- Worker commands ----

TEST_F(QueueCommandsTest, RunCommandsAnswerNullAndLeaveTheProjectAlone) {
  set_workers({"default", "mail"});
  // One pattern answers for every worker number. The braces and dots of docker's format text are
  // escaped because they have a meaning in a regular expression.
  fakes().on_regex("docker", "inspect -f \\{\\{\\.State\\.Running\\}\\} harvoke-shop-queue-[0-9]+", {.out = "true\n"});
  // The second field lists the containers created, in order; the third says whether the command
  // also removes numbers that are not configured.
  const std::vector<std::tuple<std::string, std::vector<std::string>, bool>> cases = {
      {"start_queue_worker", {worker(1), worker(2)}, false},
      {"stop_queue_worker", {}, true},
      {"restart_queue_worker", {worker(1), worker(2)}, true},
  };
  for (const auto& [name, started, removes_every_number] : cases) {
    SCOPED_TRACE(name);
    fakes().clear_calls();
    EXPECT_EQ(outcome(name, {{"id", shop_.id}}), "ok: null");
    EXPECT_EQ(started_workers(), started);
    const auto removed = docker_targets({"rm", "-f"});
    // Two workers are configured, so number 16, the highest allowed, can only be removed by a
    // sweep over all numbers. Stop and restart do that sweep; start does not.
    EXPECT_EQ(std::find(removed.begin(), removed.end(), worker(16)) != removed.end(), removes_every_number);
  }
  EXPECT_EQ(Json(stored_shop()), Json(shop_));

  // When docker cannot create a container, the answer names the worker and carries docker's error
  // text.
  fakes().on("docker", {"run"}, {.err = "no such image", .exit_code = 1});
  EXPECT_EQ(outcome("restart_queue_worker", {{"id", shop_.id}}), "error: Failed to start queue worker 1: no such image");
}

TEST_F(QueueCommandsTest, EditsThatCannotApplySaveNothing) {
  struct Case {
    std::string name;
    Json args;
    size_t workers;
    models::QueueType queue;
    std::string error;
  };
  // The rows also fix the order of the checks. Removing index 5 from a single worker reports the
  // minimum of one, not a missing queue. With two workers and index 3 the answer is "Queue not
  // found." even though the project has no queue type, which only the add row complains about.
  const std::vector<Case> cases = {
      {"add_queue_worker", Json::object(), 1, models::QueueType::None, "This project has no queue configured."},
      {"add_queue_worker", Json::object(), 16, models::QueueType::Redis, "Maximum of 16 queues reached."},
      {"remove_queue_worker", {{"index", 1}}, 1, models::QueueType::Redis, "At least one queue is required."},
      {"remove_queue_worker", {{"index", 5}}, 1, models::QueueType::Redis, "At least one queue is required."},
      {"remove_queue_worker", {{"index", 3}}, 2, models::QueueType::None, "Queue not found."},
      {"update_queue_worker", {{"index", 3}, {"queues", "mail"}}, 2, models::QueueType::None, "Queue not found."},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    // This must come before set_workers, which stores the project; set later, the queue type would
    // stay in memory and the command would not see it.
    shop_.queue = c.queue;
    set_workers(std::vector<std::string>(c.workers, "default"));
    c.args["id"] = shop_.id;
    EXPECT_EQ(outcome(c.name, c.args), "error: " + c.error);
    // Compares the whole project, so even a changed timestamp would count as a save.
    EXPECT_EQ(Json(stored_shop()), Json(shop_));
  }
  EXPECT_TRUE(started_workers().empty());
}

TEST_F(QueueCommandsTest, EditsWhileNoWorkerRunsOnlySave) {
  // Fifteen workers leave room for exactly one more, so this add reaches the limit of 16 and must
  // still succeed.
  set_workers(std::vector<std::string>(15, "default"));
  const Json added = answer_of("add_queue_worker", Json::object());
  EXPECT_EQ(added["queue_workers"].size(), 16u);
  EXPECT_NE(added["updated_at"], kLongAgo);
  // The command answers with the project as it was stored, so a caller need not read it again.
  EXPECT_EQ(added, Json(stored_shop()));

  // Index 2 is element 1 of the list. The blanks around the names go, the no-break space U+00A0
  // included, which leaves "emails,sms".
  const Json updated = answer_of("update_queue_worker", {{"index", 2}, {"queues", " \u00a0emails, sms\t"}});
  EXPECT_EQ(updated["queue_workers"][1]["queues"], "emails,sms");
  EXPECT_EQ(updated, Json(stored_shop()));
  // No worker was marked as running, so the edits must neither create nor remove a container.
  EXPECT_TRUE(started_workers().empty());
  EXPECT_TRUE(docker_targets({"rm", "-f"}).empty());
}

// A worker listens on exactly the names stored, so blanks around a name would make it listen on
// a queue nobody pushes to.
TEST_F(QueueCommandsTest, SavedQueueNamesAreTrimmedAndEmptyNamesDropped) {
  // Names are split at commas, trimmed, and dropped when empty: ",,emails,\t, sms ," leaves
  // "emails" and "sms". A blank inside a name, as in "a b", belongs to it and stays.
  const std::vector<std::pair<std::string, std::string>> saved = {
      {"high , default", "high,default"},
      {"high, default", "high,default"},
      {" mail ", "mail"},
      {",,emails,\t, sms ,", "emails,sms"},
      {"a b, c", "a b,c"},
  };
  for (const auto& [typed, stored] : saved) {
    SCOPED_TRACE(typed);
    // Resets the worker for each row, so a value saved by the row before cannot make this one
    // pass.
    set_workers({"default"});
    const Json updated = answer_of("update_queue_worker", {{"index", 1}, {"queues", typed}});
    EXPECT_EQ(updated["queue_workers"][0]["queues"], stored);
    EXPECT_EQ(stored_workers(), std::vector<std::string>{stored});
  }
  // These texts have no name left after trimming and dropping. The edit is refused and the old
  // value "mail" has to survive.
  for (const std::string typed : {",", " , ,\t", ""}) {
    SCOPED_TRACE(typed);
    set_workers({"mail"});
    EXPECT_EQ(outcome("update_queue_worker", {{"id", shop_.id}, {"index", 1}, {"queues", typed}}),
              "error: Queue names cannot be empty.");
    EXPECT_EQ(stored_workers(), std::vector<std::string>{"mail"});
  }
}

TEST_F(QueueCommandsTest, AnAddedWorkerJoinsRunningWorkers) {
  running(worker(1));
  // The final 1 limits this answer to one call; after it the standing "true" registered next
  // applies. Worker 2 is thus stopped when first asked about and running once it has been started.
  fakes().on("docker", running_query(worker(2)), {.out = "false\n"}, 1);
  running(worker(2));
  const Json added = answer_of("add_queue_worker", Json::object());
  EXPECT_EQ(added["queue_workers"], Json::parse(R"([{"queues":"default"},{"queues":"default"}])"));
  // Worker 1 already runs and keeps its container; just the new one is created.
  EXPECT_EQ(started_workers(), std::vector<std::string>{worker(2)});
}

TEST_F(QueueCommandsTest, AFailedRestartOfTheWorkersIsTheAnswerButTheEditStaysSaved) {
  set_workers({"default", "mail"});
  // One running worker is enough to make the edit restart the workers instead of only saving.
  running(worker(1));
  fakes().on("docker", {"run"}, {.err = "no such image", .exit_code = 1});
  EXPECT_EQ(outcome("update_queue_worker", {{"id", shop_.id}, {"index", 2}, {"queues", "emails"}}),
            "error: Failed to start queue worker 1: no such image");
  // The edit is saved before the containers are touched, and the failed restart does not take it
  // back.
  EXPECT_EQ(stored_workers(), (std::vector<std::string>{"default", "emails"}));
  EXPECT_NE(stored_shop().updated_at, kLongAgo);
  // Every worker was removed before the new ones were made.
  const auto removed = docker_targets({"rm", "-f"});
  EXPECT_NE(std::find(removed.begin(), removed.end(), worker(1)), removed.end());
  // The failure at worker 1 ends the restart, so worker 2 is not tried.
  EXPECT_EQ(started_workers(), std::vector<std::string>{worker(1)});
}

TEST_F(QueueCommandsTest, RemovingMovesLaterWorkersUpAndAlwaysReconciles) {
  set_workers({"a", "b", "c"});
  // Index 1 removes "a", so "b" becomes worker 1 and "c" worker 2. The existing containers would
  // then listen on the wrong names, which is why removal rebuilds them even when none runs.
  const Json removed = answer_of("remove_queue_worker", {{"index", 1}});
  EXPECT_EQ(removed["queue_workers"], Json::parse(R"([{"queues":"b"},{"queues":"c"}])"));
  EXPECT_EQ(removed, Json(stored_shop()));
  // No worker ran: those of the new list are made, the third goes.
  EXPECT_EQ(started_workers(), (std::vector<std::string>{worker(1), worker(2)}));
  // The new list has two entries, so container 3 belongs to none of them and has to go.
  const auto gone = docker_targets({"rm", "-f"});
  EXPECT_NE(std::find(gone.begin(), gone.end(), worker(3)), gone.end());
}

}  // namespace
}  // namespace harvoke
