// The command surface as the four windows meet it: every declared command over a body that records what it
// was given, so that reading, window checks and answers are seen apart from what the bodies do. Also the
// one-answer rule for bodies that throw or forget their answer, and the table the front end's build reads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "application/commands/commands.hpp"
#include "application/commands/learning_commands.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"

namespace commands {
namespace {

using vq::json::Value;

Value json(std::string_view text) {
  auto v = vq::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// A well-formed value of each parameter type, and one that its reader refuses.
Value good_value(std::string_view type) {
  if (type == "string") return "text";
  if (type == "boolean") return true;
  if (type == "number") return 2.5;
  if (type == "integer") return 7;
  if (type == "array") return json(R"(["one", "two"])");
  if (type == "UserSettings") return vq::json::write(settings::UserSettings{});
  if (type == "AppConfig") return vq::json::write(settings::AppConfig{});
  if (type == "DockRect") return json(R"({"x": 1, "y": 2, "width": 30, "height": 40, "radius": 5})");
  if (type == "CorrectionReviewResolution")
    return json(R"({"nonce": 3, "action": "once", "start": 0, "end": 1, "replacement": "x"})");
  ADD_FAILURE() << "no value for type " << type;
  return Value();
}
Value bad_value(std::string_view type) {
  if (type == "string") return 5;
  if (type == "integer") return -1;
  if (type == "array") return "one";
  return "not this";
}

// The argument as the body reads it, written back as JSON (null: absent).
Value read_back(const Args& a, const Param& p) {
  auto as_json = [&](auto r) -> Value {
    if (!r) return Value("error: " + r.error().message());
    return vq::json::write(*r);
  };
  if (p.optional) {
    if (p.type == "string") return as_json(a.optional<std::string>(p.key));
    if (p.type == "DockRect") return as_json(a.optional<settings::DockRect>(p.key));
  }
  if (p.type == "string") return as_json(a.get<std::string>(p.key));
  if (p.type == "boolean") return as_json(a.get<bool>(p.key));
  if (p.type == "number") return as_json(a.get<double>(p.key));
  if (p.type == "integer") return as_json(a.get<uint64_t>(p.key));
  if (p.type == "array") return as_json(a.get<std::vector<std::string>>(p.key));
  if (p.type == "UserSettings") return as_json(a.get<settings::UserSettings>(p.key));
  if (p.type == "AppConfig") return as_json(a.get<settings::AppConfig>(p.key));
  if (p.type == "CorrectionReviewResolution")
    return as_json(a.get<dictation_pipeline::CorrectionReviewResolution>(p.key));
  return Value("error: unread type " + std::string(p.type));
}

// Every declared command over a body that records its name and arguments and answers "ran".
struct RecordingTable {
  RecordingTable() {
    for (const Declaration& d : declarations()) {
      table.add(d, [this, &d](const Context& c, const Args& a) {
        Value got = Value::object();
        for (const Param& p : d.params) got[p.key] = read_back(a, p);
        runs.push_back({std::string(d.name), c.window, std::move(got)});
        return answer("ran");
      });
    }
  }
  struct Run {
    std::string name;
    std::string window;
    Value args;
  };
  // Answer of one call (nothing: unknown name).
  std::optional<Answer> call(std::string_view window, std::string_view name, Value args) {
    Context c;
    c.window = std::string(window);
    std::optional<Answer> out;
    int replies = 0;
    const bool known =
        dispatch_command(table, CommandMessage{std::string(name), std::move(args), c, [&](Answer a) {
                                                 ++replies;
                                                 out = std::move(a);
                                               }});
    EXPECT_EQ(replies, known ? 1 : 0) << name;
    return out;
  }
  CommandTable table;
  std::vector<Run> runs;
};

// The first window whose label the declaration grants.
std::string owner_of(const Declaration& d) { return std::string(window_labels(d.windows).front()); }

Value good_args(const Declaration& d) {
  Value args = Value::object();
  for (const Param& p : d.params) args[p.key] = good_value(p.type);
  return args;
}

TEST(CommandSurfaceTest, EveryCommandGetsItsArgumentsWithTheirTypes) {
  RecordingTable t;
  for (const Declaration& d : declarations()) {
    SCOPED_TRACE(std::string(d.name));
    const Value args = good_args(d);
    t.runs.clear();
    auto a = t.call(owner_of(d), d.name, args);
    ASSERT_TRUE(a && *a) << (a ? a->error().dump() : "unknown");
    ASSERT_EQ(t.runs.size(), 1u);
    EXPECT_EQ(t.runs[0].name, d.name);
    // What the body reads is what the window sent, value for value.
    for (const Param& p : d.params) {
      SCOPED_TRACE(p.key);
      EXPECT_EQ(t.runs[0].args[p.key], args[p.key]);
    }
  }
}

TEST(CommandSurfaceTest, AMissingOrMistypedArgumentIsRefusedBeforeTheBody) {
  RecordingTable t;
  for (const Declaration& d : declarations()) {
    for (const Param& p : d.params) {
      SCOPED_TRACE(std::string(d.name) + " " + p.key);
      Value missing = good_args(d);
      missing.erase(p.key);
      Value mistyped = good_args(d);
      mistyped[p.key] = bad_value(p.type);
      t.runs.clear();
      auto without = t.call(owner_of(d), d.name, missing);
      ASSERT_TRUE(without);
      if (p.optional) {
        EXPECT_TRUE(*without);  // absent is allowed, and so is null
        EXPECT_EQ(t.runs.at(0).args[p.key], Value());
        Value null_arg = good_args(d);
        null_arg[p.key] = nullptr;
        EXPECT_TRUE(*t.call(owner_of(d), d.name, null_arg));
        EXPECT_EQ(t.runs.at(1).args[p.key], Value());
      } else {
        EXPECT_EQ(without->error(),
                  "command `" + std::string(d.name) + "` is missing the argument `" + p.key + "`");
      }
      t.runs.clear();
      auto wrong = t.call(owner_of(d), d.name, mistyped);
      ASSERT_TRUE(wrong);
      ASSERT_FALSE(*wrong);
      const std::string text = wrong->error().get<std::string>();
      EXPECT_EQ(text.rfind("invalid argument `" + p.key + "` of command `" + std::string(d.name) + "`: ", 0),
                0u)
          << text;
      EXPECT_TRUE(t.runs.empty());
    }
  }
  // The first failure is the answer: later parameters are not looked at.
  auto both = t.call("main", "cloud_key_set", json("{}"));
  EXPECT_EQ(both->error(), "command `cloud_key_set` is missing the argument `provider`");
}

TEST(CommandSurfaceTest, NamesMatchExactly) {
  RecordingTable t;
  for (const char* name : {"Get_status", "get_status ", " get_status", "GET_STATUS", "get_statu", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(t.call("main", name, Value::object()));
  }
  EXPECT_TRUE(t.runs.empty());
  EXPECT_EQ(unknown_command("Get_status"), "unknown command `Get_status`");
  EXPECT_TRUE(t.call("main", "get_status", Value::object()));
}

// The commands each window's views send (the main window also those no view sends); everything else is
// refused to that window.
const std::map<std::string, std::set<std::string>>& view_grants() {
  static const std::map<std::string, std::set<std::string>> grants = {
      {"main",
       {"get_settings", "save_settings", "get_status", "get_logs", "get_activities", "get_daily_stats",
        "get_build_stamp", "get_system_specs", "get_app_icon", "hide_main_window", "lock_dictation",
        "unlock_dictation", "start_listening", "stop_listening_with_app", "permissions_status",
        "audio_capture_permission_status", "request_mic_permission", "request_ax_permission",
        "request_audio_capture_permission", "stt_engine_check", "stt_engine_download", "stt_engine_load",
        "stt_engine_remove", "online_stt_provider", "local_llm_check", "local_llm_status", "local_llm_load",
        "local_llm_download", "local_llm_loaded_variant", "local_llm_installed_variants",
        "local_llm_remove_variant", "openai_key_present", "cloud_key_status", "cloud_key_set",
        "cloud_key_delete", "glossary_set", "glossary_add_terms", "learned_terms_list",
        "learn_blocklist_list", "learn_blocklist_block", "learn_blocklist_allow", "learn_undo",
        "lexicon_status", "lexicon_sample", "lexicon_lookup", "begin_shortcut_capture",
        "end_shortcut_capture", "get_translate_status", "translate_set_interpret", "list_translate_sessions",
        "get_translate_session", "delete_translate_session",
        // sent by no view
        "active_stt_model", "dismiss_overlay", "get_amplitude", "get_config", "set_config", "get_mode",
        "get_modes", "get_translate_latency", "stt_engine_status"}},
      {"overlay",
       {"get_settings", "get_status", "resize_overlay", "report_overlay_dock", "claim_correction_review",
        "resolve_correction_review", "force_reset", "dismiss_overlay"}},
      {"translate",
       {"get_settings", "get_translate_status", "get_translate_view_mode", "get_translate_paused",
        "get_translate_interpret", "get_translate_start_error", "toggle_translate", "translate_set_paused",
        "translate_set_interpret", "set_translate_view_mode", "translate_close_window",
        "open_settings_section", "open_session_detail", "edit_current_segment", "delete_current_segment",
        "get_build_stamp"}},
      {"notice",
       {"get_status", "get_settings", "notice_show", "notice_hide", "notice_cue", "notice_open", "learn_undo",
        "learn_restore", "undo_rewrite_copy_raw"}},
  };
  return grants;
}

TEST(CommandSurfaceTest, EachWindowReachesOnlyTheCommandsItsViewsSend) {
  RecordingTable t;
  const std::set<std::string> notice_only = {"notice_cue", "notice_show", "notice_hide", "notice_open",
                                             "undo_rewrite_copy_raw"};
  std::set<std::string> granted_anywhere;
  for (const auto& [window, names] : view_grants()) granted_anywhere.insert(names.begin(), names.end());
  EXPECT_EQ(granted_anywhere.size(), declarations().size());  // no command is granted nowhere
  for (const Declaration& d : declarations()) {
    for (const char* window : {"main", "overlay", "translate", "notice", "Main", "settings", ""}) {
      const std::string name(d.name);
      SCOPED_TRACE(name + " from " + window);
      const auto grants = view_grants().find(window);
      const bool granted = grants != view_grants().end() && grants->second.count(name);
      t.runs.clear();
      auto a = t.call(window, d.name, good_args(d));
      ASSERT_TRUE(a);
      if (granted) {
        EXPECT_TRUE(*a) << a->error();
        EXPECT_EQ(t.runs.size(), 1u);
        continue;
      }
      ASSERT_FALSE(*a);
      EXPECT_TRUE(t.runs.empty());
      std::string expected = "command `" + name + "` is not available in window `" + window + "`";
      if (notice_only.count(name)) expected = "Only the notice window may drive itself";
      if (name == "report_overlay_dock") expected = "Only the overlay can report its hit region";
      EXPECT_EQ(a->error(), expected);
    }
  }
}

TEST(CommandSurfaceTest, AForeignWindowIsRefusedAfterTheArgumentsWereRead) {
  RecordingTable t;
  struct Case {
    const char* window;
    const char* name;
    const char* args;
    const char* answer;
  } cases[] = {
      {"overlay", "cloud_key_set", R"({"provider": "openai", "key": "sk-1"})",
       "command `cloud_key_set` is not available in window `overlay`"},
      {"translate", "unlock_dictation", "{}",
       "command `unlock_dictation` is not available in window `translate`"},
      {"translate", "save_settings", "{}", "command `save_settings` is missing the argument `settings`"},
      {"notice", "get_system_specs", "{}", "command `get_system_specs` is not available in window `notice`"},
      {"main", "notice_cue", "{}", "Only the notice window may drive itself"},
      {"main", "notice_show", R"({"height": 0, "animate": true})", "Only the notice window may drive itself"},
      {"main", "notice_show", R"({"animate": true})",
       "command `notice_show` is missing the argument `height`"},
      {"main", "report_overlay_dock", R"({"rect": null})", "Only the overlay can report its hit region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.name);
    auto a = t.call(c.window, c.name, json(c.args));
    ASSERT_TRUE(a);
    ASSERT_FALSE(*a);
    EXPECT_EQ(a->error(), c.answer);
  }
  EXPECT_TRUE(t.runs.empty());
}

TEST(CommandSurfaceTest, TheRealNoticeCueFromTheMainWindowIsRefusedWithItsText) {
  const CommandTable table = default_command_table();
  Context main;
  std::vector<Answer> answers;
  ASSERT_TRUE(dispatch_command(
      table, {"notice_cue", Value::object(), main, [&](Answer a) { answers.push_back(a); }}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), "Only the notice window may drive itself");
}

// ---- one answer per call ---------------------------------------------------------------------------

// Replies of calls answered on other threads.
struct Replies {
  std::function<void(Answer)> channel() {
    return [this](Answer a) {
      std::lock_guard lock(mu);
      got.push_back(std::move(a));
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Answer> got;
};

TEST(CommandSurfaceTest, EveryCallIsAnsweredOnceWhateverItsBodyDoes) {
  std::optional<Responder> kept;  // a responder a body handed on, answered later by the test
  // Where an asynchronous command's task goes: the runtime's pool, this very thread, or nowhere (a runtime
  // that drops the task without running it).
  enum class Spawn { Pool, Inline, Drop };
  struct Case {
    const char* what;
    Mode mode;
    Spawn spawn;
    std::function<void(CommandTable&, const std::string&, Mode)> add;
    const char* answer;  // the rejection, or null for "done"
  };
  const auto throws = [](CommandTable& t, const std::string& n, Mode m) {
    t.add(n, m, [](const Context&, const Args&) -> Answer { throw std::runtime_error("boom"); });
  };
  const auto forgets = [](CommandTable& t, const std::string& n, Mode m) {
    t.add_deferred(n, m, [](const Context&, const Args&, Responder) {});
  };
  const auto answers_twice_then_throws = [](CommandTable& t, const std::string& n, Mode m) {
    t.add_deferred(n, m, [](const Context&, const Args&, Responder r) {
      r(answer("done"));
      r(answer("again"));
      throw std::runtime_error("late");
    });
  };
  const auto plain = [](CommandTable& t, const std::string& n, Mode m) {
    t.add(n, m, [](const Context&, const Args&) { return answer("done"); });
  };
  const std::vector<Case> cases = {
      {"throws a std::exception", Mode::Sync, Spawn::Pool, throws, "internal error"},
      {"throws a std::exception", Mode::Async, Spawn::Pool, throws, "internal error"},
      {"throws something else", Mode::Async, Spawn::Pool,
       [](CommandTable& t, const std::string& n, Mode m) {
         t.add(n, m, [](const Context&, const Args&) -> Answer { throw 42; });
       },
       "internal error"},
      {"drops its responder", Mode::Sync, Spawn::Pool, forgets, "command ended without an answer"},
      {"drops its responder", Mode::Async, Spawn::Pool, forgets, "command ended without an answer"},
      {"answers twice, then throws", Mode::Sync, Spawn::Pool, answers_twice_then_throws, nullptr},
      {"answers twice, then throws", Mode::Async, Spawn::Pool, answers_twice_then_throws, nullptr},
      {"hands its responder on", Mode::Async, Spawn::Inline,
       [&kept](CommandTable& t, const std::string& n, Mode m) {
         t.add_deferred(n, m, [&kept](const Context&, const Args&, Responder r) { kept = r; });
       },
       nullptr},
      {"is never run: the runtime drops the task", Mode::Async, Spawn::Drop, plain,
       "command ended without an answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.mode == Mode::Sync ? " (sync)" : " (async)"));
    CommandTable table;
    c.add(table, "probe", c.mode);
    Replies replies;
    {
      runtime::BlockingPool pool(2, runtime::real_clock());
      const Spawner spawn = [&](std::function<void()> work) {
        if (c.spawn == Spawn::Inline) work();
        if (c.spawn == Spawn::Pool) (void)pool.spawn_blocking(std::move(work));
      };
      ASSERT_TRUE(dispatch_command(table, {"probe", Value::object(), Context{}, replies.channel()}, spawn));
      if (kept) {
        EXPECT_FALSE(kept->answered());
        EXPECT_TRUE(replies.got.empty());
        (*kept)(answer("done"));
        EXPECT_TRUE(kept->answered());
        kept.reset();
      }
      ASSERT_TRUE(replies.wait_for(1));
    }  // the pool has finished every task: nothing further can arrive
    ASSERT_EQ(replies.got.size(), 1u);
    if (c.answer) {
      ASSERT_FALSE(replies.got[0]);
      EXPECT_EQ(replies.got[0].error(), c.answer);
    } else {
      ASSERT_TRUE(replies.got[0]);
      EXPECT_EQ(*replies.got[0], "done");
    }
  }
}

// A body reads what its declaration names, with the declared type; anything else is the body's fault and is
// answered as such instead of being read past the table the front end's types come from.
TEST(CommandSurfaceTest, ABodyReadsOnlyWhatItsDeclarationNames) {
  struct Case {
    const char* what;
    Handler body;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"the declared key and type",
       [](const Context&, const Args& a) -> Answer {
         auto w = a.get<std::string>("word");
         return w ? answer(*w) : reject(w.error());
       },
       "ok:\"hi\""},
      {"a key the declaration does not name",
       [](const Context&, const Args& a) -> Answer {
         auto w = a.get<std::string>("other");
         return w ? answer(*w) : reject(w.error());
       },
       "argument `other` of command `probe` is not declared"},
      {"another type",
       [](const Context&, const Args& a) -> Answer {
         auto w = a.get<bool>("word");
         return w ? answer(*w) : reject(w.error());
       },
       "argument `word` of command `probe` is asked for with another type than it is declared with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandTable table;
    table.add(Declaration{"probe", Mode::Sync, {param<std::string>("word")}, MAIN, {}}, c.body);
    std::optional<Answer> got;
    ASSERT_TRUE(dispatch_command(table, {"probe", json(R"({"word": "hi", "other": "x"})"), Context{},
                                         [&](Answer a) { got = std::move(a); }}));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got ? "ok:" + vq::json::to_compact(**got) : got->error().get<std::string>(), c.answer);
  }
}

TEST(CommandSurfaceTest, ANameTakenTwiceIsAFaultOfTheTable) {
  CommandTable table;
  add_learning_commands(table);
  EXPECT_TRUE(table.check());
  add_learning_commands(table);
  ASSERT_FALSE(table.check());
  EXPECT_EQ(table.check().error().message(), "command `learned_terms_list` is registered twice");
  // The process's own table has none.
  EXPECT_TRUE(checked_command_table());
}

// ---- the table of the front end's build ------------------------------------------------------------

TEST(CommandSurfaceTest, TheBuildsTableNamesParametersAndWindows) {
  const Value table = declarations_json();
  const Value& list = table.at("commands");
  std::map<std::string, Value> by_name;
  std::vector<std::string> names;
  for (const Value& e : list) {
    names.push_back(e.at("name").get<std::string>());
    by_name[names.back()] = e;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  struct Case {
    const char* name;
    const char* entry;
  } cases[] = {
      {"cloud_key_set",
       R"({"name":"cloud_key_set","mode":"sync","params":[{"key":"provider","type":"string","optional":false},)"
       R"({"key":"key","type":"string","optional":false}],"windows":["main"]})"},
      {"learn_blocklist_block",
       R"({"name":"learn_blocklist_block","mode":"sync","params":[{"key":"term","type":"string","optional":false},)"
       R"({"key":"observed","type":"string","optional":true}],"windows":["main"]})"},
      {"report_overlay_dock",
       R"({"name":"report_overlay_dock","mode":"sync","params":[{"key":"rect","type":"DockRect","optional":true},)"
       R"({"key":"strip","type":"DockRect","optional":true}],)"
       R"("windows":["overlay"]})"},
      {"get_settings", R"({"name":"get_settings","mode":"sync","params":[],)"
                       R"("windows":["main","overlay","translate","notice"]})"},
      {"stt_engine_download",
       R"({"name":"stt_engine_download","mode":"async","params":[{"key":"engine","type":"string","optional":false}],)"
       R"("windows":["main"]})"},
      {"edit_current_segment",
       R"({"name":"edit_current_segment","mode":"sync","params":[{"key":"segId","type":"integer","optional":false},)"
       R"({"key":"translated","type":"string","optional":false}],"windows":["translate"]})"},
      {"resolve_correction_review",
       R"({"name":"resolve_correction_review","mode":"sync","params":[{"key":"resolution",)"
       R"("type":"CorrectionReviewResolution","optional":false}],"windows":["overlay"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vq::json::to_compact(by_name[c.name]), c.entry);
  }
  size_t async = 0;
  for (const Value& e : list) async += e.at("mode") == "async";
  EXPECT_EQ(async, 12u);
}

}  // namespace
}  // namespace commands
