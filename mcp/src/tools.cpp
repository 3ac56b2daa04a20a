// The tools search_meetings, list_meetings, get_meeting and list_projects:
// their SQL over the app's meetings and projects tables and the plain-text
// answers an assistant reads.
#include "mcp/tools.hpp"

#include "mcp/read_only_database.hpp"
#include "core/text.hpp"

namespace mcp {
namespace {

// Answers tool calls by running fixed SQL over a read-only connection and formatting the rows as
// text. call_tool resolves the path, opens the database and picks a function by name; each
// function returns either its whole answer or the first error, which call_tool prefixes with
// "error: ". User input reaches SQL only as bound parameters. Column numbers in the readers follow
// the order of the SELECT lists here, so the two must change together.
constexpr std::string_view kSearchSql =
    "SELECT id,title,created_at,summary FROM meetings\n"
    "         WHERE title LIKE ?1 ESCAPE '\\' OR transcript_json LIKE ?1 ESCAPE '\\' OR summary LIKE ?1 ESCAPE '\\'"
    " OR notes LIKE ?1 ESCAPE '\\'\n"
    "         ORDER BY created_at DESC LIMIT 20";
constexpr std::string_view kListMeetingsSql =
    "SELECT id,title,created_at FROM meetings ORDER BY created_at DESC LIMIT 50";
constexpr std::string_view kListProjectsSql = "SELECT id,name FROM projects ORDER BY name";
constexpr std::string_view kGetMeetingSql =
    "SELECT title,created_at,summary,notes,transcript_json FROM meetings WHERE id=?1";

// The member as text, or "" when it is absent or not a text.
std::string string_member(const Message& object, const char* key) {
  // Wrong or missing input becomes an empty text rather than an error, so callers need no checks
  // of their own.
  if (!object.is_object()) return "";
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

// An empty query gives the pattern %%, which matches any text, so the newest 20 meetings come
// back.
Result<std::string> search_meetings(const ReadOnlyDatabase& db, const Message& arguments) {
  // The query is searched for as written: its % and _ are not wildcards.
  std::string pattern = "%";
  for (char c : string_member(arguments, "query")) {
    // The backslash is the ESCAPE character named in the SQL and so must be escaped itself. A
    // query of 50%_a becomes the pattern %50\%\_a%.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  auto query = TRY(db.prepare(kSearchSql));
  // One bind is enough, since all four LIKE tests share ?1.
  TRY_VOID(query.bind_text(1, pattern));
  std::string lines;
  while (TRY(query.step())) {
    auto id = TRY(query.text(0));
    auto title = TRY(query.text(1));
    auto created_at = TRY(query.integer(2));
    // The typed readers refuse NULL, so one row with a NULL summary fails the whole search and the
    // lines gathered so far are dropped.
    auto summary = TRY(query.text(3));
    if (!lines.empty()) lines += '\n';
    lines += "- " + title + " (id=" + id + ", epoch_ms=" + std::to_string(created_at) +
             ", has_summary=" + (core::text::is_blank(summary) ? "false" : "true") + ")";
  }
  return lines.empty() ? "No matching meetings." : lines;
}

Result<std::string> list_meetings(const ReadOnlyDatabase& db) {
  auto query = TRY(db.prepare(kListMeetingsSql));
  std::string lines;
  while (TRY(query.step())) {
    auto id = TRY(query.text(0));
    auto title = TRY(query.text(1));
    auto created_at = TRY(query.integer(2));
    if (!lines.empty()) lines += '\n';
    lines += "- " + title + " (id=" + id + ", epoch_ms=" + std::to_string(created_at) + ")";
  }
  return lines.empty() ? "No meetings yet." : lines;
}

Result<std::string> list_projects(const ReadOnlyDatabase& db) {
  auto query = TRY(db.prepare(kListProjectsSql));
  std::string lines;
  while (TRY(query.step())) {
    auto id = TRY(query.text(0));
    auto name = TRY(query.text(1));
    if (!lines.empty()) lines += '\n';
    lines += "- " + name + " (id=" + id + ")";
  }
  return lines.empty() ? "No projects." : lines;
}

// Segment start as milliseconds: integers only, never below zero.
std::int64_t segment_start(const Message& segment) {
  if (!segment.is_object()) return 0;
  auto found = segment.find("t0_ms");
  if (found == segment.end()) return 0;
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and
  // reading a huge one as signed would wrap. Values above INT64_MAX count as 0.
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(value);
  }
  // Negative starts are raised to 0; fractions and non-numbers fall through to 0 as well.
  if (found->is_number_integer()) return std::max<std::int64_t>(found->get<std::int64_t>(), 0);
  return 0;
}

std::string transcript_lines(const std::string& transcript_json) {
  // Parsing runs without exceptions. Broken JSON gives a discarded value, which is not an array
  // and so yields an empty transcript instead of an error.
  auto segments = Message::parse(transcript_json, nullptr, false);
  if (!segments.is_array()) return "";
  std::string lines;
  for (const auto& segment : segments) {
    std::int64_t t = segment_start(segment);
    // Minutes are not folded into hours: 125000 ms prints as [2:05] and 3725000 ms as [62:05].
    std::int64_t seconds = (t / 1000) % 60;
    // The contains test has to precede the index, because operator[] on a const object must not be
    // given a missing key.
    std::string speaker = segment.is_object() && segment.contains("speaker") &&
                                  segment["speaker"].is_string()
                              ? segment["speaker"].get<std::string>()
                              : "?";
    lines += "[" + std::to_string(t / 60000) + ":" + (seconds < 10 ? "0" : "") +
             std::to_string(seconds) + "] " + speaker + ": " + string_member(segment, "text") +
             "\n";
  }
  return lines;
}

Result<std::string> get_meeting(const ReadOnlyDatabase& db, const Message& arguments) {
  auto query = TRY(db.prepare(kGetMeetingSql));
  // The bound text is a temporary; this works because bind_text makes SQLite take its own copy. A
  // missing id is looked up as an empty text.
  TRY_VOID(query.bind_text(1, string_member(arguments, "id")));
  // The first step must yield a row before any column is read.
  if (!TRY(query.step())) return core::fail("query returned no rows");
  auto title = TRY(query.text(0));
  auto created_at = TRY(query.integer(1));
  auto summary = TRY(query.text(2));
  auto notes = TRY(query.text(3));
  auto transcript_json = TRY(query.text(4));
  return "# " + title + "\n(epoch_ms=" + std::to_string(created_at) + ")\n\n## Summary\n" +
         (core::text::is_blank(summary) ? "(none)" : summary) + "\n\n## Notes\n" +
         (core::text::is_blank(notes) ? "(none)" : notes) + "\n\n## Transcript\n" +
         transcript_lines(transcript_json);
}

Message empty_object_schema() {
  // The explicit object makes properties print as {} and not as null.
  return {{"type", "object"}, {"properties", Message::object()}};
}

// Builds a schema for one required text argument. Message::array keeps "required" a list even with
// a single key, as in ["query"].
Message string_argument_schema(const char* key) {
  return {{"type", "object"},
          {"properties", {{key, {{"type", "string"}}}}},
          {"required", Message::array({key})}};
}

}  // namespace

// Each name must match a branch in call_tool, and the argument keys must match those that
// search_meetings and get_meeting read.
Message tool_descriptions() {
  auto tool = [](const char* name, const char* description, Message schema) {
    return Message{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
  };
  return Message::array({
      tool("search_meetings",
           "Full-text search the user's meetings (title, transcript, summary, notes). Returns "
           "matching meetings with their ids.",
           string_argument_schema("query")),
      tool("list_meetings", "List the user's most recent meetings with their ids.",
           empty_object_schema()),
      tool("get_meeting", "Get a meeting's full summary, notes and transcript by id.",
           string_argument_schema("id")),
      tool("list_projects", "List the user's projects.", empty_object_schema()),
  });
}

// The database is opened before the name is looked at, so an unknown tool reports a failed open
// first. The connection lives in a local variable and closes on every return.
ToolText call_tool(const EnvLookup& env, std::string_view name, const Message& arguments) {
  auto path = database_path(env);
  if (!path) return {std::string(kCouldNotOpen), true};
  // Read-only: a missing file is reported, never created.
  auto db = ReadOnlyDatabase::open(*path);
  if (!db) return {std::string(kCouldNotOpen), true};

  Result<std::string> text;
  if (name == "search_meetings") {
    text = search_meetings(*db, arguments);
  } else if (name == "list_meetings") {
    text = list_meetings(*db);
  } else if (name == "get_meeting") {
    text = get_meeting(*db, arguments);
  } else if (name == "list_projects") {
    text = list_projects(*db);
  } else {
    return {"error: unknown tool '" + std::string(name) + "'", true};
  }
  // SQLite opens files lazily, so a file that is not a database usually shows up here, with
  // SQLite's message, and not as a failed open.
  if (!text) return {"error: " + text.error(), true};
  return {std::move(*text), false};
}

}  // namespace mcp
