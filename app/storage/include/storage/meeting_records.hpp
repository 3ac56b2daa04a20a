// Records of meetings as exchanged with the UI and stored in `meetings`:
// JSON keys in field order, optional fields written as null, unknown keys
// ignored on reading, errors in the strict JSON texts of core/json.hpp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace store {

using core::fail;

// One transcript segment; times in ms from the start of the recording.
struct Segment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::string text;
  std::string speaker;

  Json to_json() const;
  [[nodiscard]] static Result<Segment> from_json(const Json& json);
  bool operator==(const Segment&) const = default;
};

// An image of a stored meeting; rel_path is relative to the meeting folder.
struct MeetingImage {
  std::string id;
  std::int64_t t_ms = 0;
  std::string rel_path;
  std::string caption;

  Json to_json() const;
  [[nodiscard]] static Result<MeetingImage> from_json(const Json& json);
  bool operator==(const MeetingImage&) const = default;
};

struct Attendee {
  std::optional<std::string> name;
  std::optional<std::string> email;

  Json to_json() const;
  [[nodiscard]] static Result<Attendee> from_json(const Json& json);
  bool operator==(const Attendee&) const = default;
};

// A capture file waiting to be moved into the new meeting's folder.
struct ImageInput {
  std::string src_path;
  std::string caption;
  std::int64_t t_ms = 0;

  Json to_json() const;
  [[nodiscard]] static Result<ImageInput> from_json(const Json& json);
  bool operator==(const ImageInput&) const = default;
};

struct FullMeeting {
  std::string id;
  std::string title;
  std::optional<std::string> project_id;
  std::int64_t created_at = 0;
  std::optional<std::string> dir_path;
  std::vector<Segment> segments;
  std::string notes;
  std::string summary;
  std::string enhanced_notes;
  std::vector<MeetingImage> images;
  std::optional<std::vector<Attendee>> attendees;

  // Not serialised. Set by store::get_meeting when the stored transcript did
  // not parse: `segments` is then empty only for display, and nothing may be
  // written back from it ("transcript.md" and the column are left alone).
  bool transcript_unreadable = false;

  Json to_json() const;
  [[nodiscard]] static Result<FullMeeting> from_json(const Json& json);
};

// Argument of store::insert_meeting.
struct SaveMeetingInput {
  std::string title;
  std::optional<std::string> project_id;
  std::vector<Segment> segments;
  std::string notes;
  std::string summary;
  std::vector<ImageInput> images;
  std::optional<std::vector<Attendee>> attendees;

  Json to_json() const;
  [[nodiscard]] static Result<SaveMeetingInput> from_json(const Json& json);
};

// One row of a meeting list.
struct MeetingMeta {
  std::string id;
  std::string title;
  std::optional<std::string> project_id;
  std::int64_t created_at = 0;
  bool has_summary = false;
  std::string snippet;
  bool is_favorite = false;

  Json to_json() const;
  [[nodiscard]] static Result<MeetingMeta> from_json(const Json& json);
  bool operator==(const MeetingMeta&) const = default;
};

// One row of the attendee list.
struct MeetingAttendees {
  std::string id;
  std::string title;
  std::optional<std::string> project_id;
  std::int64_t created_at = 0;
  std::vector<Attendee> attendees;
  // The stored names of the directory's people whose lines are in the
  // meeting's transcript, so people the user named count as met.
  std::vector<std::string> speakers;

  Json to_json() const;
  [[nodiscard]] static Result<MeetingAttendees> from_json(const Json& json);
};

// A note written by one author; a meeting's notes are derived from these.
struct NoteEntry {
  std::string id;
  std::string meeting_id;
  std::optional<std::string> author_id;
  std::string author_name;
  std::string text;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  Json to_json() const;
  [[nodiscard]] static Result<NoteEntry> from_json(const Json& json);
  bool operator==(const NoteEntry&) const = default;
};

// One hit of the full-text transcript search.
struct TranscriptHit {
  std::string meeting_id;
  std::string title;
  std::string snippet;  // matches wrapped in "**"
  std::int64_t created_at = 0;

  Json to_json() const;
  [[nodiscard]] static Result<TranscriptHit> from_json(const Json& json);
  bool operator==(const TranscriptHit&) const = default;
};

// Any list of records as a JSON array.
template <class T>
Json to_json_array(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

}  // namespace store
