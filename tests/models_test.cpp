/*
 * Pins down the behaviour of the model types that other programs and stored data rely on: queue
 * worker rules, the reading of settings and enumerations, frontend detection, and the exact JSON
 * text of the records. The queue tests build a project from raw texts and compare its derived
 * names, labels and counts, then check the functions that normalize, write and parse the same
 * list. The JSON tests mostly dump default or partly filled records and compare whole strings, so
 * a changed key, order or default makes them fail. Many records are built by position, so the
 * order of their fields in the struct matters as well.
 */
#include <gtest/gtest.h>

#include <limits>

#include "models.h"
#include "project_config.h"
#include "support/temp_dir.h"

namespace harvoke {
namespace {

using models::Project;
using models::QueueWorkerConfig;

Project with_workers(std::vector<std::string> queue_texts) {
  Project project;
  // A new project already has one default worker. Without the clear, the first text given would
  // become worker 2 and an empty list could not be tested.
  project.queue_workers.clear();
  for (auto& text : queue_texts) project.queue_workers.push_back({text});
  return project;
}

// The stored list stays empty; the count, label and names each stand in one default worker for it.
TEST(QueueWorkers, EmptyListBehavesAsOneDefaultWorker) {
  const Project project = with_workers({});
  EXPECT_EQ(project.normalized_queue_worker_count(), 1u);
  EXPECT_EQ(project.worker_queues_label(), "1: [default]");
  EXPECT_EQ(project.configured_queue_names(), std::vector<std::string>{"default"});
  EXPECT_EQ(project.queues_for_worker(1), "default");
}

// Workers are numbered from 1. Of the 20 entries only 16 count, so number 17 gets "default"
// although the list holds an entry there, and number 0 is treated as number 1.
TEST(QueueWorkers, ListIsCutToSixteenAndUnknownWorkersListenToDefault) {
  Project project = with_workers(std::vector<std::string>(20, "emails"));
  EXPECT_EQ(project.normalized_queue_worker_count(), 16u);
  EXPECT_EQ(project.queues_for_worker(16), "emails");
  EXPECT_EQ(project.queues_for_worker(17), "default");
  EXPECT_EQ(project.queues_for_worker(0), project.queues_for_worker(1));
}

TEST(QueueWorkers, NamesAreTrimmedDeduplicatedAndOrderedBytewise) {
  const Project project = with_workers({"default", "  high , ,emails,high  ", "Zeta", "   "});
  // The names of all workers are merged into one sorted set. Capitals come before small letters in
  // byte order, so "Zeta" precedes "default", and the blank fourth text adds no name of its own.
  EXPECT_EQ(project.configured_queue_names(), (std::vector<std::string>{"Zeta", "default", "emails", "high"}));
  // A worker listens on the names themselves: no blanks around them, no empty ones.
  EXPECT_EQ(project.queues_for_worker(2), "high,emails,high");
  // A text with no names left falls back to "default", so the worker still has a queue to listen
  // on.
  EXPECT_EQ(project.queues_for_worker(4), "default");
  // The label trims only the ends of each text. The inner " , ," and the repeated name stay, and
  // the blank fourth text shows as [] although that worker listens on "default".
  EXPECT_EQ(project.worker_queues_label(), "1: [default], 2: [high , ,emails,high], 3: [Zeta], 4: []");
}

// Works in place on the list. Only a text that is blank throughout is replaced; " high " keeps its
// blanks, which are dropped later when the names are read. An empty list gains the default worker,
// and 30 entries are cut to 16.
TEST(QueueWorkers, NormalizeFillsBlankTextsButKeepsOthersAsWritten) {
  std::vector<QueueWorkerConfig> workers{{"   "}, {" high "}, {""}};
  project_config::normalize_queue_workers(workers);
  EXPECT_EQ(workers, (std::vector<QueueWorkerConfig>{{"default"}, {" high "}, {"default"}}));

  std::vector<QueueWorkerConfig> none;
  project_config::normalize_queue_workers(none);
  EXPECT_EQ(none, models::default_queue_workers());

  std::vector<QueueWorkerConfig> many(30, QueueWorkerConfig{"x"});
  project_config::normalize_queue_workers(many);
  EXPECT_EQ(many.size(), 16u);
}

TEST(QueueWorkers, SerializeIsCompact) {
  EXPECT_EQ(project_config::serialize_queue_workers({{"default"}, {"high,low"}}),
            R"([{"queues":"default"},{"queues":"high,low"}])");
}

// Text that cannot be read as a list of workers gives the fallback instead of an error. One bad
// part spoils the whole list: valid JSON followed by " x" loses worker "a" too, while trailing
// blanks do no harm.
TEST(QueueWorkers, ParseFallsBackToOneDefaultWorker) {
  const auto fallback = models::default_queue_workers();
  struct Case {
    std::string text;
    std::vector<QueueWorkerConfig> expected;
  };
  // "[]" is valid and stays empty, unlike the empty text. An entry without `queues` reads as
  // "default", so "[{}]" gives the same single worker as the fallback. Blanks inside " a " are
  // kept, as parsing does not normalize.
  const std::vector<Case> cases{
      {"", fallback},
      {"null", fallback},
      {"{}", fallback},
      {"[1,2]", fallback},
      {R"([{"queues":"a"}] x)", fallback},
      {R"([{"queues":"a","queues":"b"}])", fallback},
      {"[]", {}},
      {"[{}]", fallback},
      {R"([{"other":1}])", fallback},
      {R"([{"queues":" a "}, {"queues":"b"}]  )", {{" a "}, {"b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_config::parse_queue_workers_json(c.text), c.expected) << c.text;
  }
}

TEST(QueueWorkers, JsonReaderRefusesDuplicatesAndWrongTypes) {
  // A missing `queues` means "default", and the unknown key `x` is ignored. The stricter cases
  // below throw, and the list parser turns such failures into its fallback.
  EXPECT_EQ(models::queue_worker_from_json(json_form::parse(R"({"x":1})")).queues, "default");
  try {
    models::queue_worker_from_json(json_form::parse(R"({"queues":"a","queues":"b"})"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "duplicate field `queues`");
  }
  EXPECT_THROW(models::queue_worker_from_json(json_form::parse(R"({"queues":3})")), Error);
  EXPECT_THROW(models::queue_worker_from_json(json_form::parse("[]")), Error);
}

TEST(ColimaProfile, FromSetting) {
  struct Case {
    std::string setting;
    models::ColimaProfile expected;
  };
  using models::ColimaProfile;
  // Blanks around the word and its case are ignored, but the whole word must match: "boosted" is
  // Normal, as is any other text here, so an unknown setting raises no error.
  for (const auto& c : std::vector<Case>{{"  BOOST\n", ColimaProfile::Boost},
                                         {"Boost", ColimaProfile::Boost},
                                         {"boosted", ColimaProfile::Normal},
                                         {"", ColimaProfile::Normal},
                                         {"turbo", ColimaProfile::Normal}}) {
    EXPECT_EQ(models::colima_profile_from_setting(c.setting), c.expected) << c.setting;
  }
  EXPECT_EQ(json_form::dump(Json(models::ColimaBoostStatus::of(ColimaProfile::Boost))),
            R"({"mode":"boost","cpu":4,"memory_gb":8})");
}

TEST(Enumerations, JsonReaderAcceptsOnlyExactTexts) {
  EXPECT_EQ(Json("mariadb").get<models::DatabaseType>(), models::DatabaseType::Mariadb);
  struct Case {
    // Each read asks for a different enumeration type, so it is wrapped in a function. That also
    // delays the throw until the call inside the try block.
    std::function<void()> read;
    std::string error;
  };
  // Unlike the profile setting, these texts are case-sensitive and have no fallback. The message
  // lists the accepted texts in order, joined by "or" when there are two and introduced by "one
  // of" when there are more. A value that is not text is named by its type.
  const std::vector<Case> cases{
      {[] { Json("postgres").get<models::DatabaseType>(); },
       "unknown variant `postgres`, expected one of `postgresql`, `mysql`, `mariadb`, `sqlite`, `none`"},
      {[] { Json("PostgreSQL").get<models::DatabaseType>(); },
       "unknown variant `PostgreSQL`, expected one of `postgresql`, `mysql`, `mariadb`, `sqlite`, `none`"},
      {[] { Json("Laravel").get<models::ProjectStack>(); },
       "unknown variant `Laravel`, expected `laravel` or `javascript`"},
      {[] { Json("apache").get<models::WebServerType>(); },
       "unknown variant `apache`, expected one of `nginx`, `caddy`, `auto`"},
      {[] { Json(3).get<models::CacheType>(); },
       "invalid type: integer `3`, expected one of `redis`, `valkey`, `database`, `file`, `none`"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Records the failure and goes on, so one wrongly accepted value does not hide the results
      // of the later cases.
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

TEST(Enumerations, CommandTargetDefaultsToApp) {
  // A null pointer stands for an absent field and the next case for a field holding JSON null;
  // both mean App. An unknown text throws, so a misspelt target does not run in the app container.
  EXPECT_EQ(models::command_target_from_json(nullptr), models::CommandTarget::App);
  const Json null_value = nullptr;
  EXPECT_EQ(models::command_target_from_json(&null_value), models::CommandTarget::App);
  const Json db = "db";
  EXPECT_EQ(models::command_target_from_json(&db), models::CommandTarget::Db);
  const Json bad = "shell";
  EXPECT_THROW(models::command_target_from_json(&bad), Error);
}

TEST(Frontend, DependsOnStackAndRegularPackageJson) {
  testing::TempDir dir;
  Project project;
  project.path = dir.path().string();
  EXPECT_FALSE(project.has_frontend_now());

  std::filesystem::create_directory(dir.path() / "package.json");
  EXPECT_FALSE(project.has_frontend_now()) << "a folder named package.json is no frontend";
  // The name has to be free again, or creating the link of the same name below would fail.
  std::filesystem::remove(dir.path() / "package.json");

  dir.write("real.json", "{}");
  // The link is followed: what counts is that its target is a regular file.
  std::filesystem::create_symlink(dir.path() / "real.json", dir.path() / "package.json");
  EXPECT_TRUE(project.has_frontend_now());
  // The same folder now answers false, because a JavaScript project is itself the app and has no
  // separate frontend.
  project.stack = models::ProjectStack::Javascript;
  EXPECT_FALSE(project.has_frontend_now());
}

TEST(JsonForms, ProjectKeysInFieldOrderWithNulls) {
  // Fields left unset show their defaults in the expected text, such as node version 22 and one
  // default queue worker. Optional fields without a value are written as null and not left out.
  Project project;
  project.id = "id-1";
  project.name = "Shop \"Ñandú\"";
  project.path = "/p";
  project.php_version = "8.3";
  project.domain = "shop.test";
  project.created_at = "2026-01-01T00:00:00+00:00";
  project.updated_at = "2026-01-02T00:00:00+00:00";
  EXPECT_EQ(json_form::dump(Json(project)),
            R"({"id":"id-1","name":"Shop \"Ñandú\"","path":"/p","stack":"laravel","laravel_version":null,)"
            R"("php_version":"8.3","node_version":"22","package_manager":"npm","dev_command":"npm run dev",)"
            R"("database":"postgresql","cache":"redis","queue":"redis","web_server":"nginx",)"
            R"("domain":"shop.test","use_hosts":true,"status":"stopped","url":null,"exposed":false,)"
            R"("expose_url":null,"has_frontend":false,"queue_workers":[{"queues":"default"}],)"
            R"("created_at":"2026-01-01T00:00:00+00:00","updated_at":"2026-01-02T00:00:00+00:00"})");
}

TEST(JsonForms, EnvironmentAndCommandRecords) {
  models::EnvironmentStatus status;
  status.project_id = "p";
  EXPECT_EQ(json_form::dump(Json(status)),
            R"({"project_id":"p","status":"stopped","health":"healthy","url":null,"containers":[],)"
            R"("message":null,"steps":[]})");

  // Status and health are separate fields, each written from its own value: the default record is
  // stopped yet healthy, this one is in error and degraded.
  status.status = models::ProjectStatus::Error;
  status.health = models::EnvironmentHealth::Degraded;
  status.containers.push_back({"harvoke-shop-app", "img", "Up 2 minutes", {"127.0.0.1:8080->8080/tcp"}});
  status.steps.push_back({"Create network", "done", std::nullopt});
  EXPECT_EQ(json_form::dump(Json(status)),
            R"({"project_id":"p","status":"error","health":"degraded","url":null,"containers":[{"name":)"
            R"("harvoke-shop-app","image":"img","status":"Up 2 minutes","ports":["127.0.0.1:8080->8080/tcp"]}],)"
            R"("message":null,"steps":[{"name":"Create network","status":"done","message":null}]})");

  // The output holds a quote, a backslash, a tab and a line break, each of which needs an escape
  // in JSON. Parsing the dump again must give back the same characters.
  models::ExecResult killed{"ls", "c", "a\"b\\c\td\ne", "warn", -1, false};
  const Json exec = killed;
  EXPECT_EQ(json_form::dump(exec),
            R"({"command":"ls","container":"c","stdout":"a\"b\\c\td\ne","stderr":"warn","exit_code":-1,"success":false})");
  EXPECT_EQ(json_form::parse(json_form::dump(exec))["stdout"], "a\"b\\c\td\ne");

  // The optional fields of an audit row are written as null, so a reader can tell a missing exit
  // code from an exit code of 0.
  models::AuditLogEntry audit{7, std::nullopt, "status", std::nullopt, std::nullopt, std::nullopt, "t"};
  EXPECT_EQ(json_form::dump(Json(audit)),
            R"({"id":7,"project_id":null,"tool":"status","command":null,"container":null,"exit_code":null,"created_at":"t"})");
  EXPECT_EQ(json_form::dump(Json(models::LogEntry{"t", "laravel", "line"})),
            R"({"timestamp":"t","container":"laravel","message":"line"})");
}

TEST(JsonForms, RuntimeAndInstallerRecords) {
  models::SystemRefresh refresh;
  // The only field set here, so the rest of the expected text records the defaults of both nested
  // records, including supported true and install method "colima" in the setup part.
  refresh.setup.next_step = "brew";
  EXPECT_EQ(json_form::dump(Json(refresh)),
            R"({"setup":{"supported":true,"brew_installed":false,"brew_path":null,"docker_installed":false,)"
            R"("docker_running":false,"ready":false,"next_step":"brew","install_method":"colima","message":null,)"
            R"("docker_managed_by_brew":false,"docker_app_present":false,"docker_orphan_app":false},)"
            R"("docker":{"available":false,"installed":false,"running":false,"version":null,"cli_version":null,)"
            R"("message":null,"can_auto_install":false,"install_method":null,"brew_installed":false,)"
            R"("brew_path":null,"docker_managed_by_brew":false,"docker_app_present":false}})");

  models::DockerInstallResult install;
  install.progress_percent = 100;
  // The largest 64-bit count must be written digit for digit. Passing through a signed integer
  // would make it -1, and a double would round it. The total of 0 below is written as 0, not as
  // null.
  install.download_bytes = std::numeric_limits<uint64_t>::max();
  install.download_total_bytes = 0;
  install.log_tail = {"a"};
  EXPECT_EQ(json_form::dump(Json(install)),
            R"({"success":false,"started_install":false,"opened_app":false,"active":false,"finished":false,)"
            R"("phase":"","progress_percent":100,"download_bytes":18446744073709551615,)"
            R"("download_total_bytes":0,"message":"","steps":[],"log_path":"","log_tail":["a"]})");

  EXPECT_EQ(json_form::dump(Json(models::HostsStatus{"shop.test", true})),
            R"({"domain":"shop.test","configured":true,"ip":"127.0.0.1","supported":true})");
  EXPECT_EQ(json_form::dump(Json(models::HostsActionResult{true, false, "ok"})),
            R"({"success":true,"configured":false,"message":"ok"})");
  EXPECT_EQ(json_form::dump(Json(models::HostsPreferenceValue{})), R"({"value":"ask"})");
}

TEST(JsonForms, QueueTunnelProfilingAndEditorRecords) {
  EXPECT_EQ(json_form::dump(Json(models::QueueStatus{})),
            R"({"connection":"","worker_running":false,"worker_active":false,"worker_queues":"",)"
            R"("worker_container":"","worker_desired_count":0,"worker_running_count":0,"worker_active_count":0,)"
            R"("pending_count":0,"processing_count":0,"delayed_count":0,"stuck_count":0,"failed_count":0,"message":null})");
  // The job class holds single backslashes in memory, as the C++ literal escapes them; the raw
  // JSON text below shows them doubled.
  models::QueueJob job{"1", "default", "App\\Jobs\\Mail", models::QueueJobState::Stuck, 3,
                       std::nullopt, "r", std::nullopt, true, "{}"};
  EXPECT_EQ(json_form::dump(Json(job)),
            R"({"id":"1","queue":"default","job_class":"App\\Jobs\\Mail","state":"stuck","attempts":3,)"
            R"("available_at":null,"reserved_at":"r","created_at":null,"stuck":true,"payload":"{}"})");
  EXPECT_EQ(json_form::dump(Json(models::QueueJobLists{})), R"({"pending":[],"processing":[],"delayed":[]})");
  EXPECT_EQ(json_form::dump(Json(models::FailedJob{"1", "u", "redis", "q", "J", "f", "e", "p"})),
            R"({"id":"1","uuid":"u","connection":"redis","queue":"q","job_class":"J","failed_at":"f",)"
            R"("exception_preview":"e","payload":"p"})");

  // The provider of a result defaults to "cloudflared", while the status record below is given
  // none and writes null.
  EXPECT_EQ(json_form::dump(Json(models::ExposeResult{"https://x.trycloudflare.com"})),
            R"({"url":"https://x.trycloudflare.com","password":null,"expires_at":null,"provider":"cloudflared"})");
  EXPECT_EQ(json_form::dump(Json(models::ExposeStatus{false, std::nullopt, true, std::nullopt})),
            R"({"active":false,"url":null,"cloudflared_installed":true,"provider":null})");

  EXPECT_EQ(json_form::dump(Json(models::ProfilingStatus{})), R"({"installed":false,"app_url":null,"warning":null})");
  // 12.5 and 1700000000.25 have exact binary forms, so their decimal text is stable. The sequence
  // number is again the largest 64-bit value and must keep all its digits.
  models::ProfilingQuery query{"select 1", {"a"}, 12.5, "pgsql", 1700000000.25,
                               std::numeric_limits<uint64_t>::max(), "/", "GET", "h"};
  EXPECT_EQ(json_form::dump(Json(models::ProfilingQueryList{{query}})),
            R"({"queries":[{"sql":"select 1","bindings":["a"],"time_ms":12.5,"connection":"pgsql",)"
            R"("ts":1700000000.25,"seq":18446744073709551615,"uri":"/","method":"GET","host":"h"}]})");
  // The negative time shows that exec_ts is written as a signed number.
  models::ProfilingReport report{"k", -5, "GET", "/", "h", 1, 2, 3};
  EXPECT_EQ(json_form::dump(Json(models::ProfilingReportList{{report}})),
            R"({"reports":[{"key":"k","exec_ts":-5,"http_method":"GET","http_request_uri":"/","http_host":"h",)"
            R"("wall_time_ms":1,"peak_memory_usage":2,"recorded_call_count":3}]})");

  EXPECT_EQ(json_form::dump(Json(models::ConnectAiResult{true, "/b", std::nullopt, "/c", "/r", false, "m"})),
            R"({"success":true,"mcp_binary":"/b","cursor_config":null,"claude_config":"/c","rules_file":"/r",)"
            R"("cursor_opened":false,"message":"m"})");
  EXPECT_EQ(json_form::dump(Json(models::InstalledIde{"cursor", "Cursor", "/usr/bin/cursor"})),
            R"({"id":"cursor","name":"Cursor","app_path":"/usr/bin/cursor"})");
}

TEST(JsonForms, DumpNeverThrowsOnInvalidUtf8) {
  // Neither 0xff nor 0xfe can occur in UTF-8. Each is replaced by its own U+FFFD, the bytes EF BF
  // BD, so two bad bytes give two marks and the text around them survives.
  const Json value = std::string("ok \xff\xfe end");
  EXPECT_EQ(json_form::dump(value), "\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"");
}

}  // namespace
}  // namespace harvoke
