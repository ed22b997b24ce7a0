#include "bench_support.hpp"

#include <cmath>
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

// Toneless syllables to build pinyin keys from.
constexpr const char* SYLLABLES[] = {
    "a",     "ai",    "an",   "ba",    "bai",  "ban",   "bao",  "bei",   "ben",  "bi",    "bian",  "biao",
    "bu",    "ca",    "cai",  "can",   "ce",   "chang", "chao", "che",   "chen", "cheng", "chi",   "chu",
    "chuan", "da",    "dai",  "dan",   "dao",  "de",    "deng", "di",    "dian", "diao",  "ding",  "dong",
    "du",    "duan",  "dui",  "fa",    "fan",  "fang",  "fei",  "fen",   "feng", "fu",    "gai",   "gan",
    "gang",  "gao",   "ge",   "gong",  "gu",   "gua",   "guan", "guo",   "hai",  "han",   "hao",   "he",
    "hen",   "hong",  "hu",   "hua",   "huan", "hui",   "ji",   "jia",   "jian", "jiang", "jiao",  "jie",
    "jin",   "jing",  "ju",   "kai",   "kan",  "ke",    "kong", "la",    "lai",  "lan",   "li",    "lian",
    "liang", "lin",   "liu",  "long",  "lu",   "ma",    "mai",  "man",   "mei",  "men",   "mi",    "mian",
    "ming",  "mu",    "na",   "nan",   "nei",  "neng",  "ni",   "nian",  "pai",  "pan",   "pei",   "pin",
    "ping",  "qi",    "qian", "qiang", "qing", "qu",    "quan", "ran",   "ren",  "ri",    "rong",  "ru",
    "san",   "se",    "shan", "shang", "shao", "she",   "shen", "sheng", "shi",  "shou",  "shu",   "shui",
    "si",    "song",  "su",   "suan",  "ta",   "tai",   "tan",  "ti",    "tian", "tiao",  "tong",  "tou",
    "tu",    "wai",   "wan",  "wang",  "wei",  "wen",   "wo",   "wu",    "xi",   "xia",   "xian",  "xiang",
    "xiao",  "xie",   "xin",  "xing",  "xiu",  "xu",    "xue",  "ya",    "yan",  "yang",  "yao",   "ye",
    "yi",    "yin",   "ying", "yong",  "you",  "yu",    "yuan", "yue",   "yun",  "zai",   "zan",   "ze",
    "zhan",  "zhang", "zhao", "zhe",   "zhen", "zheng", "zhi",  "zhong", "zhou", "zhu",   "zhuan", "zi",
    "zong",  "zou",   "zu",   "zui",   "zuo"};
constexpr size_t N_SYLLABLES = sizeof(SYLLABLES) / sizeof(SYLLABLES[0]);
constexpr const char* TAGS[] = {"n", "v", "a", "d", "ns", "nr", "vn", "r", "p", "c", "u", "m", "q", ""};

// A common-words pack: each syllable stands for one ideograph, words are 2 to 4 of them (a few longer), and
// ranks fall off with the word's position like word frequencies do.
lexicon_testing::MiniPack full_pack_builder(size_t zh, size_t en) {
  lexicon_testing::MiniPack pack = lexicon_testing::MiniPack::standard();
  std::mt19937 rng(20240601);
  // One-character words with their readings.
  for (size_t s = 0; s < N_SYLLABLES; ++s) {
    for (char32_t k = 0; k < 24; ++k) {
      const char32_t c = 0x4E00 + static_cast<char32_t>(s * 97 + k * 7) % 0x51A0;
      pack.add_zh(vq::unicode::encode(c), std::string(SYLLABLES[s]) + "/" + SYLLABLES[(s + k) % N_SYLLABLES],
                  static_cast<uint8_t>(100 + rng() % 156), "n");
    }
  }
  std::uniform_int_distribution<size_t> syl(0, N_SYLLABLES - 1);
  for (size_t i = 0; i < zh; ++i) {
    const size_t len = (i % 50 == 0) ? 5 + i % 4 : 2 + (rng() % 10 < 6 ? 0 : rng() % 3);
    std::string word;
    std::string key;
    for (size_t j = 0; j < len; ++j) {
      const size_t s = syl(rng);
      word += vq::unicode::encode(0x4E00 + static_cast<char32_t>(s * 97 + rng() % 24 * 7) % 0x51A0);
      if (j > 0) key += '\'';
      key += SYLLABLES[s];
    }
    const uint8_t rank = static_cast<uint8_t>(255.0 * std::pow(1.0 - static_cast<double>(i) / zh, 2.0));
    pack.add_zh(word, key, rank, TAGS[rng() % (sizeof(TAGS) / sizeof(TAGS[0]))]);
  }
  for (size_t i = 0; i < en; ++i) {
    std::string word;
    const size_t len = 3 + rng() % 9;
    for (size_t j = 0; j < len; ++j) word += static_cast<char>('a' + rng() % 26);
    pack.add_en(word, static_cast<uint8_t>(255.0 * std::pow(1.0 - static_cast<double>(i) / en, 2.0)));
  }
  for (const char* term : {"VoxQuill", "GitHub", "OpenAI", "ChatGPT", "TypeScript", "PostgreSQL", "Grafana"})
    pack.add_bias(term);
  pack.add_rule("git hub", "GitHub");
  pack.add_rule("type script", "TypeScript");
  return pack;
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
  static const PackFolder folder = write_pack(full_pack_builder(120000, 60000));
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

}  // namespace bench_support
