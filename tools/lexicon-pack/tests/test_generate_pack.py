"""Tests of the lexicon pack generator: its text rules, rank scale, readings and bias checks, and a whole run on
small source files (with the real opencc tool)."""

from __future__ import annotations

import gzip
import io
import json
import math
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import extract_sentences as x  # noqa: E402
import generate_pack as g  # noqa: E402

OPENCC = os.environ.get("VOXQUILL_OPENCC", "opencc")


class TextRulesTest(unittest.TestCase):
    def test_within_edit1(self):
        cases = [("helo", "hello", True), ("teh", "the", False), ("abc", "ABC", True), ("ab", "abcd", False),
                 ("open", "opn", True), ("open", "opne", False), ("ai", "an", True), ("ai", "a", True),
                 ("ai", "all", False), ("", "a", True), ("", "ab", False), ("phone", "iphone", True)]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(g.within_edit1(a, b), want)
                self.assertEqual(g.within_edit1(b, a), want)

    def test_doubled_letters_and_collapse(self):
        self.assertEqual(g.collapse_latin_repeats("Helllo"), "Helo")
        self.assertEqual(g.collapse_latin_repeats("bookkeeper"), "bokeper")
        self.assertEqual(g.collapse_latin_repeats("a--b"), "a--b")
        for word, want in (("Hello", True), ("bOOk", True), ("a--b", False), ("1100", False), ("abc", False)):
            with self.subTest(word=word):
                self.assertEqual(g.has_doubled_letter(word), want)

    def test_rule_word_matching(self):
        for text_word in ("open", "opn", "OPEN", "oppen"):
            with self.subTest(text_word=text_word):
                self.assertTrue(g.text_word_matches(text_word, "open"))
        self.assertFalse(g.text_word_matches("opne", "open"))
        # Only the text word is collapsed: "rubber" matches "kuber" through "ruber".
        self.assertTrue(g.text_word_matches("rubber", "kuber"))

    def test_edit1_variants_cover_exactly_the_edit_test(self):
        en = {"open": 1, "oven": 1, "opens": 1, "pen": 1, "opera": 1, "often": 1, "op": 1}
        found = {w for w in g.edit1_variants("OPEN") if w in en}
        self.assertEqual(found, {w for w in en if g.within_edit1(w, "open")})
        self.assertEqual(found, {"open", "oven", "opens", "pen"})


class ShadowingWordsTest(unittest.TestCase):
    def test_rare_words_that_swallow_a_frequent_word_are_found(self):
        J = g.JiebaWord
        single = [J("在", 9000, "p"), J("不", 8000, "d"), J("内", 7000, "f"), J("编", 50, "v")]
        multi = [J("编译", 2000, "v"), J("在编", 50, "v"),           # swallows 编 of 编译: out
                 J("不意", 90, "v"), J("意味着", 1800, "v"),         # out
                 J("在家", 500, "s"),                                # frequent enough to stay
                 J("内核", 50, "n"), J("核心", 5000, "n"),           # 内 is no function character
                 J("不含", 3, "v"), J("含有", 3000, "v"),            # placeholder count
                 J("不不", 50, "d"), J("不是", 4000, "v"),           # doubled character
                 J("在意", 99, "v"),                                 # 意味着 not 20 times as frequent
                 J("在场", 40, "v"), J("场地", 700, "n")]            # 700 < 20 * 40
        self.assertEqual(g.shadowing_words(multi, single, common_freq=400), {"在编", "不意"})


