/*
 * Pins down the JSON layer in its two steps: parse turns text into a value, and decode turns a
 * value into a C++ type, each giving an error text on failure. Point shows how a record takes
 * part, reading its fields through a RecordReader and returning the first error it meets. Messages
 * are compared in full, so a change in their wording shows up here.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

using core::json::decode;
using core::json::parse;

namespace {

struct Point {
  std::string name;
  std::int64_t x;
  std::optional<std::string> label;

  static Result<Point> from_json(const Json& j) {
    core::json::RecordReader r(j, "Point");
    // A value that is neither an object nor an array is refused here, before a field is read: the
    // string "s" gives "expected struct Point".
    if (!r.ok()) return core::fail(r.error());
    Point p;
    // The order of these reads is also the order of positions when the record comes as an array:
    // ["n", 4, "l"] fills name, x and label. For an object the order of the fields does not
    // matter.
    p.name = TRY(r.required<std::string>("name"));
    p.x = TRY(r.required<std::int64_t>("x"));
    p.label = TRY(r.optional<std::string>("label"));
    return p;
  }
};

}  // namespace

TEST(Json, ParseRejectsDuplicateKeysAtAnyDepth) {
  EXPECT_EQ(parse(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  // Equal values do not excuse a repeated key.
  EXPECT_EQ(parse(R"({"o":{"k":1,"k":1}})").error(), "duplicate field `k`");
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse(R"([{"k":1},{"k":2}])").has_value());
}

TEST(Json, ParseKeepsFieldOrder) {
  auto j = parse(R"({"z":1,"a":2,"m":3})").value();
  // An object that sorted its keys would print a, m, z.
  EXPECT_EQ(j.dump(), R"({"z":1,"a":2,"m":3})");
}

TEST(Json, ParseSyntaxErrorIsAnErrorNotACrash) {
  EXPECT_FALSE(parse("{").has_value());
  EXPECT_FALSE(parse("").has_value());
  EXPECT_FALSE(parse("\xff").has_value());
}

TEST(Json, ScalarDecodeErrorTexts) {
  struct Case {
    const char* json;
    // A plain function pointer lets one table cover several target types; the lambdas below
    // convert to it because they capture nothing.
    std::string (*run)(const Json&);
    const char* expected;
  };
  auto as_string = [](const Json& j) { return decode<std::string>(j).error(); };
  auto as_i64 = [](const Json& j) { return decode<std::int64_t>(j).error(); };
  auto as_u32 = [](const Json& j) { return decode<std::uint32_t>(j).error(); };
  auto as_bool = [](const Json& j) { return decode<bool>(j).error(); };
  auto as_list = [](const Json& j) { return decode<std::vector<std::string>>(j).error(); };
  // A value of the wrong kind is an "invalid type", while an integer outside the range is an
  // "invalid value": 4294967296 is one more than u32 can hold. A floating point number is refused
  // for i64 even when it is whole, as 2.0 is. An error inside a list is that of the element.
  const Case cases[] = {
      {"5", as_string, "invalid type: integer `5`, expected a string"},
      {"null", as_string, "invalid type: null, expected a string"},
      {"{}", as_string, "invalid type: map, expected a string"},
      {"[]", as_string, "invalid type: sequence, expected a string"},
      {"\"a\"", as_i64, "invalid type: string \"a\", expected i64"},
      {"1.5", as_i64, "invalid type: floating point `1.5`, expected i64"},
      {"2.0", as_i64, "invalid type: floating point `2.0`, expected i64"},
      {"18446744073709551615", as_i64, "invalid value: integer `18446744073709551615`, expected i64"},
      {"-1", as_u32, "invalid value: integer `-1`, expected u32"},
      {"4294967296", as_u32, "invalid value: integer `4294967296`, expected u32"},
      {"1", as_bool, "invalid type: integer `1`, expected a boolean"},
      {"\"x\"", as_list, "invalid type: string \"x\", expected a sequence"},
      {"[\"a\", 1]", as_list, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(Json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(Json, IntegerBoundsAccepted) {
  EXPECT_EQ(decode<std::uint32_t>(Json::parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(decode<std::int64_t>(Json::parse("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(decode<std::uint16_t>(Json::parse("65535")).value(), 65535);
}

TEST(Json, RecordFromObjectAndFromArray) {
  // The unknown field is ignored, and the absent label becomes an empty optional instead of an
  // error.
  auto p = decode<Point>(Json::parse(R"({"x":3,"name":"n","extra":true})")).value();
  EXPECT_EQ(p.name, "n");
  EXPECT_EQ(p.x, 3);
  EXPECT_FALSE(p.label.has_value());
  auto q = decode<Point>(Json::parse(R"(["n", 4, "l"])")).value();
  EXPECT_EQ(q.x, 4);
  EXPECT_EQ(q.label.value(), "l");
}

TEST(Json, RecordErrors) {
  EXPECT_EQ(decode<Point>(Json::parse(R"({"name":"n"})")).error(), "missing field `x`");
  EXPECT_EQ(decode<Point>(Json::parse(R"("s")")).error(), "invalid type: string \"s\", expected struct Point");
  EXPECT_EQ(decode<Point>(Json::parse(R"({"name":"n","x":"1"})")).error(),
            "invalid type: string \"1\", expected i64");
  // The repeated key makes parse fail, so decode receives the null fallback and complains about
  // that. The real cause is visible only in the error of parse, checked next.
  EXPECT_EQ(decode<Point>(parse(R"({"name":"n","x":1,"x":2})").value_or(Json())).error(),
            "invalid type: null, expected struct Point");
  EXPECT_EQ(parse(R"({"name":"n","x":1,"x":2})").error(), "duplicate field `x`");
}
