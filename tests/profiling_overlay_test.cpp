/*
 * Checks how profiling is turned on and off for a project through a rewritten copy of
 * bootstrap/app.php under .harvoke and a marker file beside it. activate reads the project's file,
 * writes the copy and the marker, and leaves the original as it was; deactivate removes both. A
 * separate pair of functions reports and undoes an older hook written straight into the project's
 * file. The tests run on real temporary folders, and the last one plants symbolic links to prove
 * that nothing outside the project is touched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "error.h"
#include "profiling_overlay.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke {
namespace {

namespace fs = std::filesystem;
namespace overlay = profiling_overlay;

// A file of the supported shape: a returned Application::configure chain closed by "->create();".
// It ends with a line end, which the tail checks on the generated overlay count on.
constexpr const char* kBootstrap = R"(<?php

use Illuminate\Foundation\Application;

return Application::configure(basePath: dirname(__DIR__))
    ->withRouting(web: __DIR__.'/../routes/web.php')
    ->create();
)";

// The short marker is followed by a line end here and by ":overlay:v5" in the next text. activate
// refuses both, but only this one is reported and restored as a legacy hook, so a plain search for
// "harvoke:profiling" would confuse them.
constexpr const char* kLegacyHooked = "<?php\n// harvoke:profiling\nreturn require 'x';\n";
constexpr const char* kOverlayCopied = "<?php\n// harvoke:profiling:overlay:v5\nreturn Application::configure()->create();\n";
constexpr const char* kLegacyWarning =
    "bootstrap/app.php still contains a Harvoke profiling hook from an older version. Restore that file "
    "from git, then disable and re-enable profiling.";

class ProfilingOverlayTest : public ::testing::Test {
 protected:
  ProfilingOverlayTest() { project.path = dir.path().string(); }

  void write_bootstrap(const std::string& content) const { dir.write("bootstrap/app.php", content); }
  std::string bootstrap() const { return testing::read_file(dir.path() / "bootstrap/app.php"); }
  std::string overlay_text() const { return testing::read_file(overlay::overlay_file_path(project)); }
  bool exists(const char* relative) const { return std::filesystem::exists(dir.path() / relative); }

  // Returns the message of the Error that activate threw, or "" when it succeeded. An exception of
  // another type passes through and fails the test.
  std::string activate_error() const {
    try {
      overlay::activate(project);
    } catch (const Error& error) {
      return error.message();
    }
    return "";
  }

  testing::TempDir dir;
  models::Project project;
};

TEST_F(ProfilingOverlayTest, ActivationHoldsTheAppAndAppendsTheBlockAfterTheLastCreate) {
  write_bootstrap(kBootstrap);
  overlay::activate(project);

  EXPECT_EQ(overlay::overlay_file_path(project), dir.path() / ".harvoke/profiling-overlay/bootstrap/app.php");
  EXPECT_EQ(overlay::host_marker_path(project), dir.path() / ".harvoke/profiling-enabled");
  EXPECT_EQ(testing::read_file(overlay::host_marker_path(project)), "1");
  EXPECT_EQ(bootstrap(), kBootstrap);

  const std::string text = overlay_text();
  // The start of the expected overlay: "return " before Application::configure has become
  // "$harvokeApp = ", which keeps the app in a variable so that the block can work on it before
  // returning it. The rest of the chain is unchanged up to "->create();", where the block begins.
  const std::string head =
      "<?php\n\nuse Illuminate\\Foundation\\Application;\n\n"
      "$harvokeApp = Application::configure(basePath: dirname(__DIR__))\n"
      "    ->withRouting(web: __DIR__.'/../routes/web.php')\n"
      "    ->create();"
      "\n\n// harvoke:profiling:overlay:v5 \u2014 container-only overlay, not in your repo\n"
      "if (is_file('/usr/local/share/harvoke/enabled')) {\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The block's own return, then the line end that followed "->create();" in the project file.
  EXPECT_TRUE(text.ends_with("}\n\nreturn $harvokeApp;\n\n"));
  // The doubled escape leaves a backslash and an n in the PHP text, so PHP itself writes the line
  // end after each record. LOCK_EX keeps requests that log at the same time from mixing their
  // lines.
  EXPECT_NE(text.find("file_put_contents('/tmp/spx/queries.jsonl', $line . \"\\n\", FILE_APPEND | LOCK_EX);"),
            std::string::npos);
}

TEST_F(ProfilingOverlayTest, EveryConfigureIsHeldAndOnlyTheLastCreateGetsTheBlock) {
  // There is no line end after the last "->create();", so the overlay stops at the block's own
  // "return $harvokeApp;" line, one line end shorter than in the previous test.
  write_bootstrap(
      "return Application::configure()->create();\n"
      "return Application::configure()->create();");
  overlay::activate(project);

  const std::string text = overlay_text();
  EXPECT_EQ(text.find("return Application::configure"), std::string::npos);
  EXPECT_TRUE(text.starts_with(
      "$harvokeApp = Application::configure()->create();\n"
      "$harvokeApp = Application::configure()->create();\n\n// harvoke:profiling:overlay:v5"));
  EXPECT_TRUE(text.ends_with("return $harvokeApp;\n"));
}

TEST_F(ProfilingOverlayTest, ReactivationRewritesTheMountedFileInPlace) {
  write_bootstrap(kBootstrap);
  overlay::activate(project);
  struct stat before {};
  ASSERT_EQ(stat(overlay::overlay_file_path(project).c_str(), &before), 0);

  write_bootstrap(std::string(kBootstrap) + "// edited\n");
  overlay::activate(project);
  struct stat after {};
  ASSERT_EQ(stat(overlay::overlay_file_path(project).c_str(), &after), 0);
  // A bind mount of a single file stays tied to its inode. Writing a new file and renaming it over
  // the old one would leave a running container with the old text, so the inode number must
  // survive the second activation.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Whatever follows the last "->create();" is kept after the block: here the line end of that
  // line and then the added comment.
  EXPECT_TRUE(overlay_text().ends_with("return $harvokeApp;\n\n// edited\n"));
}

TEST_F(ProfilingOverlayTest, RefusedBootstrapFilesLeaveNoMarker) {
  const struct {
    const char* name;
    std::optional<std::string> bootstrap;
    const char* message;
    // True for the files refused only once their text is being rewritten, when the overlay's
    // folder has already been made. The unreadable and hooked ones are refused before anything is
    // created.
    bool leaves_empty_overlay_folder;
  } cases[] = {
      {"missing file", std::nullopt, "Failed to read bootstrap/app.php", false},
      {"legacy hook", kLegacyHooked, "bootstrap/app.php still contains a Harvoke hook. Restore it from git first.",
       false},
      {"overlay copied into the project", kOverlayCopied,
       "bootstrap/app.php still contains a Harvoke hook. Restore it from git first.", false},
      {"no configure call", "<?php\n$app = new Application();\n$app->create();\n",
       "Could not enable SQL query logging: unsupported bootstrap/app.php format.", true},
      {"space before the semicolon", "<?php\nreturn Application::configure()\n    ->create() ;\n",
       "Could not enable SQL query logging: bootstrap/app.php has no ->create();", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders go before each row, so that files left by one row can neither hide nor cause a
    // failure in the next.
    std::filesystem::remove_all(dir.path() / "bootstrap");
    std::filesystem::remove_all(dir.path() / ".harvoke");
    if (c.bootstrap) write_bootstrap(*c.bootstrap);

    EXPECT_EQ(activate_error(), c.message);
    EXPECT_FALSE(exists(".harvoke/profiling-enabled"));
    EXPECT_FALSE(exists(".harvoke/profiling-overlay/bootstrap/app.php"));
    EXPECT_EQ(exists(".harvoke/profiling-overlay/bootstrap"), c.leaves_empty_overlay_folder);
  }
}

TEST_F(ProfilingOverlayTest, DeactivationRemovesMarkerAndOverlayAndIgnoresAbsence) {
  EXPECT_NO_THROW(overlay::deactivate(project));

  write_bootstrap(kBootstrap);
  // An unrelated file in .harvoke shows that deactivation removes its own marker and overlay
  // folder, not the whole of .harvoke.
  dir.write(".harvoke/other", "kept");
  overlay::activate(project);
  overlay::deactivate(project);
  EXPECT_FALSE(exists(".harvoke/profiling-enabled"));
  EXPECT_FALSE(exists(".harvoke/profiling-overlay"));
  EXPECT_TRUE(exists(".harvoke/other"));
  EXPECT_EQ(bootstrap(), kBootstrap);
}

TEST_F(ProfilingOverlayTest, LegacyHookIsRestoredFromItsBackupOrReported) {
  // A restore needs both the legacy hook and a backup. With one of them lacking, the bootstrap
  // file, the backup and the warning all stay as they were, and cleanup still does not throw.
  const struct {
    const char* name;
    std::optional<std::string> bootstrap;
    bool has_backup;
    std::optional<std::string> warning_before;
    bool restored;
  } cases[] = {
      {"hooked with backup", kLegacyHooked, true, kLegacyWarning, true},
      {"hooked without backup", kLegacyHooked, false, kLegacyWarning, false},
      {"overlay marker", kOverlayCopied, true, std::nullopt, false},
      {"clean file", kBootstrap, true, std::nullopt, false},
      {"no bootstrap file", std::nullopt, true, std::nullopt, false},
  };
  // Carriage returns, a non-ASCII letter and no final line end: the comparison after the restore
  // holds only if the bytes are copied unchanged.
  const std::string backup = "<?php\r\nreturn 'original \u00e9';";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() / "bootstrap");
    std::filesystem::remove_all(dir.path() / ".harvoke");
    if (c.bootstrap) write_bootstrap(*c.bootstrap);
    if (c.has_backup) dir.write(".harvoke/bootstrap-app.php.bak", backup);

    EXPECT_EQ(overlay::legacy_hook_warning(project), c.warning_before);
    EXPECT_NO_THROW(overlay::cleanup_legacy_host_hook(project));
    if (c.restored) {
      EXPECT_EQ(bootstrap(), backup);
      // The backup is used up by the restore, and with the hook gone the warning ends too.
      EXPECT_FALSE(exists(".harvoke/bootstrap-app.php.bak"));
      EXPECT_EQ(overlay::legacy_hook_warning(project), std::nullopt);
    } else {
      if (c.bootstrap) {
        EXPECT_EQ(bootstrap(), *c.bootstrap);
      }
      EXPECT_EQ(exists(".harvoke/bootstrap-app.php.bak"), c.has_backup);
      EXPECT_EQ(overlay::legacy_hook_warning(project), c.warning_before);
    }
  }
}

// Code run in the app container may make .harvoke, or a folder in it, a link to any folder of
// the user. Then turning profiling on is refused naming the link, the marker and overlay found
// there do not count, and neither turning it off nor the legacy restore reads, writes or removes
// anything there. A link that stays in the project is followed.
TEST_F(ProfilingOverlayTest, LinksAreFollowedOnlyInsideTheProject) {
  const testing::TempDir root;
  const fs::path home = root.path() / "home";
  // Laid out like the inside of a .harvoke folder, with marker, overlay and backup in place, so
  // code that followed a link here would find everything it looks for.
  const std::map<std::string, std::string> home_files{
      {"profiling-enabled", "1"},
      {"profiling-overlay/bootstrap/app.php", "<?php // the user's\n"},
      {"bootstrap-app.php.bak", "<?php // the user's backup\n"},
  };
  for (const auto& [name, content] : home_files) root.write(fs::path("home") / name, content);
  struct Case {
    std::string link;    // in the project
    std::string target;  // what it leads to, "{home}" standing for the user's folder
    std::string inside;  // where the files land when the link is followed, "" when it is refused
  };
  // Relative targets resolve from the folder that holds the link: "../home" leads from shop-2 to
  // the user's folder beside it, while "storage/harvoke" stays inside the project.
  const Case cases[] = {
      {".harvoke", "{home}", ""},
      {".harvoke", "../home", ""},
      {".harvoke/profiling-overlay", "{home}/profiling-overlay", ""},
      {".harvoke", "storage/harvoke", "storage/harvoke"},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string label = c.link + " -> " + c.target;
    models::Project shop;
    // Each case gets a project of its own, but all share one home folder, which has to come
    // through every case unchanged.
    shop.path = (root.path() / ("shop-" + std::to_string(++number))).string();
    const fs::path project(shop.path);
    root.write(project / "bootstrap/app.php", kLegacyHooked);
    fs::create_directories(project / "storage/harvoke");
    fs::create_directories((project / c.link).parent_path());
    fs::create_symlink(text::replace_all(c.target, "{home}", home.string()), project / c.link);
    testing::give_to_ordinary_user(root.path());

    // The legacy restore reads no backup through the link: the hooked file stays.
    EXPECT_EQ(testing::as_ordinary_user([&] { overlay::cleanup_legacy_host_hook(shop); }), std::nullopt) << label;
    EXPECT_EQ(testing::read_file(project / "bootstrap/app.php"), kLegacyHooked) << label;

    // activate refuses a hooked file whatever the links are, so a clean one takes its place and
    // the link is the only reason left to refuse.
    root.write(project / "bootstrap/app.php", kBootstrap);
    const auto error = testing::as_ordinary_user([&] { overlay::activate(shop); });
    if (c.inside.empty()) {
      const fs::path target =
          c.target == "../home" ? home : fs::path(text::replace_all(c.target, "{home}", home.string()));
      // The message gives the link's resolved target, so "../home" is reported as the full path of
      // the home folder.
      EXPECT_EQ(error, (project / c.link).string() + " links to " + target.string() + ", outside " + shop.path)
          << label;
      // In the first two cases a plain file check would say yes, since the user's own
      // profiling-enabled is reachable through the link.
      EXPECT_FALSE(overlay::host_marker_is_file(shop)) << label;
      EXPECT_FALSE(overlay::overlay_is_ready(shop)) << label;
    } else {
      EXPECT_EQ(error, std::nullopt) << label;
      EXPECT_TRUE(overlay::overlay_is_ready(shop)) << label;
      EXPECT_EQ(testing::read_file(project / c.inside / "profiling-enabled"), "1") << label;
    }

    EXPECT_EQ(testing::as_ordinary_user([&] { overlay::deactivate(shop); }), std::nullopt) << label;
    EXPECT_FALSE(overlay::host_marker_is_file(shop)) << label;
    // Holds in every case: the refused ones never wrote here, and in the last one deactivate
    // followed the link and removed both the marker and the overlay.
    EXPECT_TRUE(fs::is_empty(project / "storage/harvoke")) << label;
    for (const auto& [name, content] : home_files) {
      EXPECT_EQ(testing::read_file(home / name), content) << label << ": " << name;
    }
    // The three files plus the folders profiling-overlay and profiling-overlay/bootstrap make five
    // entries, so a stray file or folder added to the home would show here.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home), fs::recursive_directory_iterator()), 5) << label;
  }

  // Nor is the project's own bootstrap file read through a link out.
  models::Project linked;
  linked.path = (root.path() / "shop-linked").string();
  // The linked file has supported content, so activate could have used it: the refusal can come
  // only from where the link leads.
  const fs::path theirs = root.write("home/app.php", kBootstrap);
  fs::create_directories(fs::path(linked.path) / "bootstrap");
  fs::create_symlink(theirs, fs::path(linked.path) / "bootstrap/app.php");
  testing::give_to_ordinary_user(root.path());
  EXPECT_EQ(testing::as_ordinary_user([&] { overlay::activate(linked); }),
            linked.path + "/bootstrap/app.php links to " + theirs.string() + ", outside " + linked.path);
  // The refusal comes before activate creates anything in the project.
  EXPECT_FALSE(fs::exists(fs::path(linked.path) / ".harvoke"));
}

}  // namespace
}  // namespace harvoke
