// Meeting detection over a scripted fake probe: which label wins, the rising
// edge, failed and hung probes, and the quiet while recording or switched off.
#include "shell/detect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "recording_sink.hpp"
#include "test_dir.hpp"

namespace {

using namespace std::chrono_literals;

// A probe that prints the text of `answer` (or hangs when it says "hang")
// and counts its runs in `runs`.
class FakeProbe {
 public:
  // The script reads the answer file at each run, so a test changes the answer without touching
  // the script. The exec replaces the shell with sleep, so killing that one process ends the hang.
  FakeProbe() {
    // The temporary stream closes at the end of the statement, so the script is completely written
    // before it is made executable and run.
    std::ofstream(script()) << "#!/bin/sh\n"
                            << "echo run >> '" << (dir.path() / "runs").string() << "'\n"
                            << "answer=$(cat '" << (dir.path() / "answer").string() << "')\n"
                            << "[ \"$answer\" = hang ] && exec sleep 30\n"
                            << "printf '%s\\n' \"$answer\"\n";
    ::chmod(script().c_str(), 0755);
    answer("");
  }
  std::filesystem::path script() const { return dir.path() / "sonvel-detect"; }
  void answer(const std::string& text) { std::ofstream(dir.path() / "answer") << text; }
  // Counts the lines the script has appended so far; 0 when it never ran and the file does not
  // exist.
  int runs() const {
    std::ifstream in(dir.path() / "runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  TestDir dir;
};

}  // namespace

TEST(Detection, SourceFollowsTheLabelsPriorityNotTheirOrder) {
  struct Case {
    std::vector<std::string> apps;
    std::string source, kind;
  };
  // Zoom, Teams and Webex each win over the browser, and Teams wins over Webex although it is
  // listed second. Labels match by exact case, so "zoom" is as unknown as "Slack": both give the
  // general source and an empty kind.
  const Case cases[] = {
      {{"Browser", "Zoom"}, "Zoom", "Zoom"},
      {{"Webex", "Microsoft Teams"}, "Microsoft Teams", "Microsoft Teams"},
      {{"Browser", "Webex"}, "Webex", "Webex"},
      {{"Browser"}, "your browser (Google Meet?)", "Browser"},
      {{"Slack"}, "a meeting", ""},
      {{"zoom"}, "a meeting", ""},
      {{}, "a meeting", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect::pick_source(c.apps), c.source);
    EXPECT_EQ(detect::pick_kind(c.apps), c.kind);
  }
}

TEST(Detection, ProbeAnswersThatCountAsFailed) {
  // Both keys must be present with the right types, down to the elements of apps, and nothing may
  // follow the object.
  for (const char* text : {"", "not json", R"({"micInUse":true})", R"({"apps":[]})", R"({"micInUse":"yes","apps":[]})",
                           R"({"micInUse":true,"apps":"Zoom"})", R"({"micInUse":true,"apps":[1]})",
                           R"({"micInUse":true,"apps":[]} {})", R"([true,[]])"}) {
    EXPECT_FALSE(detect::parse_status(text)) << text;
  }
  // Key order, surrounding white space and unknown keys do not matter.
  auto ok = detect::parse_status("  {\"apps\":[\"Zoom\"],\"micInUse\":true,\"extra\":1}\n");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->mic_in_use);
  EXPECT_EQ(ok->apps, std::vector<std::string>{"Zoom"});
}

TEST(Detection, AnnouncesOncePerMeetingAndStaysQuietWhileRecordingOrOff) {
  FakeProbe probe;
  auto enabled = commands::make_flag(true);
  auto recording = commands::make_flag(false);
  detect::Detector detector(probe.script(), enabled, recording);

  // Lists the browser as well, so the expected events also show the priority at work.
  const std::string zoom = R"({"micInUse":true,"apps":["Browser","Zoom"]})";
  const std::string browser = R"({"micInUse":true,"apps":["Browser"]})";
  struct Step {
    std::string answer;
    bool enabled, recording;
    std::string event;  // "" when nothing is announced
    bool probed;
  };
  // The steps build on each other, as one detector carries its state through all of them. The
  // failed probe at step 2 ends the meeting, so the browser is announced at step 3. Recording at
  // step 4 does not end it, so step 5 stays silent. An empty app list with the microphone in use,
  // at step 12, announces nothing.
  const Step steps[] = {
      {zoom, true, false, R"({"kind":"Zoom","source":"Zoom"})", true},
      {zoom, true, false, "", true},
      {"garbled {", true, false, "", true},
      {browser, true, false, R"j({"kind":"Browser","source":"your browser (Google Meet?)"})j", true},
      {browser, true, true, "", false},
      // The meeting outlives its recording: not announced again.
      {browser, true, false, "", true},
      {R"({"micInUse":false,"apps":["Zoom"]})", true, false, "", true},
      {R"({"micInUse":true,"apps":["Slack"]})", true, false, R"({"kind":"","source":"a meeting"})", true},
      {zoom, false, false, "", false},
      {R"({"micInUse":true,"apps":["Microsoft Teams"]})", true, false,
       R"({"kind":"Microsoft Teams","source":"Microsoft Teams"})", true},
      {R"({"micInUse":true})", true, false, "", true},
      {R"({"micInUse":true,"apps":[]})", true, false, "", true},
      {R"({"micInUse":true,"apps":["Webex"]})", true, false, R"({"kind":"Webex","source":"Webex"})", true},
  };
  int step = 0;
  for (const auto& s : steps) {
    probe.answer(s.answer);
    enabled->store(s.enabled);
    recording->store(s.recording);
    // The count only grows, so the difference shows whether this one tick started the probe.
    const int before = probe.runs();
    auto event = detector.tick();
    // No event is compared as an empty text.
    EXPECT_EQ(event ? event->dump() : "", s.event) << "step " << step;
    EXPECT_EQ(probe.runs() - before, s.probed ? 1 : 0) << "step " << step;
    ++step;
  }
}

TEST(Detection, AHungProbeIsKilledAndCountsAsFailed) {
  FakeProbe probe;
  probe.answer("hang");
  auto started = std::chrono::steady_clock::now();
  // The script would sleep for 30 seconds. Returning in under 3 shows that poll gave up at its 300
  // ms limit and did not wait for the process to end.
  EXPECT_FALSE(detect::poll(probe.script(), 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // Long enough for an answering probe to start on a loaded machine.
  detect::Detector detector(probe.script(), commands::make_flag(true), commands::make_flag(false), 3s);
  // The hung probe uses up the full 3 seconds here and then counts as no meeting, so the same
  // detector can still announce the next answer.
  EXPECT_FALSE(detector.tick());
  probe.answer(R"({"micInUse":true,"apps":["Zoom"]})");
  EXPECT_TRUE(detector.tick());
}

TEST(Detection, TheThreadEmitsToEveryWindow) {
  // The thread lives as long as the process, and so does its handle.
  static auto* app = new commands::AppContext;
  FakeProbe probe;
  auto events = std::make_shared<test_support::RecordingSink>();
  app->set_events(events);
  probe.answer(R"({"micInUse":true,"apps":["Zoom"]})");
  auto enabled = commands::make_flag(true);
  ASSERT_TRUE(detect::spawn(*app, enabled, commands::make_flag(false), 20ms, probe.script()));
  // Kept in a variable and asserted only after the flag is off. An assertion here would leave the
  // test early with the thread still probing a folder that is about to be deleted.
  const bool announced = events->wait_for_count(1, 10s);
  enabled->store(false);  // no more probes once the probe's folder is gone
  ASSERT_TRUE(announced);
  // Only the first event is looked at. The probe repeats every 20 ms with the same answer.
  auto event = events->events()[0];
  EXPECT_EQ(event.label, "");
  EXPECT_EQ(event.name, "meeting://detected");
  EXPECT_EQ(event.payload, (Json{{"kind", "Zoom"}, {"source", "Zoom"}}));
}
