/*
 * Checks how entries of the hosts file are looked up, added and removed, for one domain and for
 * the domains of a project, and which URL a project gets from them. The manager reads the file,
 * decides, and hands pkexec a shell script only when something has to change; the tests stand at
 * both ends, with a temporary hosts file and a fake pkexec. That fake succeeds without running the
 * script until a test grants prompts or sets other answers. Messages still speak of /etc/hosts,
 * whatever file is used.
 */
#include "hosts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_url.h"
#include "support/brew_locations.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::hosts {
namespace {

using testing::Args;

const std::string kInvalid = "Invalid domain name. Use a local dev domain such as .local or .test.";
// Holds no shop.test, so an added line shows as exactly what follows this text.
const std::string kBaseHosts = "127.0.0.1\tlocalhost\n::1\tlocalhost\n";

void expect_result(const models::HostsActionResult& result, bool success, bool configured, const std::string& message) {
  EXPECT_EQ(result.success, success) << message;
  EXPECT_EQ(result.configured, configured) << message;
  EXPECT_EQ(result.message, message);
}

class HostsTest : public ::testing::Test {
 protected:
  testing::FakeTools fakes_{{"pkexec"}};
  testing::ScopedHostsFile hosts_{kBaseHosts};

  // From here on a prompt is granted and its script really runs against the temporary file.
  void grant_prompts() { testing::install_granting_pkexec(fakes_); }
  size_t prompts() const { return fakes_.args("pkexec").size(); }
};

// An entry is a live line whose first name after the address equals the domain exactly.
// Indentation, spaces or tabs, further names, a trailing comment and a carriage return make no
// difference.
TEST_F(HostsTest, LookupFollowsTheLineModel) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1\tshop.test\t# Harvoke\n", true},
      {"   127.0.0.1    shop.test   other.test\n", true},
      {"127.0.0.1 shop.test\r\n", true},
      {"127.0.0.1 shop.test # note\n", true},
      {"127.0.0.1 localhost shop.test\n", false},  // an alias does not count
      {"# 127.0.0.1 shop.test\n", false},
      {"   # 127.0.0.1 shop.test\n", false},
      {"127.0.0.1 Shop.test\n", false},  // letter case matters
      {"shop.test\n", false},
      {"127.0.0.1 shop.test\xff\n", false},  // not UTF-8: unreadable
  };
  for (const auto& [content, expected] : cases) {
    hosts_.set_content(content);
    EXPECT_EQ(HostsManager::has_entry("shop.test"), expected) << content;
  }
  std::filesystem::remove(hosts_.path());
  EXPECT_FALSE(HostsManager::has_entry("shop.test"));

  hosts_.set_content("127.0.0.1 shop.test\n");
  const auto status = HostsManager::status("shop.test");
  EXPECT_EQ(status.domain, "shop.test");
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.ip, "127.0.0.1");
  EXPECT_TRUE(status.supported);
}

TEST_F(HostsTest, InvalidDomainsAreRefusedWithoutAPrompt) {
  // 250 letters and .test make 255 characters, more than the 253 a domain name may have. The last
  // name would close the quotes around the domain in the shell script, so it has to be refused
  // before any prompt.
  for (const std::string& domain : {std::string(250, 'a') + ".test", std::string("my_shop.test"),
                                   std::string("my shop.test"), std::string("shop.com"), std::string(""),
                                   std::string("shop.test';reboot;'")}) {
    expect_result(HostsManager::add_entry(domain, "127.0.0.1"), false, false, kInvalid);
    expect_result(HostsManager::remove_entry(domain), false, false, kInvalid);
  }
  // localhost may be "added" (it is there) but its lines are never removed.
  expect_result(HostsManager::add_entry("localhost", "127.0.0.1"), true, true, "localhost is already in /etc/hosts.");
  expect_result(HostsManager::remove_entry("localhost"), false, false, kInvalid);
  EXPECT_EQ(prompts(), 0u);
  EXPECT_EQ(hosts_.content(), kBaseHosts);
}

