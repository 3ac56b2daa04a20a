// JSON of the meeting records: writing in field order, strict reading.
#include "storage/meeting_records.hpp"

namespace store {
namespace {

using core::json::RecordReader;

// Converts meeting records to JSON and back, with a to_json and from_json pair for each record
// type. A from_json wraps the value in a RecordReader, stops if the reader is not ok, then fills
// the fields in turn; the first TRY that fails returns its error, so a caller gets a whole record
// or none. Optional fields go out as null through optional_json, and defaulted supplies a value
// for keys that may be missing.
template <class T>
Json optional_json(const std::optional<T>& value) {
  // An empty optional becomes an explicit null, so the key stays in the object instead of
  // disappearing.
  return value ? Json(*value) : Json(nullptr);
}

// A key with a default when absent; when present (also as null) it must have
// the right type.
template <class T>
Result<T> defaulted(RecordReader& reader, std::string_view key, T fallback) {
  if (!reader.has(key)) return fallback;
  return reader.required<T>(key);
}

}  // namespace

Json Segment::to_json() const {
  return Json{{"t0_ms", t0_ms}, {"t1_ms", t1_ms}, {"text", text}, {"speaker", speaker}};
}

// All four keys are required, so a segment with no known speaker must still carry the speaker key.
Result<Segment> Segment::from_json(const Json& json) {
  RecordReader r(json, "Segment");
  // Checked before any field is read, since ok() reports a value the reader cannot work with.
  if (!r.ok()) return fail(r.error());
  Segment s;
  s.t0_ms = TRY(r.required<std::int64_t>("t0_ms"));
  s.t1_ms = TRY(r.required<std::int64_t>("t1_ms"));
  s.text = TRY(r.required<std::string>("text"));
  s.speaker = TRY(r.required<std::string>("speaker"));
  return s;
}

// rel_path is relative to the meeting folder: insert_meeting stores values such as images/a.png,
// which still hold after the folder moves.
Json MeetingImage::to_json() const {
  return Json{{"id", id}, {"t_ms", t_ms}, {"rel_path", rel_path}, {"caption", caption}};
}

Result<MeetingImage> MeetingImage::from_json(const Json& json) {
  RecordReader r(json, "MeetingImage");
  if (!r.ok()) return fail(r.error());
  MeetingImage image;
  image.id = TRY(r.required<std::string>("id"));
  image.t_ms = TRY(r.required<std::int64_t>("t_ms"));
  image.rel_path = TRY(r.required<std::string>("rel_path"));
  image.caption = TRY(r.required<std::string>("caption"));
  return image;
}

Json Attendee::to_json() const {
  return Json{{"name", optional_json(name)}, {"email", optional_json(email)}};
}

// Both fields are optional, so an attendee with only a name, only an email or neither is accepted.
Result<Attendee> Attendee::from_json(const Json& json) {
  RecordReader r(json, "Attendee");
  if (!r.ok()) return fail(r.error());
  Attendee a;
  a.name = TRY(r.optional<std::string>("name"));
  a.email = TRY(r.optional<std::string>("email"));
  return a;
}

Json ImageInput::to_json() const {
  return Json{{"src_path", src_path}, {"caption", caption}, {"t_ms", t_ms}};
}

// src_path is taken as it comes; insert_meeting later checks it against the captures folder before
// moving the file.
Result<ImageInput> ImageInput::from_json(const Json& json) {
  RecordReader r(json, "ImageInput");
  if (!r.ok()) return fail(r.error());
  ImageInput input;
  input.src_path = TRY(r.required<std::string>("src_path"));
  input.caption = TRY(defaulted<std::string>(r, "caption", ""));
  input.t_ms = TRY(r.required<std::int64_t>("t_ms"));
  return input;
}

// transcript_unreadable, which get_meeting sets, is not among the keys, so it does not travel with
// the record.
Json FullMeeting::to_json() const {
  Json out;
  out["id"] = id;
  out["title"] = title;
  out["project_id"] = optional_json(project_id);
  out["created_at"] = created_at;
  out["dir_path"] = optional_json(dir_path);
  out["segments"] = to_json_array(segments);
  out["notes"] = notes;
  out["summary"] = summary;
  out["enhanced_notes"] = enhanced_notes;
  out["images"] = to_json_array(images);
  // Null means no attendee list and [] an empty one. The difference lives in the JSON alone:
  // attendees_json_of stores both as no value.
  out["attendees"] = attendees ? to_json_array(*attendees) : Json(nullptr);
  return out;
}

Result<FullMeeting> FullMeeting::from_json(const Json& json) {
  RecordReader r(json, "FullMeeting");
  if (!r.ok()) return fail(r.error());
  FullMeeting m;
  m.id = TRY(r.required<std::string>("id"));
  m.title = TRY(r.required<std::string>("title"));
  m.project_id = TRY(r.optional<std::string>("project_id"));
  m.created_at = TRY(r.required<std::int64_t>("created_at"));
  m.dir_path = TRY(r.optional<std::string>("dir_path"));
  m.segments = TRY(r.required<std::vector<Segment>>("segments"));
  m.notes = TRY(r.required<std::string>("notes"));
  m.summary = TRY(r.required<std::string>("summary"));
  // Records written without enhanced_notes or images still load, with empty text and an empty
  // list; keys read with required have no such leniency.
  m.enhanced_notes = TRY(defaulted<std::string>(r, "enhanced_notes", ""));
  m.images = TRY(defaulted<std::vector<MeetingImage>>(r, "images", {}));
  m.attendees = TRY(r.optional<std::vector<Attendee>>("attendees"));
  return m;
}

// Carries no id, created_at or dir_path, because insert_meeting creates those itself.
Json SaveMeetingInput::to_json() const {
  Json out;
  out["title"] = title;
  out["project_id"] = optional_json(project_id);
  out["segments"] = to_json_array(segments);
  out["notes"] = notes;
  out["summary"] = summary;
  out["images"] = to_json_array(images);
  out["attendees"] = attendees ? to_json_array(*attendees) : Json(nullptr);
  return out;
}

Result<SaveMeetingInput> SaveMeetingInput::from_json(const Json& json) {
  RecordReader r(json, "SaveMeetingInput");
  if (!r.ok()) return fail(r.error());
  SaveMeetingInput input;
  input.title = TRY(r.required<std::string>("title"));
  input.project_id = TRY(r.optional<std::string>("project_id"));
  input.segments = TRY(r.required<std::vector<Segment>>("segments"));
  input.notes = TRY(r.required<std::string>("notes"));
  input.summary = TRY(r.required<std::string>("summary"));
  // These are ImageInput items with a source path, not MeetingImage items, which have an id and a
  // place in the meeting folder.
  input.images = TRY(defaulted<std::vector<ImageInput>>(r, "images", {}));
  input.attendees = TRY(r.optional<std::vector<Attendee>>("attendees"));
  return input;
}

// The short form for lists: has_summary and snippet take the place of the full texts, and segments
// and notes are left out.
Json MeetingMeta::to_json() const {
  Json out;
  out["id"] = id;
  out["title"] = title;
  out["project_id"] = optional_json(project_id);
  out["created_at"] = created_at;
  out["has_summary"] = has_summary;
  out["snippet"] = snippet;
  out["is_favorite"] = is_favorite;
  return out;
}

// Everything but project_id is required, so a further field read with required would make JSON
// written before it fail.
Result<MeetingMeta> MeetingMeta::from_json(const Json& json) {
  RecordReader r(json, "MeetingMeta");
  if (!r.ok()) return fail(r.error());
  MeetingMeta m;
  m.id = TRY(r.required<std::string>("id"));
  m.title = TRY(r.required<std::string>("title"));
  m.project_id = TRY(r.optional<std::string>("project_id"));
  m.created_at = TRY(r.required<std::int64_t>("created_at"));
  m.has_summary = TRY(r.required<bool>("has_summary"));
  m.snippet = TRY(r.required<std::string>("snippet"));
  m.is_favorite = TRY(r.required<bool>("is_favorite"));
  return m;
}

// attendees is a plain list here, so a meeting without any is written as [] and not as null,
// unlike in FullMeeting.
Json MeetingAttendees::to_json() const {
  Json out;
  out["id"] = id;
  out["title"] = title;
  out["project_id"] = optional_json(project_id);
  out["created_at"] = created_at;
  out["attendees"] = to_json_array(attendees);
  out["speakers"] = speakers;
  return out;
}

Result<MeetingAttendees> MeetingAttendees::from_json(const Json& json) {
  RecordReader r(json, "MeetingAttendees");
  if (!r.ok()) return fail(r.error());
  MeetingAttendees m;
  m.id = TRY(r.required<std::string>("id"));
  m.title = TRY(r.required<std::string>("title"));
  m.project_id = TRY(r.optional<std::string>("project_id"));
  m.created_at = TRY(r.required<std::int64_t>("created_at"));
  m.attendees = TRY(r.required<std::vector<Attendee>>("attendees"));
  // Read as optional and then flattened, so no value becomes an empty list. Using defaulted
  // instead would make a null an error.
  m.speakers = TRY(r.optional<std::vector<std::string>>("speakers")).value_or(std::vector<std::string>{});
  return m;
}

Json NoteEntry::to_json() const {
  Json out;
  out["id"] = id;
  out["meeting_id"] = meeting_id;
  out["author_id"] = optional_json(author_id);
  out["author_name"] = author_name;
  out["text"] = text;
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

Result<NoteEntry> NoteEntry::from_json(const Json& json) {
  RecordReader r(json, "NoteEntry");
  if (!r.ok()) return fail(r.error());
  NoteEntry e;
  e.id = TRY(r.required<std::string>("id"));
  e.meeting_id = TRY(r.required<std::string>("meeting_id"));
  e.author_id = TRY(r.optional<std::string>("author_id"));
  // May be missing or empty: insert_meeting stores an empty author_name and a NULL author_id for
  // the first note of a meeting.
  e.author_name = TRY(defaulted<std::string>(r, "author_name", ""));
  e.text = TRY(r.required<std::string>("text"));
  e.created_at = TRY(r.required<std::int64_t>("created_at"));
  e.updated_at = TRY(r.required<std::int64_t>("updated_at"));
  return e;
}

Json TranscriptHit::to_json() const {
  return Json{{"meeting_id", meeting_id},
              {"title", title},
              {"snippet", snippet},
              {"created_at", created_at}};
}

// All four keys are required, so a hit that lacks its title or snippet is rejected as a whole.
Result<TranscriptHit> TranscriptHit::from_json(const Json& json) {
  RecordReader r(json, "TranscriptHit");
  if (!r.ok()) return fail(r.error());
  TranscriptHit hit;
  hit.meeting_id = TRY(r.required<std::string>("meeting_id"));
  hit.title = TRY(r.required<std::string>("title"));
  hit.snippet = TRY(r.required<std::string>("snippet"));
  hit.created_at = TRY(r.required<std::int64_t>("created_at"));
  return hit;
}

}  // namespace store
