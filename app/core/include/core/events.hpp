// Backend -> UI events ("recording://status" and friends). The desktop layer
// and the browser host implement EventSink; tests record into a fake.
// emit() may be called from any thread.
#pragma once
#include <string_view>

#include "core/json.hpp"

namespace core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // To the window with this label only ("main", "copilot", "dictation").
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

// Drops everything; the default until a host is attached.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

}  // namespace core