TEST_F(HostsTest, AddAppendsTheMarkedLine) {
  grant_prompts();
  expect_result(HostsManager::add_entry("shop.test", "127.0.0.1"), true, true, "Added shop.test \u2192 127.0.0.1 in /etc/hosts.");
  EXPECT_EQ(hosts_.content(), kBaseHosts + "127.0.0.1\tshop.test\t# Harvoke\n");

  expect_result(HostsManager::add_entry("shop.test", "127.0.0.1"), true, true, "shop.test is already in /etc/hosts.");
  EXPECT_EQ(hosts_.content(), kBaseHosts + "127.0.0.1\tshop.test\t# Harvoke\n");
}

TEST_F(HostsTest, AddNeverJoinsTheLastLineOfAFileWithoutLineBreak) {
  grant_prompts();
  hosts_.set_content("127.0.0.1 localhost");
  EXPECT_TRUE(HostsManager::add_entry("shop.test", "127.0.0.1").success);
  EXPECT_EQ(hosts_.content(), "127.0.0.1 localhost\n127.0.0.1\tshop.test\t# Harvoke\n");
  EXPECT_TRUE(HostsManager::has_entry("localhost"));
}

TEST_F(HostsTest, AddReportsWhatTheFileSaysAfterTheScript) {
  // The prompt succeeds but its script never ran: not added.
  hosts_.set_content("127.0.0.1 localhost\n");
  // Exit code 0 from pkexec is not taken as proof: the file is read again, and the entry is not in
  // it.
  expect_result(HostsManager::add_entry("shop.test", "127.0.0.1"), false, false, "Could not add shop.test to /etc/hosts.");
  EXPECT_EQ(hosts_.content(), "127.0.0.1 localhost\n");
}

