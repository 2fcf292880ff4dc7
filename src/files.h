// Whole-file reads and writes with the operating system's own error texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace harvoke::files {

// Creates the folder and every missing parent (mode 0777 before the umask). Throws Error.
void create_folders(const std::filesystem::path& folder);

// The whole regular file as it is. Throws Error with the system's reason ("No such file or
// directory", "Is a directory", ...) or "not a regular file".
std::string read_bytes(const std::filesystem::path& path);

// The whole regular file as UTF-8 text. Throws Error with the system's reason ("No such file or
// directory", "Is a directory", ...), "not a regular file" or "stream did not contain valid UTF-8".
std::string read_text(const std::filesystem::path& path);

// The whole regular file, every invalid UTF-8 sequence replaced by U+FFFD: for text files people
// edit, where one stray byte must not hide the rest. Throws Error as read_text does otherwise.
std::string read_lossy_text(const std::filesystem::path& path);

// Whether the file system has an entry of any kind there (links followed); false when it
// cannot be checked.
bool exists(const std::filesystem::path& path);

// Writes `content` over the file in place (created 0666 before the umask, else truncated),
// so a bind mount of the file keeps seeing it. Throws Error.
void write(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a new file beside the file `path` names and renames it over that file,
// so neither a reader nor a failed write ever sees a half-written file; the folder is synced
// after the rename. A symbolic link stays in place and its target is replaced. An existing
// file this process may not write is refused ("Permission denied"); otherwise it keeps its
// permission bits and its ACL (whose mask the group bits then show), and its owner and group
// where this process may set them. A new file is
// created 0666 before the umask. Throws Error.
void replace(const std::filesystem::path& path, std::string_view content);

// Files of a folder that others may change (a project folder a container writes), reached
// without ever leaving it: each level is opened without following a link, and a link met on the
// way is followed only while it leads to an entry inside the folder (absolute links naming the
// folder included). One that leads outside is an Error "{link} links to {target}, outside
// {folder}", one that leaves and comes back in by the folder's name "{link} links to {its
// target}, which leads out of {folder} through .."; nothing is read, written or made then.

// The Error for a path of such a folder that leads out of it.
class OutsideFolder : public Error {
 public:
  using Error::Error;
};

// The whole regular file `relative` of `folder`, as read_bytes reads it; none when it is missing.
std::optional<std::string> read_bytes_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

// The same, as read_lossy_text reads it.
std::optional<std::string> read_lossy_text_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

// The same, as read_text reads it.
std::optional<std::string> read_text_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

// Whether the entry `relative` of `folder` is a regular file; false when it cannot be told,
// also when a link on its way leads out of the folder.
bool is_regular_file_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

// replace for the file `relative` of `folder`: a link inside the folder stays and its target is
// replaced; the file keeps its ACL as well as its mode.
void replace_in(const std::filesystem::path& folder, const std::filesystem::path& relative, std::string_view content);

// write for the file `relative` of `folder`, its missing folders made: in place, so a bind mount
// of it keeps seeing it. Only a regular file is written.
void write_in(const std::filesystem::path& folder, const std::filesystem::path& relative, std::string_view content);

// Makes the folder `relative` of `folder` with its missing parents (0777 before the umask).
void create_folders_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

// Copies the file `from` of `folder` to the new file `to` of `folder`, which takes the
// original's ACL (on a file system without ACLs, its permission bits less the umask). An entry
// already at `to` is an Error.
void copy_in(const std::filesystem::path& folder, const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the entry `relative` of `folder` (which ends in a name) and, for a folder, everything
// in it; links in it, and the entry itself when it is one, are removed, never followed. Nothing
// when it is missing.
void remove_all_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

// Makes the file `relative` of `folder` empty (0666 before the umask), with its missing folders,
// unless it is there. Answers where it lies below `folder` once links are followed.
std::filesystem::path create_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

}  // namespace harvoke::files
