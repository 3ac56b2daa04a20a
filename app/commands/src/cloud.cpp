// The cloud transcription job and its command. One call is one job: upload,
// sign, start, poll, then delete the uploaded object whatever happened.
#include "commands/cloud.hpp"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/app_state.hpp"
#include "config/app_config.hpp"
#include "core/fs_path.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "storage/settings.hpp"

namespace cloud {
namespace fs = std::filesystem;
using store::Segment;

namespace {

// Where uploads go and the key sent there. configured_backend trims `url` and strips its trailing
// slashes, so paths beginning with "/" can be appended directly.
struct Backend {
  std::string url;
  std::string key;
};

// For " \tab\n" the first kept index is 2 and the last is 3, so two characters, "ab", remain.
// Blank text returns early, since npos cannot serve as a start for substr.
std::string trimmed(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return std::string(s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1));
}

// Strips every trailing slash, not just one: "host//" becomes "host" and "/" becomes empty.
std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The settings when set and not blank, else the build's values.
Backend configured_backend(commands::AppContext& app) {
  const config::HostedBackend built = config::hosted_backend();
  Backend backend{built.url, built.key};
  if (auto* state = app.state<commands::AppState>()) {
    // This lock is released before the first request. Without an AppState, or when the lock fails,
    // the built-in values stand and no error is raised; url and key are each decided on their own.
    if (auto db = state->db.lock()) {
      auto url = store::get_setting(**db, kBackendUrlSetting);
      auto key = store::get_setting(**db, kBackendKeySetting);
      if (url && !trimmed(*url).empty()) backend.url = *url;
      if (key && !trimmed(*key).empty()) backend.key = trimmed(*key);
    }
  }
  // Trimming comes first: in "host/ " the blank would hide the slash from the second step.
  backend.url = without_trailing_slash(trimmed(backend.url));
  return backend;
}

// The folder every uploadable recording lives in, links resolved.
fs::path recordings_folder(commands::AppContext& app) {
  fs::path data = app.data_dir();
  if (data.empty())
    if (auto* state = app.state<commands::AppState>()) data = state->data_dir;
  std::error_code ec;
  // On failure this returns an empty path, which check_request refuses.
  return fs::weakly_canonical(data / "cloud", ec);
}

// Runs before anything is sent. Both addresses are tested because the caller's token goes to each
// of them, and the first failing test gives the error text.
Status check_request(commands::AppContext& app, const Backend& backend, const std::string& wav_path,
                     const std::string& endpoint) {
  if (backend.url.empty()) return core::fail("cloud transcription is not configured");
  if (!core::http::token_may_go(endpoint)) return core::fail("endpoint must use https: " + endpoint);
  if (!core::http::token_may_go(backend.url))
    return core::fail("hosted backend address must use https: " + backend.url);
  const fs::path folder = recordings_folder(app);
  std::error_code ec;
  // Links and ".." are resolved before the comparison, so a path that merely starts with the
  // folder's name but leads elsewhere is refused. A relative path and the folder itself are
  // refused as well.
  const fs::path resolved = fs::weakly_canonical(fs::path(wav_path), ec);
  if (wav_path.empty() || folder.empty() || ec || !fs::path(wav_path).is_absolute() ||
      resolved == folder || !core::is_within(resolved, folder))
    return core::fail("audio file is outside the recordings folder: " + wav_path);
  return {};
}

std::string object_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A clock set before 1970 gives a negative count, which becomes "rec-0.wav".
  return "rec-" + std::to_string(ms < 0 ? 0 : ms) + ".wav";
}

// An empty file is no error and gives an empty string. The messages carry no prefix; run adds
// "could not read audio: ".
Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return core::fail(std::strerror(errno));
  return bytes.str();
}

bool ok_status(int status) { return status >= 200 && status <= 299; }

// One job's requests, all with the caller's token.
class Job {
 public:
  Job(const Backend& backend, std::string endpoint, std::string token, const Timing& timing)
      : backend_(backend), endpoint_(std::move(endpoint)), token_(std::move(token)), timing_(timing) {}

