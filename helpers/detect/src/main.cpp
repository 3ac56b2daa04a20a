// sonvel-detect: one line saying whether the microphone is in use and which
// meeting programs run, then exit. The microphone counts as in use when a
// recording stream (an uncorked source-output) reads the default source;
// monitors of outputs and playback do not count. Programs are found by
// their exact /proc/<pid>/comm name. Never starts a sound server, never
// waits long, never writes to stderr.
#include <dirent.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Limit for the whole talk with the server, from connecting to the last answer, not for each step.
constexpr auto kPulseLimit = std::chrono::milliseconds(1500);

// The order of the rows is the order of the labels in the output, and rows may share a label. The
// kernel cuts comm names to 15 bytes, so a longer name here could not match; "teams-for-linux"
// just fits.
constexpr std::pair<std::string_view, std::string_view> kMeetingPrograms[] = {
    {"zoom", "Zoom"},
    {"teams", "Microsoft Teams"},
    {"teams-for-linux", "Microsoft Teams"},
    {"webex", "Webex"},
    {"chrome", "Browser"},
    {"chromium", "Browser"},
    {"firefox", "Browser"},
    {"firefox-esr", "Browser"},
    {"brave", "Browser"},
    {"msedge", "Browser"},
};

// State shared by mic_in_use() and the PulseAudio callbacks, which get it as their data pointer.
// The callbacks run inside the main loop calls on the same thread, so no lock is needed, but the
// Probe must outlive the context.
struct Probe {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  int pending = 0;  // operations still to answer
  bool failed = false;
  std::string default_source;
  uint32_t source_index = PA_INVALID_INDEX;
  bool source_is_monitor = false;
  std::vector<uint32_t> live_outputs;  // source indexes of uncorked recordings
};

// Called with the source, then once more with eol set. An unknown source brings only the eol call,
// with a negative value; source_index then stays invalid and the answer is "not in use".
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* p = static_cast<Probe*>(data);
  if (eol) {
    --p->pending;
    return;
  }
  if (!info) return;
  p->source_index = info->index;
  p->source_is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
}

void on_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto* p = static_cast<Probe*>(data);
  if (eol) {
    --p->pending;
    return;
  }
  // A corked stream is paused and records nothing, so it is left out. The source is stored
  // unchecked because the default source's index may not be known yet.
  if (info && !info->corked) p->live_outputs.push_back(info->source);
}

// Second step: the server's answer names the default source, and only then can that source be
// asked for.
void on_server(pa_context* c, const pa_server_info* info, void* data) {
  auto* p = static_cast<Probe*>(data);
  --p->pending;
  if (!info || !info->default_source_name) {
    p->failed = true;
    return;
  }
  p->default_source = info->default_source_name;
  // Both requests are counted before this callback returns, so pending goes 1, 0, 2 and the
  // waiting loop cannot see the 0 and stop early.
  p->pending += 2;
  // The unref gives up only this reference; the request goes on and its callback still comes. A
  // request that could not be made would never lower pending, so failed ends the wait instead.
  if (auto* op = pa_context_get_source_info_by_name(c, info->default_source_name, on_source, p)) pa_operation_unref(op);
  else p->failed = true;
  if (auto* op = pa_context_get_source_output_info_list(c, on_output, p)) pa_operation_unref(op);
  else p->failed = true;
}

// First step: once the context is ready, ask for the server info. That raises pending before the
// loop in mic_in_use() can see the ready state.
void on_state(pa_context* c, void* data) {
  auto* p = static_cast<Probe*>(data);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      ++p->pending;
      if (auto* op = pa_context_get_server_info(c, on_server, p)) pa_operation_unref(op);
      else p->failed = true;
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      p->failed = true;
      break;
    default:
      break;
  }
}

bool mic_in_use() {
  Probe p;
  p.loop = pa_mainloop_new();
  if (!p.loop) return false;
  auto* proplist = pa_proplist_new();
  pa_proplist_sets(proplist, PA_PROP_APPLICATION_NAME, "sonvel-detect");
  p.context = pa_context_new_with_proplist(pa_mainloop_get_api(p.loop), "sonvel-detect", proplist);
  pa_proplist_free(proplist);
  bool answer = false;
  if (p.context) {
    pa_context_set_state_callback(p.context, on_state, &p);
    // The flag keeps the library from starting a server when none runs; the connection then fails
    // and the answer is false.
    if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      const auto deadline = Clock::now() + kPulseLimit;
      bool started = false;
      while (!p.failed) {
        if (pa_context_get_state(p.context) == PA_CONTEXT_READY) started = true;
        // pending is also 0 before the connection is up, so it means "all answered" only once
        // started is set.
        if (started && p.pending == 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // The timeout is in microseconds. Waits are cut into slices of at most 50 ms, and the last
        // one to what is left: with 20 ms to go it waits 20 ms.
        if (pa_mainloop_prepare(p.loop, static_cast<int>(std::min<long long>(left, 50'000))) < 0 ||
            pa_mainloop_poll(p.loop) < 0 || pa_mainloop_dispatch(p.loop) < 0)
          break;
      }
      // The loop also ends on a timeout or a loop error, so completeness is tested again; a partly
      // received list never gives an answer.
      if (!p.failed && started && p.pending == 0 && p.source_index != PA_INVALID_INDEX && !p.source_is_monitor) {
        for (uint32_t source : p.live_outputs)
          if (source == p.source_index) answer = true;
      }
      // Disconnecting runs on_state once more with the terminated state, so p must still be alive.
      // The context goes before the loop whose API it uses.
      pa_context_disconnect(p.context);
    }
    pa_context_unref(p.context);
  }
  pa_mainloop_free(p.loop);
  return answer;
}

std::vector<std::string> running_meeting_apps() {
  // The views point into the constant table, so they stay valid after line is gone.
  std::set<std::string_view> found;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      std::string_view name = entry->d_name;
      // Only the all-digit entries of /proc are processes.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
      std::ifstream comm("/proc/" + std::string(name) + "/comm");
      std::string line;
      // A process can end between the listing and this read; it is then skipped. getline drops the
      // newline that ends comm.
      if (!std::getline(comm, line)) continue;
      for (const auto& [program, label] : kMeetingPrograms)
        if (line == program) found.insert(label);
    }
    closedir(proc);
  }
  std::vector<std::string> labels;
  for (const auto& [program, label] : kMeetingPrograms) {
    // erase gives 1 for a label's first row and 0 afterwards, so chrome and firefox together yield
    // one "Browser", at the place of the chrome row.
    if (found.erase(label)) labels.emplace_back(label);
  }
  return labels;
}

// Only the two escapes the fixed labels could ever need.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The status is 0 even when the sound server could not be asked; that case reads as micInUse
// false.
int main() {
  const bool mic = mic_in_use();
  std::string line = std::string("{\"micInUse\":") + (mic ? "true" : "false") + ",\"apps\":[";
  bool first = true;
  for (const auto& label : running_meeting_apps()) {
    if (!first) line += ',';
    first = false;
    line += json_string(label);
  }
  line += "]}\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}
