// store::open and the schema step: every table and index in a fixed order,
// the added columns (guarded by the table's column list), the one-time
// backfills and the subsystem migrations. No schema version: each step is
// conditional, so reopening an up-to-date file changes nothing.
#include "storage/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "storage/search.hpp"
#include "storage/settings.hpp"
#include "storage/subsystem_schema.hpp"

namespace store {
namespace {

// Brings a database file up to the current tables, columns, triggers and derived data, and opens
// it. The constants hold the SQL; migrate runs them in a fixed order, because later steps read
// columns and tables made by earlier ones. The steps run on each open, so they guard themselves
// with IF NOT EXISTS, the table's column list, a settings flag or a comparison of row counts. open
// prepares the file on disk with its private mode, then connects and migrates, and hands out the
// database only if that succeeded.
constexpr std::string_view kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meetings (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  project_id TEXT,
  created_at INTEGER NOT NULL,
  dir_path TEXT,
  transcript_json TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// The three parts are pasted into an ALTER TABLE statement as they stand, so they must be fixed
// SQL text. They are views and do not own their characters.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// CREATE TABLE IF NOT EXISTS does not change a table that is already there, so columns that came
// after the base tables are added from this list, to new and old files alike. SQLite refuses to
// add a NOT NULL column without a default that is not NULL, hence the defaults; attendees_json and
// parent_id may be NULL and need none.
constexpr AddedColumn kAddedColumns[] = {
    {"meetings", "images_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"meetings", "attendees_json", "TEXT"},
    {"projects", "parent_id", "TEXT"},
    {"meetings", "is_favorite", "INTEGER NOT NULL DEFAULT 0"},
    {"projects", "is_favorite", "INTEGER NOT NULL DEFAULT 0"},
    {"meetings", "enhanced_notes", "TEXT NOT NULL DEFAULT ''"},
};

// author_id may be NULL: such an entry belongs to nobody until claim_note_entries gives it an
// author. The index serves the reads by meeting.
constexpr std::string_view kNoteEntries = R"sql(
CREATE TABLE IF NOT EXISTS meeting_note_entries (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL,
  author_id TEXT,
  author_name TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_note_entries_meeting ON meeting_note_entries(meeting_id);
)sql";

// Turns the notes of a meeting that has no entries into one entry with the same text, dated to the
// meeting's creation and without an author. The id is built from the meeting's id, so it comes out
// the same wherever this runs: meeting m1 gives noteentry-backfill-m1. SQL trim strips spaces
// alone, so notes made of line breaks still count as text here.
constexpr std::string_view kNoteEntryBackfill = R"sql(
INSERT INTO meeting_note_entries (id, meeting_id, author_id, author_name, text, created_at, updated_at)
SELECT 'noteentry-backfill-' || m.id, m.id, NULL, '', m.notes, m.created_at, m.created_at
FROM meetings m
WHERE trim(m.notes) <> ''
  AND NOT EXISTS (SELECT 1 FROM meeting_note_entries e WHERE e.meeting_id = m.id)
)sql";

// Step 7: one batch each, in this order.
constexpr std::string_view kLaterBatches[] = {
    R"sql(
CREATE TABLE IF NOT EXISTS workflows (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  blocks_json TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meeting_workflow_outputs (
  meeting_id TEXT NOT NULL,
  workflow_id TEXT NOT NULL,
  block_id TEXT NOT NULL,
  output TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (meeting_id, workflow_id, block_id)
);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS action_items (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL,
  title TEXT NOT NULL,
  assignee_name TEXT,
  assignee_uid TEXT,
  status TEXT NOT NULL DEFAULT 'suggested',
  due TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS chat_threads (
  id TEXT PRIMARY KEY,
  scope TEXT NOT NULL,
  scope_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_threads_scope ON chat_threads(scope, scope_id, updated_at DESC);
CREATE TABLE IF NOT EXISTS chat_messages (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_thread ON chat_messages(thread_id, created_at);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS speakers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  aliases_json TEXT NOT NULL DEFAULT '[]',
  role TEXT,
  voiceprint BLOB,
  source TEXT NOT NULL DEFAULT 'manual',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS speaker_observations (
  id TEXT PRIMARY KEY,
  speaker_id TEXT,
  meeting_id TEXT NOT NULL,
  cluster_label TEXT NOT NULL,
  embedding BLOB,
  confidence REAL NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_speaker_obs_meeting ON speaker_observations(meeting_id);
CREATE INDEX IF NOT EXISTS idx_speaker_obs_speaker ON speaker_observations(speaker_id);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS import_sources (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'transcript',
  format TEXT NOT NULL,
  original_filename TEXT NOT NULL,
  trust_level TEXT NOT NULL DEFAULT 'external-unverified',
  media_duration_ms INTEGER,
  decoded_sample_rate INTEGER,
  imported_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_import_sources_meeting ON import_sources(meeting_id);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS wiki_pages (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  summary_line TEXT NOT NULL DEFAULT '',
  tags_json TEXT NOT NULL DEFAULT '[]',
  links_json TEXT NOT NULL DEFAULT '[]',
  md_path TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS wiki_fact_provenance (
  id TEXT PRIMARY KEY,
  wiki_page_id TEXT NOT NULL,
  meeting_id TEXT NOT NULL,
  t_ms INTEGER,
  quote TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wiki_prov_page ON wiki_fact_provenance(wiki_page_id);
CREATE VIRTUAL TABLE IF NOT EXISTS meeting_fts USING fts5(meeting_id UNINDEXED, title, content);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS tags (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '#7c6cf5',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meeting_tags (
  meeting_id TEXT NOT NULL,
  tag_id TEXT NOT NULL,
  added_by TEXT NOT NULL DEFAULT 'manual',
  created_at INTEGER NOT NULL,
  PRIMARY KEY (meeting_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_meeting_tags_tag ON meeting_tags(tag_id);
CREATE TABLE IF NOT EXISTS automations (
  tag_id TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 1,
  match_json TEXT NOT NULL DEFAULT '{}',
  ai_classify_json TEXT NOT NULL DEFAULT '{"enabled":false}',
  actions_json TEXT NOT NULL DEFAULT '{}',
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS automation_runs (
  meeting_id TEXT NOT NULL,
  tag_id TEXT NOT NULL,
  action TEXT NOT NULL,
  status TEXT NOT NULL,
  detail_json TEXT,
  ran_by TEXT NOT NULL,
  ran_at INTEGER NOT NULL,
  PRIMARY KEY (meeting_id, tag_id, action)
);
CREATE INDEX IF NOT EXISTS idx_automation_runs_status ON automation_runs(status, ran_at DESC);
)sql",
};

// last_run_at stays NULL until a run is recorded. In the alias table an old id is the primary key
// and so leads to exactly one new id, while several old ids may share a new one; the second index
// finds them from that side.
constexpr std::string_view kReportsAndAliases = R"sql(
CREATE TABLE IF NOT EXISTS reports (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  prompt TEXT NOT NULL DEFAULT '',
  scope_type TEXT NOT NULL DEFAULT 'all',
  scope_value TEXT,
  cadence TEXT NOT NULL DEFAULT 'manual',
  model TEXT NOT NULL DEFAULT '',
  last_run_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS report_outputs (
  id TEXT PRIMARY KEY,
  report_id TEXT NOT NULL,
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  generated_at INTEGER NOT NULL,
  meeting_count INTEGER NOT NULL DEFAULT 0,
  scope_label TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_report_outputs_report ON report_outputs(report_id, generated_at DESC);
CREATE TABLE IF NOT EXISTS meeting_id_aliases (
  old_id TEXT PRIMARY KEY,
  new_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_meeting_id_aliases_new ON meeting_id_aliases(new_id);
)sql";

// The list heads: what the meeting lists show of each meeting's summary and
// transcript (whether it has a summary, and the snippet cut from the first
// 400 characters of the summary or 4,096 of the transcript), computed when a
// meeting is written. Triggers keep them in step within the writer's
// transaction; the lists then never read the long columns, whose overflow
// pages are most of the file, and the covering index spares them the rows.
// The triggers call functions every store connection registers; a writer
// without them (a hand-run sqlite3) fails rather than leave a stale head.
constexpr std::string_view kListHeads = R"sql(
CREATE TABLE IF NOT EXISTS meeting_list_heads (
  meeting_id TEXT PRIMARY KEY,
  has_summary INTEGER NOT NULL,
  snippet TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_meetings_list ON meetings(created_at, id, title, project_id, is_favorite);
CREATE TRIGGER IF NOT EXISTS meeting_list_heads_insert AFTER INSERT ON meetings BEGIN
  INSERT OR REPLACE INTO meeting_list_heads(meeting_id, has_summary, snippet)
  VALUES (NEW.id, sonvel_has_summary(substr(NEW.summary, 1, 400)),
          sonvel_list_snippet(substr(NEW.summary, 1, 400), substr(NEW.transcript_json, 1, 4096)));
END;
CREATE TRIGGER IF NOT EXISTS meeting_list_heads_update AFTER UPDATE OF id, summary, transcript_json ON meetings BEGIN
  DELETE FROM meeting_list_heads WHERE meeting_id = OLD.id;
  INSERT OR REPLACE INTO meeting_list_heads(meeting_id, has_summary, snippet)
  VALUES (NEW.id, sonvel_has_summary(substr(NEW.summary, 1, 400)),
          sonvel_list_snippet(substr(NEW.summary, 1, 400), substr(NEW.transcript_json, 1, 4096)));
END;
CREATE TRIGGER IF NOT EXISTS meeting_list_heads_delete AFTER DELETE ON meetings BEGIN
  DELETE FROM meeting_list_heads WHERE meeting_id = OLD.id;
END;
)sql";

// Meetings written before the heads existed. Both counts come from indexes,
// so an up-to-date file costs nothing here.
constexpr std::string_view kListHeadsBackfill = R"sql(
INSERT OR REPLACE INTO meeting_list_heads(meeting_id, has_summary, snippet)
SELECT id, sonvel_has_summary(substr(summary, 1, 400)),
       sonvel_list_snippet(substr(summary, 1, 400), substr(transcript_json, 1, 4096))
FROM meetings
WHERE NOT EXISTS (SELECT 1 FROM meeting_list_heads h WHERE h.meeting_id = meetings.id)
)sql";

// The speaker labels of each meeting's lines, for the people counts: kept by
// triggers like the list heads, so counting never parses every transcript.
// Transcripts that are not a JSON array, and lines without a text label,
// give no label.
#define SONVEL_LABELS_OF(transcript)                                                              \
  "SELECT DISTINCT json_extract(j.value, '$.speaker') AS label FROM json_each(CASE WHEN "         \
  "json_valid(" transcript ") AND json_type(" transcript ") = 'array' THEN " transcript " ELSE " \
  "'[]' END) j WHERE j.type = 'object' AND json_type(j.value, '$.speaker') = 'text'"
// The primary key holds each label once per meeting. The update trigger deletes under OLD.id and
// inserts under NEW.id, so labels follow a meeting whose id changes. The CASE matters because
// json_each raises an error on malformed JSON, which would make the write to `meetings` itself
// fail; '[]' yields no rows instead. Three lines with the speakers "A", "A" and 3 give the single
// label A.
constexpr std::string_view kSpeakerLabels =
    "CREATE TABLE IF NOT EXISTS meeting_speaker_labels ("
    " meeting_id TEXT NOT NULL, label TEXT NOT NULL, PRIMARY KEY (meeting_id, label)) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS meeting_speaker_labels_insert AFTER INSERT ON meetings BEGIN"
    " INSERT OR IGNORE INTO meeting_speaker_labels(meeting_id, label)"
    " SELECT NEW.id, label FROM (" SONVEL_LABELS_OF("NEW.transcript_json") ");"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS meeting_speaker_labels_update AFTER UPDATE OF id, transcript_json ON meetings BEGIN"
    " DELETE FROM meeting_speaker_labels WHERE meeting_id = OLD.id;"
    " INSERT OR IGNORE INTO meeting_speaker_labels(meeting_id, label)"
    " SELECT NEW.id, label FROM (" SONVEL_LABELS_OF("NEW.transcript_json") ");"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS meeting_speaker_labels_delete AFTER DELETE ON meetings BEGIN"
    " DELETE FROM meeting_speaker_labels WHERE meeting_id = OLD.id;"
    " END;";
// The same filter as in the triggers, applied to all stored meetings; the two must change
// together, or old and new meetings would be counted differently. There is no DISTINCT here: OR
// IGNORE drops the repeated labels against the primary key.
constexpr std::string_view kSpeakerLabelsBackfill =
    "INSERT OR IGNORE INTO meeting_speaker_labels(meeting_id, label)"
    " SELECT m.id, json_extract(j.value, '$.speaker') FROM meetings m, json_each(CASE WHEN"
    " json_valid(m.transcript_json) AND json_type(m.transcript_json) = 'array' THEN m.transcript_json"
    " ELSE '[]' END) j WHERE j.type = 'object' AND json_type(j.value, '$.speaker') = 'text'";
#undef SONVEL_LABELS_OF

// Same rule as meeting_source_for_id, in SQL (substr/instr count characters,
// and the prefixes are ASCII, so both cut at the same place).
constexpr std::string_view kSourceBackfill = R"sql(
UPDATE meetings SET source = CASE
  WHEN substr(id, 1, 5) = 'conn-' AND instr(substr(id, 6), '-') > 1
    THEN substr(id, 6, instr(substr(id, 6), '-') - 1)
  WHEN substr(id, 1, 4) = 'web-' THEN 'web'
  ELSE 'desktop'
END
WHERE source IS NULL
)sql";

bool has_column(Database& db, std::string_view table, std::string_view column) {
  // Table and column names come from the fixed list above, never from input.
  std::string sql = "SELECT 1 FROM pragma_table_info('" + std::string(table) + "') WHERE name='" +
                    std::string(column) + "'";
  auto found = db.exists(sql);
  // A failed query counts as "not there". The ALTER TABLE that follows then reports the error.
  return found && *found;
}

// Adds the column when missing; answers whether it was added here.
Result<bool> add_column_if_missing(Database& db, const AddedColumn& added) {
  if (has_column(db, added.table, added.column)) return false;
  // Table and column names cannot be bound as parameters, so the statement is put together as
  // text.
  TRY_VOID(db.execute_batch("ALTER TABLE " + std::string(added.table) + " ADD COLUMN " +
                            std::string(added.column) + " " + std::string(added.definition)));
  return true;
}

// The text has to be fetched before the byte count, because fetching may convert the value to
// UTF-8 and change its length. SQL NULL gives a null pointer and becomes an empty view. The view
// points into SQLite's memory, so it must not be kept after the calling function returns.
void text_argument(sqlite3_value* value, std::string_view& out) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  out = text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)))
             : std::string_view{};
}

// The triggers and the backfill pass just the first 400 characters, so a summary that starts with
// 400 blanks counts as none. args[0] can be read without a check because the function is
// registered with exactly one argument.
void has_summary_function(sqlite3_context* context, int, sqlite3_value** args) {
  std::string_view summary;
  text_argument(args[0], summary);
  sqlite3_result_int(context, core::text::is_blank(summary) ? 0 : 1);
}

void list_snippet_function(sqlite3_context* context, int, sqlite3_value** args) {
  std::string_view summary, transcript;
  text_argument(args[0], summary);
  text_argument(args[1], transcript);
  // The transcript argument is cut at 4,096 characters by the callers in SQL, so it may end in the
  // middle of the JSON.
  std::string snippet = make_snippet(summary, transcript);
  // SQLITE_TRANSIENT makes SQLite copy the text now; `snippet` is gone as soon as this function
  // returns.
  sqlite3_result_text(context, snippet.data(), static_cast<int>(snippet.size()), SQLITE_TRANSIENT);
}

Status register_list_head_functions(Database& db) {
  // Deterministic: equal arguments give equal results. Innocuous: SQLite lets triggers call the
  // functions even when the connection does not trust its schema.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  // Registered functions belong to the connection, not to the file, so this has to run on each
  // open. The names and argument counts must match the calls in kListHeads and kListHeadsBackfill;
  // with another count SQLite would not find the function.
  if (sqlite3_create_function(db.raw(), "sonvel_has_summary", 1, kFlags, nullptr,
                              has_summary_function, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function(db.raw(), "sonvel_list_snippet", 2, kFlags, nullptr,
                              list_snippet_function, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot register the list head functions: " + std::string(sqlite3_errmsg(db.raw())));
  return {};
}

Status ensure_list_heads(Database& db) {
  // Comes first because the backfill below calls these functions, and so does each later write
  // that fires the triggers.
  TRY_VOID(register_list_head_functions(db));
  TRY_VOID(db.execute_batch(kListHeads));
  auto counts = TRY(db.prepare(
      "SELECT (SELECT count(*) FROM meetings), (SELECT count(*) FROM meeting_list_heads)"));
  // Equal counts are taken to mean that each meeting has its head, and the work ends here. With 10
  // meetings and 8 heads the counts differ, and the steps below run.
  if (!TRY(counts.step()) || counts.integer(0) == counts.integer(1)) return {};
  // Drops heads whose meeting is gone. The backfill then computes just the missing ones: in the
  // example above the 8 heads stay and 2 are added.
  TRY(db.execute("DELETE FROM meeting_list_heads WHERE meeting_id NOT IN (SELECT id FROM meetings)"));
  TRY_VOID(db.execute_batch(kListHeadsBackfill));
  return {};
}

Status ensure_speaker_labels(Database& db) {
  // Has to be asked before the batch, since afterwards the table always exists. Counting rows as
  // for the list heads would not work: a meeting may rightly have no labels, which looks the same
  // as one not yet processed.
  bool existed = TRY(db.exists(
      "SELECT 1 FROM sqlite_master WHERE type='table' AND name='meeting_speaker_labels'"));
  TRY_VOID(db.execute_batch(kSpeakerLabels));
  if (!existed) TRY_VOID(db.execute_batch(kSpeakerLabelsBackfill));
  return {};
}

Status backfill_note_entries(Database& db) {
  // Once the flag is set, a meeting that has notes but no entries is left as it is.
  if (get_setting(db, "note_entries_backfilled") == "1") return {};
  TRY_VOID(db.execute_batch(kNoteEntryBackfill));
  // Set after the batch, so a failed backfill is tried again at the next open. If just this write
  // fails, the repeat adds nothing twice, because the SQL skips meetings that already have
  // entries.
  return set_setting(db, "note_entries_backfilled", "1");
}

}  // namespace

// Derives the source from the id's prefix: conn-abc-12 gives "abc" and web-7 gives "web". An empty
// or unfinished middle part, as in conn--12 or conn-abc, falls through to "desktop".
// kSourceBackfill has the same rule in SQL, so a change here needs the same change there.
std::string meeting_source_for_id(std::string_view id) {
  if (id.size() > 4 && id.starts_with("conn-")) {
    std::string_view rest = id.substr(5);
    auto dash = rest.find('-');
    if (dash != std::string_view::npos && dash > 0) return std::string(rest.substr(0, dash));
  }
  if (id.starts_with("web-")) return "web";
  return "desktop";
}

Status migrate(Database& db) {
  TRY_VOID(db.execute_batch(kBaseTables));
  // Must come before ensure_list_heads, whose covering index includes meetings.is_favorite, a
  // column from this list.
  for (const auto& added : kAddedColumns) TRY(add_column_if_missing(db, added));
  TRY_VOID(db.execute_batch(kNoteEntries));
  TRY_VOID(backfill_note_entries(db));
  // Among other tables this creates meeting_fts, so it stays ahead of the full-text step further
  // down.
  for (auto batch : kLaterBatches) TRY_VOID(db.execute_batch(batch));
  // Kept out of kAddedColumns because the answer matters here: the backfill runs only when the
  // column was added just now, not on every open.
  bool source_added = TRY(add_column_if_missing(db, {"meetings", "source", "TEXT"}));
  if (source_added) TRY_VOID(db.execute_batch(kSourceBackfill));
  TRY_VOID(db.execute_batch(kReportsAndAliases));
  // From here on, writes to `meetings` fire the triggers that keep the heads. The source backfill
  // above would not have fired them anyway, as the update trigger watches id, summary and
  // transcript_json.
  TRY_VOID(ensure_list_heads(db));
  TRY_VOID(ensure_speaker_labels(db));
  // No result is checked here, so the outcome of this step does not stop the database from
  // opening.
  rebuild_fts_if_empty(db);
  // The two subsystem migrations come last, when the tables and columns above are all in place; a
  // failure in either still fails the open.
  TRY_VOID(autosort::migrate(db));
  TRY_VOID(folder_rules::migrate(db));
  return {};
}

namespace {

Result<Database> connect_and_migrate(const std::filesystem::path& path) {
  auto db = TRY(Database::connect(path.string()));
  TRY_VOID(migrate(db));
  return db;
}

}  // namespace

Result<Database> open(const std::filesystem::path& path) {
  // SQLite's name for a database in memory: there is no file or folder to prepare, and each
  // connection gets a new, empty one that takes the full migration.
  if (path == ":memory:") return connect_and_migrate(path);
  // A bare file name has no parent path, so there is no folder to create.
  if (path.has_parent_path()) TRY_VOID(core::create_private_folders(path.parent_path()));
  // Created 0600 before SQLite opens it: its journal and WAL files take the
  // database file's mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, core::kPrivateFileMode);
  // O_NOFOLLOW makes this fail when the last part of the path is a symlink. Without O_TRUNC an
  // existing database keeps its content. The fchmod below is needed as well, because the mode
  // given to open applies only to a file it creates and is narrowed by the umask.
  if (fd < 0) return fail("cannot open the database " + path.string() + ": " + std::strerror(errno));
  ::fchmod(fd, core::kPrivateFileMode);
  ::close(fd);
  // Connects after the descriptor is closed: closing any descriptor of a file drops the POSIX
  // locks the process holds on it, and SQLite relies on those locks.
  return connect_and_migrate(path);
}

}  // namespace store
