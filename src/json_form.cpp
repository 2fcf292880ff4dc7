#include "json_form.h"

#include <set>
#include <vector>

#include "files.h"

namespace harvoke::json_form {

namespace {

// Builds the document like nlohmann's own DOM parser, but renames a key that repeats
// within one object to its duplicate marker instead of silently overwriting it, and stands
// null for every array or object that opens deeper than kMaxDepth. The parser itself keeps
// its nesting in a list, not on the stack, so skipping a deep value costs no recursion.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(Json& result) : dom_(result, false) {}

  bool too_deep() const { return too_deep_; }

  bool null() { return skipping() || dom_.null(); }
  bool boolean(bool v) { return skipping() || dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return skipping() || dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return skipping() || dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return skipping() || dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return skipping() || dom_.string(v); }
  bool binary(Json::binary_t& v) { return skipping() || dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (open_deeper()) return true;
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) {
    if (skipping()) return true;
    if (!keys_.back().insert(k).second) {
      Json::string_t marker = duplicate_key_marker(k);
      return dom_.key(marker);
    }
    return dom_.key(k);
  }
  bool end_object() {
    if (close_deeper()) return true;
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open_deeper() || dom_.start_array(n); }
  bool end_array() { return close_deeper() || dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }

 private:
  bool skipping() const { return skipped_depth_ > 0; }

  // True when the array or object opening now is not built (it is too deep, or inside one).
  bool open_deeper() {
    if (skipping() || depth_ == kMaxDepth) {
      ++skipped_depth_;
      too_deep_ = true;
      return true;
    }
    ++depth_;
    return false;
  }

  // True when the array or object closing now was not built; the outermost of those becomes null.
  bool close_deeper() {
    if (!skipping()) {
      --depth_;
      return false;
    }
    if (--skipped_depth_ == 0) dom_.null();
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
  std::size_t skipped_depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string too_deep_text() { return "nested deeper than " + std::to_string(kMaxDepth) + " levels"; }

BoundedParse parse_bounded(std::string_view text) {
  BoundedParse result;
  BoundedBuilder builder(result.value);
  try {
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) throw Error("invalid JSON");
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
  result.too_deep = builder.too_deep();
  return result;
}

Json parse(std::string_view text) {
  auto parsed = parse_bounded(text);
  if (parsed.too_deep) throw Error("JSON " + too_deep_text());
  return std::move(parsed.value);
}

nlohmann::json parse_document_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = files::read_text(path);
  } catch (const Error& e) {
    throw Error("Could not read " + path.string() + ": " + e.message());
  }
  try {
    return parse_document(text);
  } catch (const Error& e) {
    throw Error("Could not parse " + path.string() + ": " + e.message());
  }
}

nlohmann::json parse_document(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

std::string duplicate_key_marker(std::string_view key) {
  return std::string("\xff" "duplicate:") + std::string(key);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + dump(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace harvoke::json_form