class SentenceFilterTest(unittest.TestCase):
    def test_stray_doubled_characters(self):
        known = {"谢谢", "常常", "清清楚楚", "目的"}
        cases = [("这些信息将将用于恢复。", True), ("在分隔符之间的的字符。", True), ("可以以任意顺序。", True),
                 ("谢谢你们。", False), ("我常常来。", False), ("说得清清楚楚。", False), ("说得明明白白。", True),
                 ("好好好，走吧。", False),  # three in a row is a stutter the clean-up handles by itself
                 ("目的地。", False), ("ab", False)]
        for sentence, want in cases:
            with self.subTest(sentence=sentence):
                self.assertEqual(x.has_stray_doubled_char(sentence, known), want)

    def test_known_words_need_a_real_count(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "dict.txt"
            path.write_text("谢谢 120 v\n可以以 2 v\n常常 3 d\nbroken\n", encoding="utf-8")
            self.assertEqual(x.read_known_words(path), {"谢谢", "常常"})


class RankScaleTest(unittest.TestCase):
    def test_knots_are_hit_and_values_between_rise(self):
        scale = g.RankScale([(2, 4), (3, 8), (10, 96), (100, 150), (10_000, 255)])
        self.assertEqual([scale.rank(f) for f in (2, 3, 10, 100, 10_000)], [4, 8, 96, 150, 255])
        self.assertEqual(scale.rank(1), 4)
        self.assertEqual(scale.rank(10**9), 255)
        ranks = [scale.rank(f) for f in range(2, 10_001)]
        self.assertEqual(ranks, sorted(ranks))
        self.assertEqual(scale.rank(math.sqrt(10 * 100)), 123)  # half way between 96 and 150 in log space
        self.assertEqual(scale.rank(99.99), 149)

    def test_knots_must_increase(self):
        with self.assertRaises(g.PackError):
            g.RankScale([(10, 50), (5, 60)])
        with self.assertRaises(g.PackError):
            g.RankScale([(10, 50), (20, 40)])

    def test_band_counts_place_the_thresholds(self):
        freqs = sorted(range(1, 1001), reverse=True)   # the n-th most frequent word has frequency 1001 - n
        scale = g.scale_from_counts(freqs, [(500, 96), (100, 150)], [(1, 8)])
        self.assertEqual(scale.rank(freqs[99]), 150)
        self.assertEqual(scale.rank(freqs[100]), 149)
        self.assertEqual(scale.rank(freqs[499]), 96)
        self.assertEqual(scale.rank(freqs[500]), 95)
        self.assertEqual(scale.rank(freqs[0]), 255)

    def test_small_sources_still_give_a_scale(self):
        scale = g.scale_from_counts([5, 3], [(1000, 96), (10, 150)], [(1, 8)])
        self.assertEqual(scale.rank(1), 8)
        self.assertEqual(scale.rank(5), 255)


class BiasTest(unittest.TestCase):
    EN = {"open": 200, "a": 250, "an": 240, "phone": 200, "slack": 180, "python": 100, "hub": 120,
          "got": 220, "chat": 170, "that": 250}

    def items(self, *lines):
        return [g.split_bias_line(line) for line in lines]

    def test_lines_split_like_the_loader(self):
        cases = [("  a = b  ", ("rule", "a", "b")), ("a=b=c", ("rule", "a", "b=c")), ("a\uFF1Db", ("rule", "a", "b")),
                 ("a=", ("rule", "a", "")), ("=b", ("rule", "", "b")), ("OpenAI", ("term", "", "")),
                 ("x\uFF1Dy=z", ("rule", "x", "y=z"))]
        for line, (kind, left, right) in cases:
            with self.subTest(line=line):
                item = g.split_bias_line(line)
                self.assertEqual((item.kind, item.left, item.right), (kind, left, right))
        self.assertIsNone(g.split_bias_line("   "))

    def test_rules_that_would_rewrite_ordinary_english_are_refused(self):
        check = g.check_bias(self.items("open ai = OpenAI", "chat gpt = ChatGPT", "iphone = iPhone", "a = ",
                                        "openai = OpenAI", "git hubb = GitHub"), self.EN)
        self.assertEqual(len(check.errors), 4, check.errors)
        self.assertIn("open ai", check.errors[0])
        self.assertIn("chat gpt", check.errors[1])
        self.assertIn("phone", check.errors[2])
        self.assertIn("empty side", check.errors[3])

    def test_terms_that_recapitalise_english(self):
        check = g.check_bias(self.items("Slack", "Python", "AI", "GitHub", "Hugging Face", "GitHub"), self.EN)
        self.assertEqual(check.errors, ["bias term 'Slack' would re-capitalise the common English word 'slack'",
                                        "listed twice: 'GitHub'"])
        self.assertEqual(check.recapitalised, [("Python", "python")])

    def test_non_ascii_rules_are_exact_and_not_checked_against_english(self):
        check = g.check_bias(self.items("欧喷 ai = OpenAI"), self.EN)
        self.assertEqual(check.errors, [])


class ReadingsTest(unittest.TestCase):
    def table(self, chars, words=()):
        return g.LunaTable(dict(chars), list(words))

    def test_weights_come_from_traditional_forms_and_only_own_readings_count(self):
        own = {"关": ["guan", "xiao"], "干": ["gan"], "不": ["bu", "fou"], "㐀": ["qiu", "mo"]}
        table = self.table({("關", "guan"): 100.0, ("关", "xiao"): 2.0, ("乾", "qian"): 5000.0, ("乾", "gan"): 10.0,
                            ("干", "gan"): 50.0, ("不", "bu"): 900.0})
        variants = {"关": ["關"], "干": ["乾", "幹"]}
        info = g.char_readings(own, table, variants)
        self.assertEqual(info.readings["关"], ["guan", "xiao"])
        self.assertEqual(info.readings["干"], ["gan"])          # qian belongs to 乾, which stays in use
        self.assertEqual(info.weights["干"], {"gan": 60.0})
        self.assertEqual(info.readings["不"], ["bu"])           # fou has no weight at all
        self.assertEqual(info.readings["㐀"], ["qiu", "mo"])    # nothing weighted: dictionary order

    def test_word_readings_break_ties_by_characters_parts_and_overrides(self):
        own = {"骑": ["qi", "ji"], "士": ["shi"], "银": ["yin"], "行": ["xing", "hang"], "中": ["zhong"],
               "国": ["guo"], "睡": ["shui"], "觉": ["jue", "jiao"]}
        chars = g.char_readings(own, self.table({("骑", "qi"): 99.0, ("骑", "ji"): 1.0, ("行", "xing"): 90.0,
                                                 ("行", "hang"): 10.0, ("觉", "jue"): 80.0, ("觉", "jiao"): 20.0}), {})
        words = [("騎士", ("ji", "shi"), 10.0), ("騎士", ("qi", "shi"), 10.0),
                 ("銀行", ("yin", "hang"), 50.0),
                 ("中國銀行", ("zhong", "guo", "yin", "hang"), 5.0), ("中國銀行", ("zhong", "guo", "yin", "xing"), 5.0),
                 ("睡覺", ("shui", "jue"), 30.0), ("睡覺", ("shui", "jiao"), 30.0)]
        simplified = ["骑士", "骑士", "银行", "中国银行", "中国银行", "睡觉", "睡觉"]
        best = g.word_reading_map(self.table({}, words), simplified, chars, {"睡觉": ("shui", "jiao")})
        self.assertEqual(best["骑士"], ("qi", "shi"))
        self.assertEqual(best["騎士"], ("qi", "shi"))
        self.assertEqual(best["中国银行"], ("zhong", "guo", "yin", "hang"))
        self.assertEqual(best["睡觉"], ("shui", "jiao"))

    def test_composed_readings(self):
        words = {"中国": ("zhong", "guo"), "银行": ("yin", "hang")}
        chars = {"中": ["zhong"], "国": ["guo"], "银": ["yin"], "行": ["xing", "hang"], "业": ["ye"]}
        self.assertEqual(g.word_pinyin("中国", words, chars, 4), ("zhong'guo", "dictionary"))
        self.assertEqual(g.word_pinyin("中国银行业", words, chars, 4), ("zhong'guo'yin'hang'ye", "composed"))
        self.assertEqual(g.word_pinyin("行业", words, chars, 4), ("xing'ye", "composed"))
        self.assertEqual(g.word_pinyin("中㐀", words, chars, 4), ("", "missing"))

    def test_reading_overrides_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "zh-readings.txt"
            path.write_text("# comment\n著 zhu/zhe\n睡觉 shui'jiao\n", encoding="utf-8")
            self.assertEqual(g.read_reading_overrides(path), ({"著": ("zhu", "zhe")}, {"睡觉": ("shui", "jiao")}))
            for bad in ("睡觉 shui", "睡觉 shui'Jiao", "著 zhu/zhu", "ab cd", "睡觉", "著 zhu\n著 zhe"):
                with self.subTest(bad=bad):
                    path.write_text(bad + "\n", encoding="utf-8")
                    with self.assertRaises(g.PackError):
                        g.read_reading_overrides(path)


LUNA_DICT = """# Rime dictionary
---
name: luna_pinyin
...

中\tzhong
国\tguo
國\tguo
银\tyin
銀\tyin
行\thang\t8%
行\txing\t92%
人\tren
的\tde\t99%
的\tdi\t1%
关\tguan\t0%
关\txiao
關\tguan
了\tle
了\tliao
"""

LUNA_TABLE = """# syllabary:
# - guo

中\tzhong\t1000
國\tguo\t500
行\thang\t50
行\txing\t900
銀\tyin\t30
人\tren\t800
的\tde\t9000
的\tdi\t20
關\tguan\t300
关\txiao\t1
了\tle\t5000
了\tliao\t100
中國\tzhong guo\t800
銀行\tyin hang\t200
行人\txing ren\t40
"""

JIEBA = """中国 1000 ns
银行 500 n
行人 40 n
中国人 30 n
的 9000 uj
了 8000 ul
行 300 v
中 900 f
关 200 v
人 700 n
AT&T 3 nz
"""

SUBTLEX = [{"word": "you", "count": 1000}, {"word": "Hello", "count": 10}, {"word": "hello", "count": 5},
           {"word": "open", "count": 500}, {"word": "a", "count": 900}, {"word": "an", "count": 800},
           {"word": "can't", "count": 40}]

BIAS = """# comment lines stay out of the pack
OpenAI
ChatGPT

openai = OpenAI
"""


class GenerateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)
        (self.dir / "dict.yaml").write_text(LUNA_DICT, encoding="utf-8")
        (self.dir / "table.txt").write_text(LUNA_TABLE, encoding="utf-8")
        (self.dir / "dict.txt").write_text(JIEBA, encoding="utf-8")
        (self.dir / "subtlex.json").write_text(json.dumps(SUBTLEX), encoding="utf-8")
        (self.dir / "bias.txt").write_text(BIAS, encoding="utf-8")
        (self.dir / "en-extra.txt").write_text("# modern words\nsmartphone\n", encoding="utf-8")
        (self.dir / "zh-readings.txt").write_text("", encoding="utf-8")

    def tearDown(self):
        self.tmp.cleanup()

    def run_generator(self, out: str) -> tuple[int, str, str]:
        args = ["--out", str(self.dir / out), "--jieba", str(self.dir / "dict.txt"),
                "--rime-dict", str(self.dir / "dict.yaml"), "--rime-table", str(self.dir / "table.txt"),
                "--english", str(self.dir / "subtlex.json"), "--bias", str(self.dir / "bias.txt"),
                "--en-extra", str(self.dir / "en-extra.txt"), "--zh-readings", str(self.dir / "zh-readings.txt"),
                "--opencc", OPENCC]
        stdout, stderr = io.StringIO(), io.StringIO()
        with redirect_stdout(stdout), redirect_stderr(stderr):
            code = g.main(args)
        return code, stdout.getvalue(), stderr.getvalue()

    def read_gz(self, path: Path) -> list[list[str]]:
        with gzip.open(path, "rt", encoding="utf-8", newline="") as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"))
        return [line.split("\t") for line in text[:-1].split("\n")]

    def test_a_whole_pack_from_small_sources(self):
        code, out, err = self.run_generator("pack")
        self.assertEqual(code, 0, err)
        self.assertIn("lexicon-pack: zh: ", out)
        pack = self.dir / "pack"
        zh = {f[0]: f[1:] for f in self.read_gz(pack / "lex-zh.tsv.gz")}
        self.assertEqual(zh["中国"][1:3], ["zhong'guo", "ns"])      # reading of 中國, mapped by opencc
        self.assertEqual(zh["银行"][1:3], ["yin'hang", "n"])
        self.assertEqual(zh["中国人"][1:3], ["zhong'guo'ren", "n"])  # composed from 中国 and 人
        self.assertEqual(zh["行"][1:3], ["xing/hang", "v"])
        self.assertEqual(zh["的"][1:3], ["de/di", "uj"])
        self.assertEqual(zh["关"][1:3], ["guan/xiao", "v"])          # guan weighed through 關
        self.assertEqual(zh["國"], ["2", "guo"])                     # a character only the dictionary has
        self.assertNotIn("AT&T", zh)
        self.assertGreater(int(zh["中国"][0]), int(zh["中国人"][0]))
        # Every counted word carries its frequency class (10 × zipf), ordered as the counts are; characters only
        # the reading dictionary has (rank 2) carry none.
        self.assertTrue(all(len(f) == 4 and 1 <= int(f[3]) <= 255 for w, f in zh.items() if f[0] != "2"), zh)
        self.assertGreater(int(zh["的"][3]), int(zh["中国"][3]))
        self.assertGreater(int(zh["中国"][3]), int(zh["中国人"][3]))
        en = dict((w, int(r)) for w, r in self.read_gz(pack / "lex-en.tsv.gz"))
        self.assertEqual(set(en), {"you", "hello", "open", "a", "an", "can't", "smartphone"})
        self.assertEqual(en["you"], 255)
        self.assertTrue(all(r >= 96 for r in en.values()))
        self.assertEqual((pack / "bias-core.txt").read_text(encoding="utf-8"), "OpenAI\nChatGPT\nopenai = OpenAI\n")
        manifest = json.loads((pack / "MANIFEST.json").read_text(encoding="utf-8"))
        self.assertEqual(manifest["disfluency"], {"version": 2, "min_rank": 8})
        self.assertEqual(sorted(p.name for p in pack.iterdir()),
                         ["MANIFEST.json", "bias-core.txt", "lex-en.tsv.gz", "lex-zh.tsv.gz"])

    def test_output_is_reproducible(self):
        self.assertEqual(self.run_generator("one")[0], 0)
        self.assertEqual(self.run_generator("two")[0], 0)
        for name in ("lex-zh.tsv.gz", "lex-en.tsv.gz", "bias-core.txt", "MANIFEST.json"):
            with self.subTest(name=name):
                self.assertEqual((self.dir / "one" / name).read_bytes(), (self.dir / "two" / name).read_bytes())

    def test_a_refused_bias_list_fails_and_leaves_no_pack(self):
        (self.dir / "bias.txt").write_text("open ai = OpenAI\n", encoding="utf-8")
        code, _, err = self.run_generator("pack")
        self.assertEqual(code, 1)
        self.assertIn("open ai = OpenAI", err)
        self.assertFalse((self.dir / "pack" / "lex-zh.tsv.gz").exists())

    def test_unreadable_sources_are_reported(self):
        (self.dir / "dict.txt").write_bytes(b"\xff\xfe broken")
        code, _, err = self.run_generator("pack")
        self.assertEqual(code, 1)
        self.assertIn("jieba", err)


if __name__ == "__main__":
    unittest.main()