  // The bearer token goes on each request, but the backend key just where `with_key` is set. Calls
  // to the transcription endpoint pass false, so that service does not receive the key.
  core::http::Request request(std::string method, std::string url, bool with_key) const {
    core::http::Request r{.method = std::move(method), .url = std::move(url)};
    r.headers.push_back("Authorization: Bearer " + token_);
    if (with_key) r.headers.push_back("apikey: " + backend_.key);
    r.idle_timeout = timing_.request_limit;
    return r;
  }

  std::string object_url(const std::string& name) const { return backend_.url + "/storage/v1/object/audio/" + name; }

  // Returns at the first failing step and does not clean up after itself; transcribe deletes the
  // uploaded object whichever way this ends.
  Result<std::vector<Segment>> run(commands::AppContext& app, const std::string& wav_path, const std::string& name) const {
    auto bytes = read_file(wav_path);
    if (!bytes) return core::fail("could not read audio: " + bytes.error());

    auto upload = request("POST", object_url(name), true);
    upload.headers.push_back("content-type: audio/wav");
    upload.body = std::move(*bytes);
    auto uploaded = core::http::send(upload);
    if (!uploaded) return core::fail("audio upload failed: " + uploaded.error());
    // If the reply's body could not be read completely, the message gives the status with no body
    // text.
    if (!ok_status(uploaded->status))
      return core::fail("audio upload failed (" + core::http::status_line(uploaded->status) + "): " +
                        (uploaded->read_error ? std::string() : uploaded->body));

    auto sign = request("POST", backend_.url + "/storage/v1/object/sign/audio/" + name, true);
    sign.headers.push_back("content-type: application/json");
    sign.body = Json{{"expiresIn", 3600}}.dump();
    auto signed_reply = core::http::send(sign);
    if (!signed_reply) return core::fail("signing failed: " + signed_reply.error());
    if (!ok_status(signed_reply->status))
      return core::fail("signing failed (" + std::to_string(signed_reply->status) + ")");
    auto signed_url = signed_path(signed_reply->body);
    if (!signed_url) return core::fail("signing failed: " + signed_url.error());

    emit_stage(app, "transcribing");

    auto start = request("POST", endpoint_ + "/api/transcribe", false);
    start.headers.push_back("content-type: application/json");
    // The signed path is appended without a separator, so it must begin with "/". The service gets
    // this signed address for fetching the audio and needs no backend key.
    start.body = Json{{"audioUrl", backend_.url + "/storage/v1" + *signed_url}}.dump();
    auto started = core::http::send(start);
    if (!started) return core::fail("transcription request failed: " + started.error());
    // The body decides here, not the HTTP status: a JSON object with an id means accepted, and one
    // without an id fails with its own "error" text or a fixed fallback.
    auto reply = core::json::parse(started->body);
    if (!reply || !reply->is_object()) return core::fail("transcription request failed: " + reply_error(reply));
    auto id = optional_text(*reply, "id");
    auto error = optional_text(*reply, "error");
    if (!id || !error) return core::fail("transcription request failed: " + (!id ? id.error() : error.error()));
    if (!*id) return core::fail(error->value_or("transcription rejected"));

    // The time allowed counts from the accepted start, not from the upload. A steady clock keeps
    // changes to the system time from shortening or stretching it.
    const auto deadline = std::chrono::steady_clock::now() + timing_.deadline;
    for (;;) {
      // Sleeping first puts the first poll one interval after the start. With an interval of 5 s
      // and a deadline of 12 s, ignoring request time, polls happen at 5 and 10 s, and the wake-up
      // at 15 s reports the timeout.
      std::this_thread::sleep_for(timing_.poll_interval);
      if (std::chrono::steady_clock::now() > deadline) return core::fail("transcription timed out");
      auto polled = core::http::send(request("GET", endpoint_ + "/api/transcribe?id=" + **id, false));
      if (!polled) return core::fail("transcription poll failed: " + polled.error());
      auto outcome = poll_outcome(polled->body);
      // One failed or unreadable poll ends the job; there is no retry.
      if (!outcome) return core::fail("transcription poll failed: " + outcome.error());
      if (outcome->done) {
        if (outcome->error) return core::fail(*outcome->error);
        return std::move(outcome->segments);
      }
    }
  }

  // The reply is ignored, so a failed delete does not change the job's result. It is also sent
  // when the upload itself failed and there may be nothing to delete.
  void remove_object(const std::string& name) const { (void)core::http::send(request("DELETE", object_url(name), true)); }

