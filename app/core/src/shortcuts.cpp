// Accelerator texts: the grammar, the key names we know (with their X11
// keysyms, plain numbers, so no X header is needed here) and the printed form.
#include "core/shortcuts.hpp"

#include <array>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace shortcuts {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};

// Named keys; letters, digits and F-keys are computed.
constexpr std::array kNamedKeys{
    NamedKey{"Space", 0x20},       NamedKey{"Enter", 0xff0d},      NamedKey{"Return", 0xff0d},
    NamedKey{"Tab", 0xff09},       NamedKey{"Escape", 0xff1b},     NamedKey{"Esc", 0xff1b},
    NamedKey{"Backspace", 0xff08}, NamedKey{"Delete", 0xffff},     NamedKey{"Insert", 0xff63},
    NamedKey{"Home", 0xff50},      NamedKey{"End", 0xff57},        NamedKey{"PageUp", 0xff55},
    NamedKey{"PageDown", 0xff56},  NamedKey{"Up", 0xff52},         NamedKey{"Down", 0xff54},
    NamedKey{"Left", 0xff51},      NamedKey{"Right", 0xff53},      NamedKey{"Minus", 0x2d},
    NamedKey{"-", 0x2d},           NamedKey{"Equal", 0x3d},        NamedKey{"=", 0x3d},
    NamedKey{"Plus", 0x2b},        NamedKey{"Comma", 0x2c},        NamedKey{",", 0x2c},
    NamedKey{"Period", 0x2e},      NamedKey{".", 0x2e},            NamedKey{"Slash", 0x2f},
    NamedKey{"/", 0x2f},           NamedKey{"Semicolon", 0x3b},    NamedKey{";", 0x3b},
    NamedKey{"Quote", 0x27},       NamedKey{"'", 0x27},            NamedKey{"Backquote", 0x60},
    NamedKey{"`", 0x60},           NamedKey{"BracketLeft", 0x5b},  NamedKey{"[", 0x5b},
    NamedKey{"BracketRight", 0x5d}, NamedKey{"]", 0x5d},           NamedKey{"Backslash", 0x5c},
    NamedKey{"\\", 0x5c},
};

// Case is ignored, and the four control spellings map to one bit, so "ctrl" and "CmdOrCtrl" give
// equal results. Nullopt means the piece may still be a key.
std::optional<unsigned> modifier_of(std::string_view piece) {
  using core::text::ascii_fold_equal;
  for (auto name : {"CmdOrCtrl", "CommandOrControl", "Control", "Ctrl"})
    if (ascii_fold_equal(piece, name)) return kControl;
  if (ascii_fold_equal(piece, "Alt")) return kAlt;
  if (ascii_fold_equal(piece, "Shift")) return kShift;
  return std::nullopt;
}

// Fills key and keysym but leaves the modifiers to parse().
std::optional<Accelerator> key_of(std::string_view piece) {
  Accelerator a;
  if (piece.size() == 1) {
    // Stored in upper case for printing, so "a" and "A" both give key "A" with keysym 0x61.
    const char c = core::text::ascii_upper(piece[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      a.key = std::string(1, c);
      // The X keysym of a letter is its lower-case code.
      a.keysym = static_cast<std::uint32_t>(core::text::ascii_lower(c));
      return a;
    }
  }
  // A lone "F" was already taken as a letter above. Two or three characters leave room for one or
  // two digits, so n cannot overflow.
  if (piece.size() >= 2 && piece.size() <= 3 && (piece[0] == 'F' || piece[0] == 'f')) {
    int n = 0;
    bool digits = true;
    for (char c : piece.substr(1)) {
      if (c < '0' || c > '9') digits = false;
      n = n * 10 + (c - '0');
    }
    // The leading-zero test rejects "F05", which would otherwise be a second spelling of F5.
    if (digits && piece[1] != '0' && n >= 1 && n <= 24) {
      a.key = "F" + std::to_string(n);
      // F-key keysyms are consecutive from F1 at 0xffbe: F5 gives 0xffbe + 4 = 0xffc2.
      a.keysym = 0xffbe + static_cast<std::uint32_t>(n - 1);
      return a;
    }
  }
  for (const auto& named : kNamedKeys) {
    if (core::text::ascii_fold_equal(piece, named.name)) {
      // The table's spelling replaces the user's casing, but an alias stays itself: "esc" becomes
      // "Esc", not "Escape".
      a.key = std::string(named.name);
      a.keysym = named.keysym;
      return a;
    }
  }
  return std::nullopt;
}

// Every '+' separates; the plus key itself is spelled "Plus".
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the end to close the last piece, so "Ctrl+" yields "Ctrl" and an empty
  // piece, which parse() rejects.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '+') {
      pieces.push_back(core::text::trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return pieces;
}

// add() fails with a fixed message and drops the handler; remove() has nothing to undo.
class NoDisplay final : public GlobalShortcuts {
 public:
  Status add(const Accelerator&, Handler) override { return core::fail(std::string(kNoDisplay)); }
  void remove(const Accelerator&) override {}
};

}  // namespace

// The order is fixed, so "Shift+Ctrl+a" prints as "Control+Shift+A" and parses back to the same
// accelerator.
std::string Accelerator::text() const {
  std::string out;
  if (modifiers & kControl) out += "Control+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kShift) out += "Shift+";
  return out + key;
}

// Stops at the first problem and returns its reason without the full text, which
// invalid_shortcut() can add.
Result<Accelerator> parse(std::string_view text) {
  if (core::text::is_blank(text)) return core::fail("empty shortcut");
  unsigned modifiers = 0;
  std::optional<Accelerator> main;
  for (auto piece : pieces_of(text)) {
    if (piece.empty()) return core::fail("empty key name (a \"+\" too many?)");
    if (auto modifier = modifier_of(piece)) {
      if (main) return core::fail("modifier " + shortcuts::quoted(piece) + " after the main key");
      // Repeating a modifier sets the same bit again and is accepted.
      modifiers |= *modifier;
      continue;
    }
    auto key = key_of(piece);
    if (!key) return core::fail("unknown key " + shortcuts::quoted(piece));
    if (main) return core::fail("more than one main key (" + shortcuts::quoted(main->key) + " and " + shortcuts::quoted(key->key) + ")");
    main = std::move(key);
  }
  if (!main) return core::fail("no main key, only modifiers");
  // Set last, because key_of() produced the key before the collected bits were attached.
  main->modifiers = modifiers;
  return *main;
}

// Callers here name it in full: for a std::string, argument-dependent lookup
// would pick std::quoted instead.
std::string quoted(std::string_view text) { return core::text::debug_quote(text); }

std::string invalid_shortcut(std::string_view text, std::string_view reason) {
  return "invalid shortcut " + shortcuts::quoted(text) + ": " + std::string(reason);
}

std::shared_ptr<GlobalShortcuts> no_display_shortcuts() { return std::make_shared<NoDisplay>(); }

}  // namespace shortcuts
