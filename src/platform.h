// Services that differ between macOS and Linux, chosen at compile time. Outside programs are
// started by name, so a test puts fakes of them on PATH.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "process.h"

namespace harvoke::platform {

// Whether Harvoke sets up Homebrew here and installs tools through it (macOS). Elsewhere the
// user installs such tools and puts them on PATH.
#ifdef __APPLE__
inline constexpr bool kSetsUpHomebrew = true;
#else
inline constexpr bool kSetsUpHomebrew = false;
#endif

// The user's home folder: $HOME, else the password database entry.
std::optional<std::filesystem::path> home_dir();

// The user's application data folder: ~/Library/Application Support on macOS;
// $XDG_DATA_HOME (when absolute), else ~/.local/share on Linux.
std::optional<std::filesystem::path> data_dir();

// The user's application configuration folder: ~/Library/Application Support on macOS;
// $XDG_CONFIG_HOME (when absolute), else ~/.config on Linux.
std::optional<std::filesystem::path> config_dir();

// The file of the running program, links resolved.
std::optional<std::filesystem::path> running_program();

// Whether the process `pid` runs the program called `name` (the file name of the first word of
// its command line): /proc/PID/cmdline on Linux, `ps -p PID -o comm=` on macOS. False when there
// is no such process or it cannot be read.
bool process_runs_program(uint32_t pid, std::string_view name);

// Runs `script` with /bin/sh as the administrator behind the system's password prompt and
// waits for it: `pkexec /bin/sh -c SCRIPT` on Linux, osascript's "do shell script ... with
// administrator privileges" on macOS. Throws process::StartError when the prompt cannot start;
// a missing pkexec is named with the package that brings it.
process::Output run_as_admin(const std::string& script);

// Opens a terminal window running the executable file `script`: `x-terminal-emulator -e
// SCRIPT` on Linux, Terminal through osascript on macOS. Answers once the window is up (or the
// attempt failed); the window then lives on its own. Throws process::StartError.
process::Output open_terminal(const std::filesystem::path& script);

// Opens a URL or a file with the user's default application: `xdg-open` on Linux, `open` on
// macOS. Throws process::StartError.
process::Output open_with_system(const std::string& target);

// An editor as each system knows it: an application bundle on macOS, a command on Linux.
struct EditorApplication {
  std::string_view bundle;   // e.g. "/Applications/Visual Studio Code.app"
  std::string_view command;  // e.g. "code"
};

// Where the editor is installed: the bundle when it exists (macOS); the command's file found
// on PATH (Linux). None when it is not installed.
std::optional<std::string> find_editor(const EditorApplication& editor);

// Opens `folder` in the editor at `application` (as find_editor answered it): `open -a APP
// FOLDER` on macOS; the editor's command with FOLDER on Linux, counted as opened when it is
// still running after a short grace. Throws process::StartError.
process::Output open_in_editor(const std::string& application, const std::string& folder);

// Whether the program at `path` passes the code-signature check: `codesign --verify` on macOS;
// on Linux, which has no such check, any executable regular file passes.
bool signature_valid(const std::filesystem::path& path);

// The user and group that own a file.
struct FileOwner {
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// Whose files the containers' writes in the bind-mounted `folder` must stay. On Linux a
// container writes as its own user, so what it makes would belong to that user: answers the
// owner of `folder`. On macOS Docker's file sharing already writes as the user: none. None also
// when the folder cannot be read.
std::optional<FileOwner> owner_of_container_writes(const std::filesystem::path& folder);

// How far sharing reaches: the entry alone, or a folder with everything below it and default
// entries on every folder, so that whatever is created there later is shared the same way.
enum class ShareDepth { Entry, Tree };

// Lets the container user `uid` and `owner` both read and write `entry` of `folder` (a path
// relative to it; empty for the folder itself): POSIX ACL entries for both (execute on folders
// and on files already executable) on Linux; nothing on macOS. No symbolic link below `folder`
// is followed, neither on the way to `entry` nor in its tree: a link (which a container may put
// there) never leads outside, nor does a file with a second hard link, which may be a file
// elsewhere. Entries the program may not change (another user's files), links, such files,
// missing paths and file systems without ACLs are left as they are: the container then meets
// the file system's own refusal.
void share_for_writing(const std::filesystem::path& folder, const std::filesystem::path& entry, uint32_t uid,
                       const FileOwner& owner, ShareDepth depth);

// Gives the open file `to` the access ACL of the open file `from` (any descriptor, a path-only
// one too): a file written anew in place of another keeps who may use it, where the group bits
// of a mode would only show the ACL's mask. Nothing on macOS or on a file system without ACLs.
// Throws Error with the system's reason.
void copy_acl(int from, int to);

// How the system provides the container engine: Homebrew's Colima with the docker CLI on macOS;
// the machine's own engine (Debian's docker.io, run by the docker service) on Linux.
enum class ContainerRuntime { Colima, SystemEngine };
#ifdef __APPLE__
inline constexpr ContainerRuntime kContainerRuntime = ContainerRuntime::Colima;
#else
inline constexpr ContainerRuntime kContainerRuntime = ContainerRuntime::SystemEngine;
#endif

// Signs the program at `path` ad hoc (`codesign --force --sign -` on macOS; nothing on Linux).
// Throws Error "Failed to run codesign on {path}" or "codesign failed for {path}: {reason}".
void sign_ad_hoc(const std::filesystem::path& path);

}  // namespace harvoke::platform
