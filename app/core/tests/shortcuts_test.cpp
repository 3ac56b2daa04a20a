/*
 * Checks how shortcut texts are parsed, printed back and refused, and what registering does
 * without a display. Accepted texts go through parse() and then text(), which gives one fixed
 * spelling whatever the case, spacing or alias of the input. Refused texts are compared with the
 * exact reason.
 */
#include "core/shortcuts.hpp"

#include <gtest/gtest.h>

namespace {

using shortcuts::kAlt;
using shortcuts::kControl;
using shortcuts::kShift;

TEST(Accelerator, ParsesModifiersAndOneKey) {
  struct Case {
    std::string_view text;
    unsigned modifiers;
    std::uint32_t keysym;
    std::string_view printed;
  };
  // Letters carry the keysym of the lower-case character (0x64 for D) but print in upper case.
  // Function keys count up from F1 at 0xffbe, so F12 is 0xffbe + 11 = 0xffc9.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+D", kControl | kShift, 0x64, "Control+Shift+D"},
      {"Control+Alt+k", kControl | kAlt, 0x6b, "Control+Alt+K"},
      {" CmdOrCtrl + Shift+D ", kControl | kShift, 0x64, "Control+Shift+D"},
      {"ctrl+shift+space", kControl | kShift, 0x20, "Control+Shift+Space"},
      {"CommandOrControl+F12", kControl, 0xffc9, "Control+F12"},
      {"Alt+F1", kAlt, 0xffbe, "Alt+F1"},
      {"Shift+7", kShift, 0x37, "Shift+7"},
      {"F24", 0, 0xffd5, "F24"},
      {"Control+Control+Enter", kControl, 0xff0d, "Control+Enter"},
      {"Alt+Plus", kAlt, 0x2b, "Alt+Plus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = shortcuts::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->keysym, c.keysym);
    EXPECT_EQ(parsed->text(), c.printed);
  }
}

TEST(Accelerator, RefusesWhatIsNotOneShortcut) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // "+" separates keys, so "Ctrl++" yields an empty name; the key itself is written Plus.
  const Case cases[] = {
      {"", "empty shortcut"},
      {"   ", "empty shortcut"},
      {"CmdOrCtrl+Shift", "no main key, only modifiers"},
      {"Shift", "no main key, only modifiers"},
      {"Ctrl+Hyper+D", "unknown key \"Hyper\""},
      {"Ctrl+F25", "unknown key \"F25\""},
      {"Ctrl+F0", "unknown key \"F0\""},
      {"Ctrl+D+E", "more than one main key (\"D\" and \"E\")"},
      {"D+Shift", "modifier \"Shift\" after the main key"},
      {"Ctrl++", "empty key name (a \"+\" too many?)"},
      {"Ctrl+\xc3\xa9", "unknown key \"\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = shortcuts::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.reason);
  }
}

TEST(Accelerator, InvalidShortcutTextQuotesAndEscapes) {
  // Quote, backslash and newline each come out as two characters, keeping the message on one line.
  EXPECT_EQ(shortcuts::invalid_shortcut("Ctrl+\"x\\\n", "why"), "invalid shortcut \"Ctrl+\\\"x\\\\\\n\": why");
  EXPECT_EQ(shortcuts::quoted(std::string_view("a\x01", 2)), "\"a\\u{1}\"");
}

TEST(GlobalShortcuts, WithoutDisplayRegisteringFailsWithAClearText) {
  auto registry = shortcuts::no_display_shortcuts();
  auto added = registry->add(*shortcuts::parse("Ctrl+D"), [] {});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), shortcuts::kNoDisplay);
  // Removing a shortcut whose add failed must be harmless; returning is the whole check.
  registry->remove(*shortcuts::parse("Ctrl+D"));
}

}  // namespace
