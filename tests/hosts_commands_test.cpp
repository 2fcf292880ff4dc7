/*
 * Calls the hosts commands by name with JSON arguments and compares whole answers as text: ok or
 * error, then the JSON or the message. The fixture provides a known hosts file and a pkexec that
 * grants nothing; the test that expects changes swaps in a granting one before its first command.
 * Where the file is at stake, its content is compared after the answer.
 */
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace harvoke {
namespace {

// listed.test is the first name of its line and so an entry; shop.test follows other.test and is
// only an alias.
const std::string kHosts = "127.0.0.1\tlocalhost\n127.0.0.1\tother.test\tshop.test\n127.0.0.1\tlisted.test\n";

class HostsCommandsTest : public testing::CommandTest {
 protected:
  HostsCommandsTest() {
    fakes().install("pkexec");  // a prompt that records its call and changes nothing
    hosts_.set_content(kHosts);
  }
  size_t prompts() const { return fakes_->args("pkexec").size(); }
  void poison() {
    // The exception passes out of with() while the database is in use, and the state counts as
    // poisoned for the rest of the test.
    EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }), std::logic_error);
  }
};

TEST_F(HostsCommandsTest, ArgumentsAreReadByKey) {
  // A null value reads as a missing key; a value of another type is named with what was sent.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"check_hosts", Json::object(), "`domain` for command `check_hosts`: missing required key domain"},
      {"configure_hosts", {{"domain", nullptr}}, "`domain` for command `configure_hosts`: missing required key domain"},
      {"remove_hosts", {{"domain", 5}}, "`domain` for command `remove_hosts`: invalid type: integer `5`, expected a string"},
      {"set_hosts_preference", {{"value", true}},
       "`value` for command `set_hosts_preference`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [name, args, expected] : cases) {
    EXPECT_EQ(outcome(name, args), "error: invalid args " + expected);
  }
  // This command needs no key, so an array in place of the object is no error.
  EXPECT_EQ(outcome("get_hosts_preference", Json::array()), "ok: {\"value\":\"ask\"}");
}

TEST_F(HostsCommandsTest, HostsCommandsAnswerTheHostsFileWithoutAPromptWhenNothingChanges) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"check_hosts", "listed.test", R"({"domain":"listed.test","configured":true,"ip":"127.0.0.1","supported":true})"},
      // Only the first name after the address counts.
      {"check_hosts", "shop.test", R"({"domain":"shop.test","configured":false,"ip":"127.0.0.1","supported":true})"},
      {"configure_hosts", "shop.com",
       R"({"success":false,"configured":false,"message":"Invalid domain name. Use a local dev domain such as .local or .test."})"},
      {"configure_hosts", "listed.test",
       R"({"success":true,"configured":true,"message":"listed.test is already in /etc/hosts."})"},
      {"remove_hosts", "shop.test", R"({"success":true,"configured":false,"message":"shop.test was not in /etc/hosts."})"},
  };
  for (const auto& [name, domain, expected] : cases) {
    SCOPED_TRACE(name + " " + domain);
    EXPECT_EQ(outcome(name, {{"domain", domain}}), "ok: " + expected);
  }
  // Even the calls that ask for a change end before pkexec: the domain is refused, already there
  // or not there.
  EXPECT_EQ(prompts(), 0u);
  EXPECT_EQ(hosts_.content(), kHosts);
}

TEST_F(HostsCommandsTest, ConfigureAndRemoveGoThroughThePrompt) {
  testing::install_granting_pkexec(fakes());
  EXPECT_EQ(outcome("configure_hosts", {{"domain", "new.test"}}),
            R"(ok: {"success":true,"configured":true,"message":"Added new.test → 127.0.0.1 in /etc/hosts."})");
  EXPECT_EQ(hosts_.content(), kHosts + "127.0.0.1\tnew.test\t# Harvoke\n");
  EXPECT_EQ(outcome("remove_hosts", {{"domain", "new.test"}}),
            R"(ok: {"success":true,"configured":false,"message":"Removed new.test from /etc/hosts."})");
  // Removal gives back the starting file byte for byte.
  EXPECT_EQ(hosts_.content(), kHosts);
}

TEST_F(HostsCommandsTest, PreferenceReadsAskUntilSetAndKeepsTheTextAsSent) {
  EXPECT_EQ(outcome("get_hosts_preference", Json::object()), R"(ok: {"value":"ask"})");
  // An empty text counts as set and does not fall back to ask; padding and letter case come back
  // untouched.
  for (const std::string value : {"never", "", "  Always \t"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(outcome("set_hosts_preference", {{"value", value}}), "ok: null");
    EXPECT_EQ(call("get_hosts_preference", Json::object())->value, Json({{"value", value}}));
  }
}

TEST_F(HostsCommandsTest, APoisonedLockFailsOnlyThePreferenceCommands) {
  poison();
  const std::string poisoned = "error: poisoned lock: another task failed inside";
  EXPECT_EQ(outcome("get_hosts_preference", Json::object()), poisoned);
  EXPECT_EQ(outcome("set_hosts_preference", {{"value", "never"}}), poisoned);
  // check_hosts answers from the hosts file, so the poisoned state does not stop it.
  EXPECT_EQ(call("check_hosts", {{"domain", "listed.test"}})->value["configured"], true);
}

}  // namespace
}  // namespace harvoke