 private:
  // `done` false means poll again. When it is true, a set `error` is the failure text; otherwise
  // `segments` is the result, possibly empty.
  struct PollOutcome {
    bool done = false;
    std::optional<std::string> error;
    std::vector<Segment> segments;
  };

  // Call it just for a reply that failed to parse or is not an object; it picks the message for
  // whichever of the two applies.
  static std::string reply_error(const Result<Json>& reply) {
    return reply ? core::json::invalid_type(*reply, "a JSON object") : reply.error();
  }

  // A string field that may be absent (or null); any other type is an error.
  static Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return core::fail(core::json::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
  }

  static Result<std::string> signed_path(const std::string& body) {
    auto reply = core::json::parse(body);
    if (!reply || !reply->is_object()) return core::fail(reply_error(reply));
    auto it = reply->find("signedURL");
    if (it == reply->end()) return core::fail("missing field `signedURL`");
    // Unlike optional_text, a null value is an error here, since the job cannot go on without the
    // address.
    if (!it->is_string()) return core::fail(core::json::invalid_type(*it, "a string"));
    return it->get<std::string>();
  }

  static Result<PollOutcome> poll_outcome(const std::string& body) {
    auto reply = core::json::parse(body);
    if (!reply || !reply->is_object()) return core::fail(reply_error(reply));
    auto status = TRY(optional_text(*reply, "status"));
    auto error = TRY(optional_text(*reply, "error"));
    PollOutcome out;
    // An absent status equals neither text, so it counts as still running, as does any other word.
    // An "error" text under another status does not end the job.
    if (status == "error") {
      out.done = true;
      out.error = error.value_or("transcription failed");
    } else if (status == "completed") {
      out.done = true;
      auto it = reply->find("segments");
      // Completed with absent or null segments is a success with an empty list. One malformed
      // segment fails the whole reply.
      if (it != reply->end() && !it->is_null()) {
        if (!it->is_array()) return core::fail(core::json::invalid_type(*it, "a sequence"));
        for (const Json& item : *it) out.segments.push_back(TRY(Segment::from_json(item)));
      }
    }
    return out;
  }

  Backend backend_;
  std::string endpoint_;
  std::string token_;
  Timing timing_;
};

}  // namespace

// Swallowing exceptions also protects the cleanup: run calls this after the upload, and an
// exception escaping there would skip remove_object in transcribe.
void emit_stage(commands::AppContext& app, std::string_view stage) {
  try {
    app.events().emit(kStatusEvent, Json{{"stage", stage}});
  } catch (...) {
    // A window that cannot hear us does not stop the job.
  }
}

Result<std::vector<Segment>> transcribe(commands::AppContext& app, const std::string& wav_path,
                                        const std::string& access_token, const std::string& endpoint) {
  const Backend backend = configured_backend(app);
  TRY_VOID(check_request(app, backend, wav_path, endpoint));
  const Timing timing = app.state<Timing>() ? *app.state<Timing>() : Timing{};

  const Job job(backend, without_trailing_slash(endpoint), access_token, timing);
  // Chosen here and not in run, so that the upload and the delete name the same object.
  const std::string name = object_name();
  emit_stage(app, "uploading");
  auto outcome = job.run(app, wav_path, name);
  job.remove_object(name);
  // The local recording is deleted after a success only; a failure leaves it in place, so the same
  // path can be sent again. A failed delete does not spoil the transcript.
  if (outcome) {
    std::error_code ignored;
    fs::remove(wav_path, ignored);
  } else {
    core::log::line("cloud: ", "transcription failed: " + outcome.error());
  }
  return outcome;
}

}  // namespace cloud

namespace commands {

// The three text arguments share one type, so their binders must keep the lambda's order: path,
// token, endpoint. A swap would compile.
void register_cloud_commands(CommandTable& table) {
  table.add_async(
      "cloud_transcribe", "cloud task failed: ",
      [](AppContext& app, const std::string& wav_path, const std::string& token, const std::string& endpoint) {
        return cloud::transcribe(app, wav_path, token, endpoint);
      },
      app(), arg<std::string>("wavPath"), arg<std::string>("accessToken"), arg<std::string>("endpoint"));
}

}  // namespace commands
