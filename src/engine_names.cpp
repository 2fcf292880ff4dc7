#include "engine_names.h"

#include <algorithm>
#include <cstdint>

#include "error.h"
#include "scanner.h"
#include "text.h"

namespace harvoke::engine_names {

namespace {

// `name` cut to `max_bytes` with `separator` and the hash of `seed` at its end; the cut never
// splits a UTF-8 character and drops the separators it leaves at the end.
std::string with_hash(std::string_view name, std::size_t max_bytes, char separator, std::string_view seed) {
  const std::string hash = short_hash(seed);
  std::size_t keep = std::min(name.size(), max_bytes - 1 - hash.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string_view head = name.substr(0, keep);
  while (!head.empty() && (head.back() == '-' || head.back() == '_')) head.remove_suffix(1);
  return std::string(head) + separator + hash;
}

std::string fitted(std::string name, std::size_t max_bytes, char separator, std::string_view slug) {
  return name.size() <= max_bytes ? name : with_hash(name, max_bytes, separator, slug);
}

std::string database_of_prefix(std::string_view prefix) {
  return text::replace_all(std::string(prefix.substr(kPrefixStart.size())), "-", "_");
}

}  // namespace

std::string ascii_slug(std::string_view project_name) {
  const std::string slug = scanner::slugify(project_name);
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (std::all_of(slug.begin(), slug.end(), plain)) return slug;
  // Every character left that Docker refuses takes the place of one '-', as in the slug.
  std::string name = text::to_ascii_lower(text::fold_to_ascii(slug));
  for (char& c : name) {
    if (!plain(c)) c = '-';
  }
  return std::string(text::trim_matches(name, '-'));
}

models::EngineNames for_new_project(std::string_view project_name) {
  const std::string ascii = ascii_slug(project_name);
  if (ascii.empty()) {
    throw Error(text::format("The project name \"{}\" has no letters or digits that Docker accepts in container names.",
                             {std::string(project_name)}));
  }
  const std::string prefix =
      fitted(std::string(kPrefixStart) + ascii, kMaxPrefixBytes, '-', scanner::slugify(project_name));
  return {prefix, database_of_prefix(prefix)};
}

models::EngineNames used_so_far(std::string_view project_name) {
  const std::string slug = scanner::slugify(project_name);
  const std::string ascii = ascii_slug(project_name);
  const std::string prefix = ascii.empty() ? std::string(kPrefixStart) + short_hash(project_name)
                                           : fitted(std::string(kPrefixStart) + ascii, kMaxPrefixBytes, '-', slug);
  const std::string database = text::replace_all(slug, "-", "_");
  if (database.empty()) return {prefix, database_of_prefix(prefix)};
  return {prefix, fitted(database, kMaxDatabaseBytes, '_', slug)};
}

std::string unused_name(const std::string& name, std::size_t max_bytes, char separator, std::string_view seed,
                        const std::set<std::string>& taken) {
  if (!taken.contains(name)) return name;
  for (std::size_t count = 0;; ++count) {
    const std::string numbered = count == 0 ? std::string(seed) : std::string(seed) + "#" + std::to_string(count);
    std::string candidate = with_hash(name, max_bytes, separator, numbered);
    if (!taken.contains(candidate)) return candidate;
  }
}

std::string short_hash(std::string_view text) {
  // 64-bit FNV-1a, folded to 32 bits.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  const auto folded = static_cast<uint32_t>(hash ^ (hash >> 32));
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[(folded >> (4 * (7 - i))) & 0xF];
  }
  return out;
}

}  // namespace harvoke::engine_names
