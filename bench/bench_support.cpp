#include "bench_support.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#include "mini_pack.hpp"
#include "voxquill/unicode.hpp"

namespace bench_support {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  const fs::path path = fs::path(VOXQUILL_BENCH_DATA) / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

namespace {

const std::string& cached(const std::string& prefix, int64_t chars) {
  static std::map<std::string, std::string> cache;
  const std::string name = prefix + std::to_string(chars) + ".txt";
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, fixture(name)).first;
  return it->second;
}

PackFolder write_pack(const lexicon_testing::MiniPack& pack) {
  static std::vector<std::unique_ptr<lexicon_testing::ScratchDir>> dirs;  // removed at exit
  dirs.push_back(std::make_unique<lexicon_testing::ScratchDir>());
  pack.write_to(dirs.back()->path());
  return PackFolder{dirs.back()->path(), pack.zh_lines().size(), pack.en_lines().size()};
}

}  // namespace

const std::string& transcript(int64_t chars) { return cached("transcript-", chars); }
const std::string& polished(int64_t chars) { return cached("polished-", chars); }

const PackFolder& full_pack_folder() {
  static const PackFolder folder = [] {
    PackFolder f{VOXQUILL_BENCH_PACK, 0, 0};
    f.zh_lines = lexicon::read_gz_lines(f.dir / lexicon::ZH_FILE).value().size();
    f.en_lines = lexicon::read_gz_lines(f.dir / lexicon::EN_FILE).value().size();
    return f;
  }();
  return folder;
}

const PackFolder& mini_pack_folder() {
  static const PackFolder folder = write_pack(lexicon_testing::MiniPack::standard());
  return folder;
}

const lexicon::Lexicon& full_pack() {
  static const lexicon::Lexicon lex = [] {
    auto loaded = lexicon::load_from(full_pack_folder().dir);
    if (!loaded) throw std::runtime_error("pack failed to load: " + loaded.error().message());
    return std::move(*loaded);
  }();
  return lex;
}

const std::vector<float>& minute_of_speech() {
  static const std::vector<float> samples = [] {
    constexpr size_t RATE = 16000;
    std::vector<float> out(60 * RATE);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0F, 0.002F);
    // Phrases of 1.2 to 3.5 s, pauses of 0.3 to 1.2 s.
    size_t i = 0;
    bool voiced = true;
    while (i < out.size()) {
      const size_t len = voiced ? RATE * (12 + rng() % 24) / 10 : RATE * (3 + rng() % 10) / 10;
      const double f0 = 110.0 + static_cast<double>(rng() % 120);
      for (size_t k = 0; k < len && i < out.size(); ++k, ++i) {
        float v = noise(rng);
        if (voiced) {
          const double t = static_cast<double>(k) / RATE;
          const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);  // syllable rhythm
          double s = 0;
          for (int h = 1; h <= 5; ++h) s += std::sin(2 * M_PI * f0 * h * t) / h;
          v += static_cast<float>(0.12 * envelope * s);
        }
        out[i] = v;
      }
      voiced = !voiced;
    }
    return out;
  }();
  return samples;
}

std::vector<int16_t> to_i16(const std::vector<float>& samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0F, 1.0F) * 32767.0F));
  return out;
}

void count_chars(benchmark::State& state, size_t chars) {
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["per_1k_chars"] =
      benchmark::Counter(static_cast<double>(chars) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

namespace {

size_t keep_bytes(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::optional<std::string> bare_chat_post(const std::string& url, const std::string& body) {
  std::string bytes;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer sk-bench");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (!ok) return std::nullopt;
  return bytes;
}

ProgramHome::ProgramHome(Kind kind) {
  std::string tmpl = (fs::temp_directory_path() / "voxquill-bench-home-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary HOME");
  path_ = tmpl;
  if (kind == Kind::Empty) return;
  const fs::path data = path_ / ".local/share/net.moorfen.voxquill";
  fs::create_directories(data / "models");
  fs::permissions(data, fs::perms::owner_all);
  std::ofstream(data / "settings.json") << R"({"general":{"onboarded":true,"soundFeedback":false},)"
                                        << R"("provider":{"mode":"offline","offlineSttEngine":"zipformer"}})";
  fs::copy(fs::path(VOXQUILL_BENCH_STT_MODELS) / "zipformer", data / "models" / "zipformer",
           fs::copy_options::recursive);
}

ProgramHome::~ProgramHome() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Started start_in_home(const std::string& program, const fs::path& home, const std::vector<std::string>& args,
                      bool read_output, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "VOXQUILL_PLATFORM=linux"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                           "AT_SPI_BUS_ADDRESS", "VOXQUILL_FN_KEY"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (read_output && pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Started s;
  if (read_output) {
    close(pipe_fds[1]);
    if (r != 0) {
      close(pipe_fds[0]);
      return s;
    }
    s.output = fdopen(pipe_fds[0], "r");
  }
  if (r == 0) s.pid = pid;
  return s;
}

}  // namespace bench_support
