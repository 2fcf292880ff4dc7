// JSON forms of records: ordered keys, optional fields as null, enumerations as their text.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace harvoke {

// Keys keep the order in which they are written, which is declaration order.
using Json = nlohmann::ordered_json;

namespace json_form {

// Compact (indent < 0) or pretty text; invalid UTF-8 is replaced, never thrown.
std::string dump(const Json& value, int indent = -1);

// How deep `parse` lets arrays and objects nest. Copying or printing a document recurses once
// per level, so a deeper one from outside could exhaust the stack; no record comes close.
inline constexpr std::size_t kMaxDepth = 256;

// "nested deeper than 256 levels"
std::string too_deep_text();

// A parsed document whose deepest values may have been cut off.
struct BoundedParse {
  // Every array or object that opens deeper than kMaxDepth stands here as null.
  Json value;
  bool too_deep = false;
};

// Parses JSON text; a key repeated within one object is kept as a marker entry
// (see duplicate_key_marker) so strict readers can refuse it. Throws Error when the text is
// not JSON, but keeps what it read of a document that nests too deep.
BoundedParse parse_bounded(std::string_view text);

// As parse_bounded, but a document nested deeper than kMaxDepth is refused too. Throws Error.
Json parse(std::string_view text);

// Parses a document written by another tool (package.json, composer.json) the way common
// readers do: a repeated key keeps its last value, and object members are visited in byte
// order of their keys. Throws Error with the parser's message, which gives the position.
nlohmann::json parse_document(std::string_view text);

// parse_document over a whole file, which must be UTF-8. Throws Error "Could not read {path}:
// {reason}" or "Could not parse {path}: {parser's message}".
nlohmann::json parse_document_file(const std::filesystem::path& path);

// The key under which a repeated `key` is recorded by `parse`. It starts with a byte that
// never occurs in UTF-8, and the parser takes only valid UTF-8, so no key a document holds
// can pass for a marker.
std::string duplicate_key_marker(std::string_view key);

// Describes a value the way type errors name it: "integer `5`", "string \"x\"", "null", ...
std::string describe(const Json& value);

}  // namespace json_form

// Enumerations carry one fixed text per value, in discriminant order. Each enumeration
// declares its texts by specialising `enum_texts`.
template <class E>
inline constexpr std::array<std::string_view, 0> enum_texts{};

template <class E>
concept TextEnum = std::is_enum_v<E> && (enum_texts<E>.size() > 0);

template <TextEnum E>
std::string_view enum_text(E value) {
  return enum_texts<E>[static_cast<std::size_t>(value)];
}

template <TextEnum E>
std::optional<E> enum_from_text(std::string_view text) {
  for (std::size_t i = 0; i < enum_texts<E>.size(); ++i) {
    if (enum_texts<E>[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// "`a` or `b`" for two texts, "one of `a`, `b`, `c`" for more.
template <TextEnum E>
std::string enum_expected_list() {
  const auto& texts = enum_texts<E>;
  auto quoted = [](std::string_view t) { return "`" + std::string(t) + "`"; };
  if (texts.size() == 1) return quoted(texts[0]);
  if (texts.size() == 2) return quoted(texts[0]) + " or " + quoted(texts[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(texts[i]);
  }
  return out;
}

// Reads an enumeration from JSON input: only a string equal to one of its texts.
template <TextEnum E>
E enum_from_json(const Json& value) {
  if (!value.is_string()) {
    throw Error("invalid type: " + json_form::describe(value) + ", expected " + enum_expected_list<E>());
  }
  const auto& text = value.get_ref<const std::string&>();
  if (auto parsed = enum_from_text<E>(text)) return *parsed;
  throw Error("unknown variant `" + text + "`, expected " + enum_expected_list<E>());
}

}  // namespace harvoke

// nlohmann hooks: optional values as null, enumerations as their text.
namespace nlohmann {

template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& value) {
    if (value) {
      j = *value;
    } else {
      j = nullptr;
    }
  }
};

template <harvoke::TextEnum E>
struct adl_serializer<E> {
  template <class BasicJson>
  static void to_json(BasicJson& j, E value) {
    j = std::string(harvoke::enum_text(value));
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, E& value) {
    value = harvoke::enum_from_json<E>(j);
  }
};

}  // namespace nlohmann

// Defines the JSON writer of a record: one key per listed field, in the order given.
#define HARVOKE_JSON_FIELD(field) json[#field] = record.field;
#define HARVOKE_JSON_WRITER(Type, ...)                              \
  inline void to_json(::harvoke::Json& json, const Type& record) { \
    json = ::harvoke::Json::object();                               \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(HARVOKE_JSON_FIELD, __VA_ARGS__)) \
  }
