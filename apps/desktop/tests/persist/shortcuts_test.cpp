#include "persist/settings/shortcuts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace settings {
namespace {

vq::json::Value parse(const char* text) { return *vq::json::parse(text, vq::json::DuplicateKeys::LaterWins); }

TEST(HotkeyComboTest, NormalisesOrRejectsWithTheFixedMessages) {
  struct Case {
    KeyList in;
    std::optional<KeyList> out;
    std::string error;
  } cases[] = {
      {{" command ", "v", "CONTROL"}, KeyList{"Control", "Command", "V"}, ""},
      {{"enter"}, KeyList{"Return"}, ""},
      {{"ENTER"}, KeyList{"Return"}, ""},
      {{"eNtEr", "fn"}, KeyList{"Fn", "Return"}, ""},
      {{" Enter"}, std::nullopt, "unsupported hotkey token: Enter"},
      {{"Fn", "fn"}, KeyList{"Fn"}, ""},
      {{"A", "a"}, KeyList{"A"}, ""},
      {{"A", "B"}, std::nullopt, "hotkey allows at most one main key"},
      {{"Shift", "Control"}, KeyList{"Control", "Shift"}, ""},
      {{"cmd"}, std::nullopt, "unsupported hotkey token: cmd"},
      {{"\u3000ctrl\u00a0"}, std::nullopt, "unsupported hotkey token: ctrl"},  // Unicode white space trimmed
      {{"F1"}, std::nullopt, "unsupported hotkey token: F1"},
      {{"⌘"}, std::nullopt, "unsupported hotkey token: ⌘"},
      {{}, std::nullopt, "hotkey requires at least one key"},
      {{"space", "option", "SHIFT", "command", "Fn", "control"},
       KeyList{"Fn", "Control", "Option", "Shift", "Command", "Space"},
       ""},
      {{"\\", "`"}, std::nullopt, "hotkey allows at most one main key"},
      {{"return", "escape"}, std::nullopt, "hotkey allows at most one main key"},
      {{"A", "B", "cmd"}, std::nullopt, "unsupported hotkey token: cmd"},  // tokens are checked first
      {{"tab"}, KeyList{"Tab"}, ""},
      {{"delete", "option"}, KeyList{"Option", "Delete"}, ""},
      {{"`", "shift"}, KeyList{"Shift", "`"}, ""},
      {{std::string(1 << 20, 'k')},
       std::nullopt,
       "unsupported hotkey token: " + std::string(64, 'k') + "…"},  // a short prefix of a huge token
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& t : c.in) trace += "[" + t.substr(0, 80) + "]";
    SCOPED_TRACE(trace);
    const KeyList before = c.in;
    auto r = validate_hotkey_combo(c.in);
    EXPECT_EQ(c.in, before);  // the input is left alone
    if (c.out) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(HotkeyComboTest, EveryMainKeyIsAcceptedInEitherCase) {
  EXPECT_EQ(MAIN_KEY_TOKENS.size(), 52u);
  for (std::string_view key : MAIN_KEY_TOKENS) {
    SCOPED_TRACE(std::string(key));
    std::string lower(key);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(*validate_hotkey_combo({lower, "command"}), (KeyList{"Command", std::string(key)}));
    EXPECT_EQ(token_rank(key), MAIN_KEY_RANK);
  }
  EXPECT_EQ(token_rank("Fn"), 0);
  EXPECT_EQ(token_rank("Command"), 4);
}

TEST(ValidateShortcutsTest, DefaultsPassUnchanged) {
  ShortcutSettings s;
  ASSERT_TRUE(validate_shortcuts(s));
  EXPECT_EQ(s, ShortcutSettings{});
}

TEST(ValidateShortcutsTest, SectionRulesAndTheirMessages) {
  using Edit = void (*)(ShortcutSettings&);
  struct Case {
    const char* name;
    Edit edit;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"hold null", [](ShortcutSettings& s) { s.hold.keys.reset(); },
       "Hold to talk requires a keyboard binding."},
      {"hold empty", [](ShortcutSettings& s) { s.hold.keys = KeyList{}; },
       "Hold to talk requires a keyboard binding."},
      {"hold empty, only a mouse",
       [](ShortcutSettings& s) {
         s.hold.keys = KeyList{};
         s.hold.mouse = MouseBinding{3, {}};
       },
       "Hold to talk requires a keyboard binding."},
      {"toggle empty", [](ShortcutSettings& s) { s.toggle.keys = KeyList{}; },
       "hotkey requires at least one key"},
      {"toggle null", [](ShortcutSettings& s) { s.toggle.keys.reset(); }, nullptr},
      {"hold and translate both fn",
       [](ShortcutSettings& s) {
         s.hold.keys = KeyList{"Fn"};
         s.translate.keys = KeyList{"fn"};
       },
       "Keyboard bindings must differ."},
      {"same combination in another order",
       [](ShortcutSettings& s) {
         s.send.keys = KeyList{"v", "command", "control"};
       },
       "Keyboard bindings must differ."},
      {"prefix is fine",
       [](ShortcutSettings& s) {
         s.send.keys = KeyList{"Fn", "Space", "Shift"};
       },
       nullptr},
      {"bad token in pasteLast",
       [](ShortcutSettings& s) {
         s.paste_last.keys = KeyList{"ctrl", "v"};
       },
       "unsupported hotkey token: ctrl"},
      {"button 1",
       [](ShortcutSettings& s) {
         s.toggle.mouse = MouseBinding{1, {}};
       },
       "Use mouse buttons 2 through 31."},
      {"button 0",
       [](ShortcutSettings& s) {
         s.hold.mouse = MouseBinding{0, {}};
       },
       "Use mouse buttons 2 through 31."},
      {"button 32",
       [](ShortcutSettings& s) {
         s.send.mouse = MouseBinding{32, {}};
       },
       "Use mouse buttons 2 through 31."},
      {"buttons 2 and 31",
       [](ShortcutSettings& s) {
         s.hold.mouse = MouseBinding{2, {}};
         s.send.mouse = MouseBinding{31, {}};
       },
       nullptr},
      {"main key as modifier",
       [](ShortcutSettings& s) {
         s.hold.mouse = MouseBinding{4, {"Space"}};
       },
       "Mouse bindings accept modifiers only."},
      {"bad modifier token",
       [](ShortcutSettings& s) {
         s.hold.mouse = MouseBinding{4, {"alt"}};
       },
       "unsupported hotkey token: alt"},
      {"same button, different modifiers",
       [](ShortcutSettings& s) {
         s.hold.mouse = MouseBinding{3, {}};
         s.toggle.mouse = MouseBinding{3, {"Shift"}};
       },
       nullptr},
      {"same button, no modifiers",
       [](ShortcutSettings& s) {
         s.hold.mouse = MouseBinding{3, {}};
         s.send.mouse = MouseBinding{3, {}};
       },
       "Mouse bindings must differ."},
      {"same button, same modifiers spelled differently",
       [](ShortcutSettings& s) {
         s.toggle.mouse = MouseBinding{7, {"shift", "fn"}};
         s.send.mouse = MouseBinding{7, {"Fn", "SHIFT", "fn"}};
       },
       "Mouse bindings must differ."},
      {"keys are checked before mice",
       [](ShortcutSettings& s) {
         s.toggle.keys = KeyList{"hyper"};
         s.send.mouse = MouseBinding{40, {}};
       },
       "unsupported hotkey token: hyper"},
      {"a mouse binding equal to a key list is no clash",
       [](ShortcutSettings& s) {
         s.toggle.mouse = MouseBinding{2, {"Fn"}};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutSettings s;
    c.edit(s);
    auto r = validate_shortcuts(s);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error().message();
    }
  }
}

TEST(ValidateShortcutsTest, SuccessLeavesEveryListCanonical) {
  ShortcutSettings s;
  s.hold = {KeyList{" option "}, MouseBinding{5, {"shift", "fn"}}};
  s.toggle = {KeyList{"space", "OPTION"}, std::nullopt};
  s.send = {KeyList{"enter", "option"}, MouseBinding{5, {}}};
  s.paste_last.keys = KeyList{"v", "command", "shift"};
  s.undo_rewrite.keys.reset();
  s.translate.keys = KeyList{"control", "Control"};
  ASSERT_TRUE(validate_shortcuts(s));
  EXPECT_EQ(s.hold, (DeviceShortcut{KeyList{"Option"}, MouseBinding{5, {"Fn", "Shift"}}}));
  EXPECT_EQ(s.toggle.keys, (KeyList{"Option", "Space"}));
  EXPECT_EQ(s.send, (DeviceShortcut{KeyList{"Option", "Return"}, MouseBinding{5, {}}}));
  EXPECT_EQ(s.paste_last.keys, (KeyList{"Shift", "Command", "V"}));
  EXPECT_EQ(s.undo_rewrite.keys, std::nullopt);
  EXPECT_EQ(s.translate.keys, KeyList{"Control"});
}

TEST(ShortcutJsonTest, ReadingRules) {
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {R"({"hold": null})", "hold: invalid type: null, expected struct DeviceShortcut"},
      {R"({"send": {"mouse": {"button": 3}}})", "send: mouse: missing field `mods`"},
      {R"({"send": {"mouse": {"mods": []}}})", "send: mouse: missing field `button`"},
      {R"({"send": {"mouse": {"button": 3, "mods": null}}})",
       "send: mouse: mods: invalid type: null, expected a sequence"},
      {R"({"send": {"mouse": {"button": 256, "mods": []}}})",
       "send: mouse: button: invalid value: integer `256`, expected u8"},
      {R"({"send": {"mouse": {"button": 3.0, "mods": []}}})",
       "send: mouse: button: invalid type: floating point `3.0`, expected u32"},
      {R"({"send": {"keys": ["Fn", 3]}})",
       "send: keys: element 1: invalid type: integer `3`, expected a string"},
      {R"({"send": {"keys": "Fn"}})", "send: keys: invalid type: string \"Fn\", expected a sequence"},
      {R"({"translate": "Control"})",
       "translate: invalid type: string \"Control\", expected struct KeyboardShortcut"},
      {R"({"send": [null]})", "send: invalid length 1, expected struct DeviceShortcut with 2 elements"},
      {R"({"translate": [null, null]})",
       "translate: invalid length 2, expected struct KeyboardShortcut with 1 element"},
      {R"({"send": {"mouse": [3]}})",
       "send: mouse: invalid length 1, expected struct MouseBinding with 2 elements"},
      {"[{}, {}, {}, {}, {}, {}, {}]", "invalid length 7, expected struct ShortcutSettings with 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = vq::json::read<ShortcutSettings>(parse(c.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }

  // A missing action takes its default, a present empty one is no binding at all, null keys are absent.
  auto r = vq::json::read<ShortcutSettings>(parse(R"({"toggle": {}, "send": {"keys": null, "mouse": [0, []],
                                                      "x": 1}, "pasteLast": {"keys": null}, "other": 1})"));
  ASSERT_TRUE(r) << r.error().message();
  ShortcutSettings expect;
  expect.toggle = {};
  expect.send = {std::nullopt, MouseBinding{0, {}}};
  expect.paste_last.keys.reset();
  EXPECT_EQ(*r, expect);
  EXPECT_EQ(r->undo_rewrite, ShortcutSettings{}.undo_rewrite);

  // Array form: up to six actions, the missing trailing ones defaulted.
  auto arr = vq::json::read<ShortcutSettings>(parse(R"([[["Option"], null], [null, [9, ["Shift"]]]])"));
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->hold, (DeviceShortcut{KeyList{"Option"}, std::nullopt}));
  EXPECT_EQ(arr->toggle, (DeviceShortcut{std::nullopt, MouseBinding{9, {"Shift"}}}));
  EXPECT_EQ(arr->translate, ShortcutSettings{}.translate);

  // Reading gives tokens no meaning: validation does that.
  auto raw = vq::json::read<ShortcutSettings>(parse(R"({"hold": {"keys": ["hyper"]}})"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->hold.keys, KeyList{"hyper"});
}

TEST(ShortcutJsonTest, WriterWritesEveryKey) {
  ShortcutSettings s;
  s.send.mouse = MouseBinding{4, {}};
  EXPECT_EQ(
      vq::json::to_compact(vq::json::write(s)),
      R"({"hold":{"keys":["Fn"],"mouse":null},"toggle":{"keys":["Fn","Space"],"mouse":null},)"
      R"("send":{"keys":null,"mouse":{"button":4,"mods":[]}},"pasteLast":{"keys":["Control","Command","V"]},)"
      R"("undoRewrite":{"keys":["Control","Shift","Command","V"]},"translate":{"keys":["Control"]}})");
  EXPECT_EQ(*vq::json::read<ShortcutSettings>(vq::json::write(s)), s);
}

TEST(DockRectTest, ReadsNumbersFromAnObjectOrFiveElementArray) {
  EXPECT_EQ(*vq::json::read<DockRect>(parse("[1, 2, 300, 40, 12]")), (DockRect{1.0, 2.0, 300.0, 40.0, 12.0}));
  EXPECT_EQ(*vq::json::read<DockRect>(parse(R"({"radius": 9.5, "x": -1.25, "y": 0, "width": 10, "height": 20,
                                               "dpr": 2})")),
            (DockRect{-1.25, 0.0, 10.0, 20.0, 9.5}));
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {R"({"x": 1, "y": 2, "width": 3, "height": 4})", "missing field `radius`"},
      {R"({"x": 1, "y": 2, "width": 3, "height": 4, "radius": null})",
       "radius: invalid type: null, expected f64"},
      {R"({"x": "1", "y": 2, "width": 3, "height": 4, "radius": 5})",
       "x: invalid type: string \"1\", expected f64"},
      {"[1, 2, 3, 4]", "invalid length 4, expected struct DockRect with 5 elements"},
      {"[1, 2, 3, 4, 5, 6]", "invalid length 6, expected struct DockRect with 5 elements"},
      {"null", "invalid type: null, expected struct DockRect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = vq::json::read<DockRect>(parse(c.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// One table of shortcut sections serves this check and the front end's
// (apps/desktop/web/test/shortcuts.test.ts): both sides must find every row valid, or both invalid, each with
// its own message.
TEST(ShortcutSetTest, AgreesWithTheFrontEndOnTheSharedTable) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  ASSERT_NE(dir, nullptr);
  const std::string text =
      testing_support::read_file(std::filesystem::path(dir) / "shortcuts" / "combinations.json");
  auto table = vq::json::parse(text, vq::json::DuplicateKeys::LaterWins);
  ASSERT_TRUE(table.has_value());
  const auto& cases = (*table)["cases"];
  ASSERT_FALSE(cases.empty());
  for (const auto& row : cases) {
    const std::string name = row["name"].get<std::string>();
    SCOPED_TRACE(name);
    auto shortcuts = vq::json::read<ShortcutSettings>(row["shortcuts"]);
    ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error().message();
    auto checked = validate_shortcuts(*shortcuts);
    if (row.contains("valid")) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), row["native"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace settings