TEST_F(HostsTest, TheScriptsOwnGuardCountsOnlyTheFirstHostNameOfLiveLines) {
  // The line appears in the file while the prompt is open, after the lookup found no entry.
  const struct {
    std::string meanwhile;
    bool appended;
  } cases[] = {
      {"127.0.0.1 shop.test", false},
      {"  10.0.0.1\tshop.test\r", false},
      {"# 127.0.0.1 shop.test", true},
      {"127.0.0.1 localhost shop.test", true},
      {"127.0.0.1 shop.testing", true},
      {"127.0.0.1 shop.test.example.com", true},
      {"127.0.0.1 my-shop.test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    hosts_.set_content(kBaseHosts);
    // The command given here runs before the script, so the line is in place when the guard reads
    // the file. Both texts are shell-quoted because they are pasted into a command.
    testing::install_granting_pkexec(fakes_, "printf '%s\\n' " + text::shell_quote(c.meanwhile) + " >> " +
                                                 text::shell_quote(hosts_.path().string()));

    const auto result = HostsManager::add_entry("shop.test", "127.0.0.1");
    const std::string added = "127.0.0.1\tshop.test\t# Harvoke\n";
    EXPECT_EQ(hosts_.content(), kBaseHosts + c.meanwhile + "\n" + (c.appended ? added : ""));
    // Success in each case, for the lookup afterwards finds either the line that came meanwhile or
    // the appended one.
    EXPECT_TRUE(result.success) << result.message;
  }
}

TEST_F(HostsTest, RefusedPromptsCarryTheirReason) {
  // The first two calls get exit code 126 with a reason, the one after them 127 with none, which
  // brings out the general message.
  fakes_.on("pkexec", {}, {.err = "Error executing command as another user: Request dismissed\n", .exit_code = 126}, 2);
  fakes_.on("pkexec", {}, {.exit_code = 127});
  hosts_.set_content("127.0.0.1 shop.test\n");

  expect_result(HostsManager::add_entry("other.test", "127.0.0.1"), false, false,
                "Error executing command as another user: Request dismissed");
  // Still configured: the refused removal left the line in the file.
  expect_result(HostsManager::remove_entry("shop.test"), false, true,
                "Error executing command as another user: Request dismissed");
  expect_result(HostsManager::add_entry("other.test", "127.0.0.1"), false, false,
                "Permission denied or operation cancelled.");
  EXPECT_EQ(hosts_.content(), "127.0.0.1 shop.test\n");

  const auto script = fakes_.args("pkexec").front();
  ASSERT_EQ(script.size(), 3u);
  EXPECT_EQ(script[0], "/bin/sh");
  EXPECT_EQ(script[1], "-c");
  // The domain reaches awk as a quoted variable, not as part of the awk program.
  EXPECT_NE(script[2].find("awk -v domain='other.test' "), std::string::npos) << script[2];
  EXPECT_NE(script[2].find("echo '127.0.0.1\tother.test\t# Harvoke' >> "), std::string::npos) << script[2];
}

TEST_F(HostsTest, AMissingPromptProgramIsNamedWithItsPackage) {
  std::filesystem::remove(fakes_.bin_dir() / "pkexec");
  expect_result(HostsManager::add_entry("shop.test", "127.0.0.1"), false, false,
                "Could not request admin access: pkexec is not installed; install the pkexec package (policykit-1 on "
                "older Debian)");
}

TEST_F(HostsTest, RemoveRewritesTheFileWithoutTheDomainsLines) {
  grant_prompts();
  struct Case {
    std::string before;
    std::string after;
  };
  // The first name decides, whatever the address or indentation; comments and Shop.test stay. Kept
  // lines are joined with plain line breaks, so carriage returns go, and the file ends with a
  // break only if it did before. That is why a single entry with a line break leaves one empty
  // line, and the same entry without it leaves an empty file.
  const std::vector<Case> cases = {
      {"# top\n127.0.0.1 shop.test\n\n127.0.0.1 localhost\n  10.0.0.1   shop.test  alias\n# shop.test\n"
       "127.0.0.1\tshop.test\t# Harvoke\n127.0.0.1 Shop.test\n",
       "# top\n\n127.0.0.1 localhost\n# shop.test\n127.0.0.1 Shop.test\n"},
      {"127.0.0.1 a.test\n127.0.0.1 shop.test", "127.0.0.1 a.test"},
      {"127.0.0.1 a.test\r\n127.0.0.1 shop.test\r\n# end\r\n", "127.0.0.1 a.test\n# end\n"},
      {"127.0.0.1 shop.test\n", "\n"},
      {"127.0.0.1 shop.test", ""},
      {"it's \"quoted\" \\ caf\xc3\xa9\n127.0.0.1 shop.test\n", "it's \"quoted\" \\ caf\xc3\xa9\n"},
  };
  for (const auto& [before, after] : cases) {
    hosts_.set_content(before);
    expect_result(HostsManager::remove_entry("shop.test"), true, false, "Removed shop.test from /etc/hosts.");
    EXPECT_EQ(hosts_.content(), after) << before;
  }
  EXPECT_EQ(hosts_.folder_entries(), std::vector<std::string>{"hosts"});

  // A line that also names localhost stays, so the domain is still listed afterwards.
  hosts_.set_content("127.0.0.1 shop.test localhost\n127.0.0.1 shop.test\n");
  expect_result(HostsManager::remove_entry("shop.test"), true, true, "Removed shop.test from /etc/hosts.");
  EXPECT_EQ(hosts_.content(), "127.0.0.1 shop.test localhost\n");

  // Here shop.test is only an alias, so there is nothing to remove, and that counts as success.
  hosts_.set_content("127.0.0.1 other.test\n127.0.0.1 localhost shop.test\n");
  expect_result(HostsManager::remove_entry("shop.test"), true, false, "shop.test was not in /etc/hosts.");

  // Unlike has_entry(), which answers false for a file that is gone, a removal reports it as a
  // failure.
  std::filesystem::remove(hosts_.path());
  expect_result(HostsManager::remove_entry("shop.test"), false, false, "Could not read /etc/hosts.");
}

TEST_F(HostsTest, AHostsFileFarBeyondTheLimitOfOneArgumentIsRewritten) {
  grant_prompts();
  // Ad-block lists make hosts files of megabytes; one process argument holds at most 128 KiB.
  std::string blocked;
  // Grows to at least 300 * 1024 = 307200 bytes, more than twice the 131072 that one argument
  // holds.
  for (int i = 0; blocked.size() < 300 * 1024; ++i) blocked += "0.0.0.0 ads-" + std::to_string(i) + ".example.com\n";
  hosts_.set_content(kBaseHosts + "127.0.0.1\tshop.test\t# Harvoke\n" + blocked);
  expect_result(HostsManager::remove_entry("shop.test"), true, false, "Removed shop.test from /etc/hosts.");
  // A plain comparison in EXPECT_TRUE keeps a failure from printing both long texts.
  EXPECT_TRUE(hosts_.content() == kBaseHosts + blocked);
  // Argument 2 is the script; its size shows that the content travels some other way.
  for (const auto& args : fakes_.args("pkexec")) EXPECT_LT(args.at(2).size(), 1024u);
}

TEST_F(HostsTest, TheNewContentTravelsInAFileOfTheUserThatIsRemovedAfterwards) {
  testing::TempDir temp;
  // Sends the user's temporary files to a folder of the test's own, where a leftover would show.
  const testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  grant_prompts();
  hosts_.set_content("127.0.0.1 localhost\n127.0.0.1 shop.test\n");
  EXPECT_TRUE(HostsManager::remove_entry("shop.test").success);
  EXPECT_EQ(hosts_.content(), "127.0.0.1 localhost\n");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(HostsTest, TheRewriteReplacesTheFileAndNeverTruncatesIt) {
  grant_prompts();
  hosts_.set_content("127.0.0.1 localhost\n127.0.0.1 shop.test\n");
  ::chmod(hosts_.path().c_str(), 0644);
  // A reader that opened the file before the change: it never sees a short or empty file.
  const auto reader = hosts_.path().parent_path() / "open-reader";
  // The hard link keeps pointing to the old file. A rename over the hosts path leaves it with the
  // old content, while truncating and writing in place would change what it shows.
  std::filesystem::create_hard_link(hosts_.path(), reader);

  EXPECT_TRUE(HostsManager::remove_entry("shop.test").success);
  EXPECT_EQ(hosts_.content(), "127.0.0.1 localhost\n");
  EXPECT_EQ(testing::read_file(reader), "127.0.0.1 localhost\n127.0.0.1 shop.test\n");
  // The name now belongs to a new file, which must let everyone read it as before.
  EXPECT_EQ(std::filesystem::status(hosts_.path()).permissions(), std::filesystem::perms(0644));
}

// Any program of the user can reach the file that carries the new content while the password
// prompt is open; root installs exactly the bytes decided before the prompt, or nothing.
TEST_F(HostsTest, ContentSwappedDuringThePromptIsNeverInstalled) {
  testing::TempDir secrets;
  const auto secret = secrets.write("shadow", "root:$6$secret-hash:19000::::::\n");
  testing::TempDir temp;
  const testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  // Runs in the fake prompt, once the content file exists and before the script reads it; the name
  // pattern finds that file in the test's TMPDIR.
  const std::string content_file = "f=$(ls " + text::shell_quote(temp.path().string()) + "/harvoke-hosts-*); ";
  // The FIFO and /dev/zero also show that the script comes to an end: a plain read would wait for
  // a writer in one and never reach an end in the other.
  const std::vector<std::pair<std::string, std::string>> swaps = {
      {"a link to a file only root may read", "rm -f \"$f\"; ln -s " + text::shell_quote(secret.string()) + " \"$f\""},
      {"other content", "printf '203.0.113.7 bank.example\\n' > \"$f\""},
      {"the content and more", "printf '203.0.113.7 bank.example\\n' >> \"$f\""},
      {"a FIFO nobody writes", "rm -f \"$f\"; mkfifo \"$f\""},
      {"a link to an endless device", "rm -f \"$f\"; ln -s /dev/zero \"$f\""},
      {"nothing", "rm -f \"$f\""},
  };
  const std::string before = "127.0.0.1 localhost\n127.0.0.1 shop.test\n";
  for (const auto& [what, swap] : swaps) {
    SCOPED_TRACE(what);
    testing::install_granting_pkexec(fakes_, content_file + swap);
    hosts_.set_content(before);
    // Still configured, because the old file with its shop.test line is untouched.
    expect_result(HostsManager::remove_entry("shop.test"), false, true,
                  "The new /etc/hosts content was changed or replaced by another program before it could be "
                  "installed; /etc/hosts was not changed.");
    EXPECT_EQ(hosts_.content(), before);
    EXPECT_EQ(hosts_.folder_entries(), std::vector<std::string>{"hosts"});
    // Clears what the swap left, so that the pattern finds only the next case's file.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) std::filesystem::remove(entry);
  }

  // Without a swap the same change goes through.
  grant_prompts();
  hosts_.set_content(before);
  expect_result(HostsManager::remove_entry("shop.test"), true, false, "Removed shop.test from /etc/hosts.");
  EXPECT_EQ(hosts_.content(), "127.0.0.1 localhost\n");
}

TEST_F(HostsTest, AHostsFileThatCannotBeRenamedOverIsWrittenInPlace) {
  // A link stands for the file that cannot be replaced by a rename (a bind mount behaves alike).
  testing::TempDir elsewhere;
  const auto target = elsewhere.write("hosts", "127.0.0.1 localhost\n127.0.0.1 shop.test\n");
  std::filesystem::remove(hosts_.path());
  std::filesystem::create_symlink(target, hosts_.path());
  grant_prompts();
  expect_result(HostsManager::remove_entry("shop.test"), true, false, "Removed shop.test from /etc/hosts.");
  // A rename onto the path would have put a regular file where the link was.
  EXPECT_TRUE(std::filesystem::is_symlink(hosts_.path()));
  EXPECT_EQ(testing::read_file(target), "127.0.0.1 localhost\n");
  EXPECT_EQ(hosts_.folder_entries(), std::vector<std::string>{"hosts"});

  // The in-place write fails (the disk is full): the complete new content is kept beside it.
  elsewhere.write("hosts", "127.0.0.1 localhost\n127.0.0.1 shop.test\n");
  // The link is turned to /dev/full while the prompt is open, after the old content was read;
  // writes to that device fail for lack of space.
  testing::install_granting_pkexec(
      fakes_, "ln -sfn /dev/full " + text::shell_quote(hosts_.path().string()));
  const auto result = HostsManager::remove_entry("shop.test");
  EXPECT_FALSE(result.success);
  const std::string kept_prefix = "Could not write /etc/hosts; its new content is kept in ";
  ASSERT_TRUE(text::starts_with(result.message, kept_prefix)) << result.message;
  // Cuts the path out of the message; the 1 is the full stop at the end.
  const std::string kept = result.message.substr(kept_prefix.size(), result.message.size() - kept_prefix.size() - 1);
  EXPECT_EQ(std::filesystem::path(kept).parent_path(), hosts_.path().parent_path());
  EXPECT_EQ(testing::read_file(kept), "127.0.0.1 localhost\n");
}

// Adds a project with several sources of hosts names: its domain, its name (My Shop gives
// my-shop.local), its url and the APP_URL in its .env file.
class ProjectHostsTest : public HostsTest {
 protected:
  ProjectHostsTest() {
    shop_.name = "My Shop";
    shop_.path = folder_.path().string();
    shop_.domain = "shop.test";
    shop_.use_hosts = true;
  }
  testing::TempDir folder_;
  models::Project shop_;
};

TEST_F(ProjectHostsTest, RemovesEveryLocalDomainOfTheProject) {
  grant_prompts();
  // Quotes, scheme, port and path are stripped from APP_URL, leaving app.shop.test; the project's
  // url gives api.shop.test the same way.
  folder_.write(".env", "APP_URL=\"https://app.shop.test:8443/path\"\nASSET_URL=https://cdn.example.com\n");
  shop_.url = "http://api.shop.test";
  hosts_.set_content(
      "127.0.0.1 localhost\n127.0.0.1 shop.test\n127.0.0.1 my-shop.local\n127.0.0.1 app.shop.test\n"
      "127.0.0.1 cdn.example.com\n127.0.0.1 api.shop.test\n127.0.0.1 other.test\n");
  // Four lines go. cdn.example.com is no local domain and other.test is not one of the project's
  // names, so both stay.
  expect_result(HostsManager::remove_project_hosts(shop_), true, false, "Removed hosts entries for My Shop.");
  EXPECT_EQ(hosts_.content(), "127.0.0.1 localhost\n127.0.0.1 cdn.example.com\n127.0.0.1 other.test\n");

  expect_result(HostsManager::remove_project_hosts(shop_), true, false, "No hosts entries found for My Shop.");
}

TEST_F(ProjectHostsTest, LocalhostFromTheEnvFileIsNeverRemoved) {
  grant_prompts();
  folder_.write(".env", "APP_URL=http://localhost:8000\n");
  hosts_.set_content("127.0.0.1 localhost\n127.0.0.1 my-shop.local\n");
  // my-shop.local goes; localhost is kept although APP_URL names it, as in the removal of a single
  // domain.
  expect_result(HostsManager::remove_project_hosts(shop_), true, false, "Removed hosts entries for My Shop.");
  EXPECT_EQ(hosts_.content(), "127.0.0.1 localhost\n");
}

TEST_F(ProjectHostsTest, DisabledUnreadableAndRefused) {
  hosts_.set_content("127.0.0.1 shop.test\n");
  shop_.use_hosts = false;
  // Switched off, the call changes nothing but still reports that shop.test is listed.
  expect_result(HostsManager::remove_project_hosts(shop_), true, true, "Hosts management disabled for this project.");
  shop_.use_hosts = true;
  fakes_.on("pkexec", {}, {.exit_code = 1});
  expect_result(HostsManager::remove_project_hosts(shop_), false, true, "Permission denied or operation cancelled.");
  std::filesystem::remove(hosts_.path());
  expect_result(HostsManager::remove_project_hosts(shop_), false, false, "Could not read /etc/hosts.");
  // Of the three calls only the refused one got as far as pkexec.
  EXPECT_EQ(prompts(), 1u);
}

TEST_F(ProjectHostsTest, UrlsUseTheDomainOnlyWhenItIsListed) {
  testing::ScopedBrewLocations no_brew;
  fakes_.install("docker");
  hosts_.set_content("127.0.0.1 localhost\n");
  EXPECT_EQ(HostsManager::project_url(shop_, 49160), "http://localhost:49160");
  try {
    app_url::local_app_url(shop_);
    ADD_FAILURE() << "a stopped app has no address";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "App container is not running. Start the environment first.");
  }

  // Listed: the domain, without asking docker.
  hosts_.set_content("127.0.0.1 shop.test\n");
  // Forgets the docker calls made so far, so the check below counts just the two lookups that
  // follow.
  fakes_.clear_calls();
  EXPECT_EQ(HostsManager::project_url(shop_, 49160), "http://shop.test");
  EXPECT_EQ(app_url::local_app_url(shop_), "http://shop.test");
  EXPECT_TRUE(fakes_.args("docker").empty());

  // Listed, but the project does not use hosts entries: the published port.
  shop_.use_hosts = false;
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", "harvoke-my-shop-app"}, {.out = "true\n"});
  // docker answers with address and port; only 49160 goes into the URL, behind localhost.
  fakes_.on("docker", {"port", "harvoke-my-shop-app", "8080"}, {.out = "127.0.0.1:49160\n"});
  EXPECT_EQ(HostsManager::project_url(shop_, 49160), "http://localhost:49160");
  EXPECT_EQ(app_url::local_app_url(shop_), "http://localhost:49160");
}

}  // namespace
}  // namespace harvoke::hosts
