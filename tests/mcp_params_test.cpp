/*
 * Checks how tool arguments in JSON text become parameter structs, and how the words in them pick
 * containers. The decoding cases go through outcome(), which parses the text, decodes it and
 * flattens the fields or the misfit's message into one line, so accepted and refused input can
 * share one table. The second test calls the word, name and tail functions directly, without JSON.
 */
#include <gtest/gtest.h>

#include "json_form.h"
#include "mcp/container_words.h"
#include "mcp/params.h"

namespace harvoke {
namespace {

using namespace mcp;

// The decoding outcome as one line: the fields read, or the misfit's description.
template <class Params>
std::string outcome(const std::string& arguments, std::string (*show)(const Params&)) {
  // Only ParamsError turns into text; any other exception leaves outcome() and fails the test.
  try {
    return show(decode_params<Params>(json_form::parse(arguments)));
  } catch (const ParamsError& misfit) {
    return "error: " + misfit.message();
  }
}

// The quotes keep an empty string apart from an absent one: '' against none.
std::string shown(const std::optional<std::string>& value) { return value ? "'" + *value + "'" : "none"; }

std::string show_project(const ProjectIdParams& p) { return shown(p.project_id); }
std::string show_exec(const ExecParams& p) { return shown(p.project_id) + " " + p.command + " " + p.target; }
std::string show_sql(const SqlParams& p) { return p.sql + (p.expanded ? " expanded" : ""); }
std::string show_logs(const LogsParams& p) { return p.source + " " + std::to_string(p.tail); }

TEST(McpParamsTest, DecodesStrictlyWithDefaultsAndReaderTexts) {
  // Absent and null both give none, while "" stays a value. Names match by exact case and unknown
  // keys are skipped. The two keys that merely contain "duplicate:project_id" are unknown keys
  // too, so they must not raise the duplicate error.
  const std::vector<std::pair<std::string, std::string>> project_cases = {
      {"{}", "none"},
      {R"({"project_id":null,"extra":[1]})", "none"},
      {R"({"project_id":""})", "''"},
      {R"({"Project_Id":"x"})", "none"},
      {R"({"project_id":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"project_id":"a","project_id":"b"})", "error: duplicate field `project_id`"},
      {R"({"\u0001duplicate:project_id":1,"\u00ffduplicate:project_id":2,"project_id":"a"})", "'a'"},
      {"null", "none"},
      {"[]", "error: invalid type: sequence, expected struct ProjectIdParams"},
      {R"("x")", "error: invalid type: string \"x\", expected struct ProjectIdParams"},
  };
  for (const auto& [arguments, expected] : project_cases) {
    EXPECT_EQ(outcome<ProjectIdParams>(arguments, show_project), expected) << arguments;
  }

  const std::vector<std::pair<std::string, std::string>> exec_cases = {
      {R"({"command":"ls"})", "none ls app"},
      {R"({"command":"ls","target":"Queue","project_id":"p"})", "'p' ls Queue"},
      {"{}", "error: missing field `command`"},
      {R"({"command":null})", "error: invalid type: null, expected a string"},
      {R"({"command":"ls","target":null})", "error: invalid type: null, expected a string"},
      {R"({"command":["ls"]})", "error: invalid type: sequence, expected a string"},
      {R"({"command":"ls\u0000; rm -rf /"})", "error: invalid value: `command` holds a NUL byte"},
      {R"({"command":"ls","project_id":"p\u0000"})", "error: invalid value: `project_id` holds a NUL byte"},
  };
  for (const auto& [arguments, expected] : exec_cases) {
    EXPECT_EQ(outcome<ExecParams>(arguments, show_exec), expected) << arguments;
  }

  // Nothing is coerced: neither "true" nor 1 passes for a boolean.
  const std::vector<std::pair<std::string, std::string>> sql_cases = {
      {R"({"sql":"select 1"})", "select 1"},
      {R"({"sql":"select 1","expanded":true})", "select 1 expanded"},
      {R"({"sql":"x","expanded":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"sql":"x","expanded":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"SQL":"x"})", "error: missing field `sql`"},
      {R"({"sql":"select 1;\u0000delete from users"})", "error: invalid value: `sql` holds a NUL byte"},
  };
  for (const auto& [arguments, expected] : sql_cases) {
    EXPECT_EQ(outcome<SqlParams>(arguments, show_sql), expected) << arguments;
  }

  // 4294967295 is the largest 32-bit unsigned value. One more, or -1, is an invalid value, while a
  // fraction, string or null is an invalid type.
  const std::vector<std::pair<std::string, std::string>> logs_cases = {
      {"{}", "laravel 200"},
      {R"({"tail":0,"source":"App"})", "App 0"},
      {R"({"tail":4294967295})", "laravel 4294967295"},
      {R"({"tail":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"tail":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"tail":1.5})", "error: invalid type: floating point `1.5`, expected u32"},
      {R"({"tail":"10"})", "error: invalid type: string \"10\", expected u32"},
      {R"({"tail":null})", "error: invalid type: null, expected u32"},
  };
  for (const auto& [arguments, expected] : logs_cases) {
    EXPECT_EQ(outcome<LogsParams>(arguments, show_logs), expected) << arguments;
  }
  // Arguments built in code hold signed numbers where parsed text holds unsigned ones.
  EXPECT_EQ(show_logs(decode_params<LogsParams>(Json{{"tail", 0}})), "laravel 0");
}

TEST(McpParamsTest, SourceAndTargetWordsNameContainers) {
  EXPECT_TRUE(is_laravel_log_source(lower_case_word("Laravel")));
  EXPECT_TRUE(is_laravel_log_source("app-log"));
  EXPECT_FALSE(is_laravel_log_source("app"));
  // Several words lead to the app container, and the caller lowers the case before the lookup.
  for (const auto* word : {"App", "NODE", "frontend"}) {
    EXPECT_EQ(container_target(lower_case_word(word)), models::CommandTarget::App) << word;
  }
  EXPECT_EQ(container_target(lower_case_word("Queue")), models::CommandTarget::Queue);
  EXPECT_EQ(container_target("db"), models::CommandTarget::Db);
  EXPECT_EQ(container_target("worker"), std::nullopt);
  EXPECT_EQ(container_target("laravel"), std::nullopt);
  // Only the ASCII letters change; the bytes of Ö stay as they are.
  EXPECT_EQ(lower_case_word("WÖRKER"), "wörker");

  // The queue container's name ends in -1, unlike the other two.
  EXPECT_EQ(container_name("harvoke-shop", models::CommandTarget::App), "harvoke-shop-app");
  EXPECT_EQ(container_name("harvoke-shop", models::CommandTarget::Queue), "harvoke-shop-queue-1");
  EXPECT_EQ(container_name("harvoke-shop", models::CommandTarget::Db), "harvoke-shop-db");

  // Decoding lets a tail of 0 through, so the range is applied here: 0 rises to 1, 200 stays,
  // 100000 drops to 5000.
  EXPECT_EQ(clamp_log_tail(0), 1u);
  EXPECT_EQ(clamp_log_tail(200), 200u);
  EXPECT_EQ(clamp_log_tail(100000), 5000u);
}

}  // namespace
}  // namespace harvoke
