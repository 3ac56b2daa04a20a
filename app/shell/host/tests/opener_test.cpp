/*
 * Runs check_open_url over accepted and refused links and pins the wording of its refusal.
 */
#include "host/opener.hpp"

#include <gtest/gtest.h>

TEST(OpenUrl, AllowsWebMailPhoneAndSettingsOnly) {
  // Schemes match in any case. "https:example.org" has an allowed scheme but lacks the two
  // slashes; ":x" has an empty scheme; the newline and the space are refused wherever they stand
  // in the link.
  struct Case {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"https://example.org/x?y=1", true},
      {"HTTP://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+441234", true},
      {"x-apple.systempreferences:com.apple.preference.sound", true},
      {"ms-settings:privacy-microphone", true},
      {"ftp://example.org/file", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:example.org", false},
      {"https://example.org/\nx", false},
      {"https://exa mple.org", false},
      {"", false},
      {":x", false},
  };
  for (auto& c : cases) EXPECT_EQ(host::check_open_url(c.url).has_value(), c.allowed) << c.url;
  EXPECT_EQ(host::check_open_url("ftp://h/f").error(), "url not allowed: ftp://h/f");
}
