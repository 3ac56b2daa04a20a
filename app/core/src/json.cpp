// Strict JSON parsing (duplicate keys rejected) and the error texts of the
// record decoders.
#include "core/json.hpp"

#include "core/text.hpp"

#include <charconv>
#include <set>
#include <vector>

namespace core::json {
namespace {

// Parses JSON while refusing repeated keys, words type and value errors, and reads records written
// either as objects or as arrays. parse throws DuplicateKey out of the library's callback and
// turns it, like the library's own exceptions, into a failed Result. RecordReader takes fields
// from an object by name and from an array by position, and keeps a wrong top-level type as an
// error text built by invalid_type.
struct DuplicateKey {
  std::string key;
};

std::string float_text(double d) {
  // Plain decimal notation, never an exponent: 1e3 reads "1000.0".
  char buf[512];
  // Fixed notation of the largest double needs 309 digits and the smallest ones under 350
  // characters, so the buffer suffices.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string text(buf, end);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

Result<Json> parse(std::string_view text) {
  // One set of keys per object still open, innermost last. The same key may thus recur at another
  // depth: {"a":{"a":1}} passes, {"a":1,"a":2} fails with "duplicate field `a`".
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second)
          throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateKey& dup) {
    return fail("duplicate field `" + dup.key + "`");
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + core::text::debug_quote(v.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For true with "a string" expected: "invalid type: boolean `true`, expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

RecordReader::RecordReader(const Json& value, std::string_view record_name) : value_(value) {
  if (!value.is_object() && !value.is_array())
    error_ = invalid_type(value, "struct " + std::string(record_name));
}

// For arrays the key is ignored and each call moves next_index_ on, although the method is const.
// Callers must therefore ask for each field once, in declared order: ["x",5] yields "x", then 5,
// then nullptr. A field holding JSON null still gives a pointer.
const Json* RecordReader::find(std::string_view key) const {
  if (value_.is_object()) {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }
  if (value_.is_array() && next_index_ < value_.size()) return &value_[next_index_++];
  return nullptr;
}

// Does not advance next_index_, so a following find returns the very element tested here.
bool RecordReader::has(std::string_view key) const {
  if (value_.is_object()) return value_.contains(key);
  return value_.is_array() && next_index_ < value_.size();
}

}  // namespace core::json
