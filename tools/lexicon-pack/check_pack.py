#!/usr/bin/python3
"""Checks a generated lexicon pack folder: container and encoding of every file, the fields of every line,
the thresholds the ranks are meant to carry, and a handful of entries whose values are known.

Usage: check_pack.py PACK_DIR. Prints every problem found and exits with 1 when there is any.
"""

from __future__ import annotations

import json
import re
import sys
import zlib
from pathlib import Path

RANK_RE = re.compile(r"0|[1-9][0-9]{0,2}")
POS_RE = re.compile(r"[a-z]{1,4}")
SYLLABLE_RE = re.compile(r"[a-z]+")
EN_WORD_RE = re.compile(r"[a-z][a-z0-9'\-]*")


class Problems:
    def __init__(self) -> None:
        self.items: list[str] = []

    def add(self, text: str) -> None:
        if len(self.items) < 200:
            self.items.append(text)
        elif len(self.items) == 200:
            self.items.append("(further problems not shown)")

    def check(self, ok: bool, text: str) -> None:
        if not ok:
            self.add(text)


def read_single_member_gzip(path: Path, problems: Problems) -> str | None:
    """The text of a gzip file that must hold exactly one member of UTF-8 text."""
    try:
        data = path.read_bytes()
    except OSError as e:
        problems.add(f"{path.name}: cannot read: {e}")
        return None
    d = zlib.decompressobj(wbits=16 + zlib.MAX_WBITS)
    try:
        raw = d.decompress(data) + d.flush()
    except zlib.error as e:
        problems.add(f"{path.name}: not a valid gzip stream: {e}")
        return None
    if not d.eof:
        problems.add(f"{path.name}: gzip stream is truncated")
        return None
    if d.unused_data:
        problems.add(f"{path.name}: {len(d.unused_data)} bytes follow the first gzip member")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.add(f"{path.name}: not valid UTF-8: {e}")
        return None


def split_lines(name: str, text: str, problems: Problems) -> list[str]:
    problems.check(text.endswith("\n"), f"{name}: the last line has no line feed")
    problems.check("\r" not in text, f"{name}: holds a carriage return")
    problems.check(not text.startswith("\ufeff"), f"{name}: starts with a byte order mark")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def rank_of(field: str) -> int | None:
    if not RANK_RE.fullmatch(field):
        return None
    value = int(field)
    return value if value <= 255 else None


def check_zh(text: str, problems: Problems) -> dict[str, tuple[int, str, str]]:
    entries: dict[str, tuple[int, str, str]] = {}
    for n, line in enumerate(split_lines("lex-zh.tsv.gz", text, problems), 1):
        where = f"lex-zh.tsv.gz:{n}"
        fields = line.split("\t")
        if len(fields) not in (3, 4, 5):
            problems.add(f"{where}: {len(fields)} fields in {line!r}")
            continue
        word, rank_text, pinyin = fields[:3]
        pos = fields[3] if len(fields) >= 4 else ""
        if len(fields) == 5:
            # The frequency class: a plain number 1-255 (a word never counted has no fifth field).
            freq_class = rank_of(fields[4])
            problems.check(freq_class is not None and freq_class > 0,
                           f"{where}: frequency class {fields[4]!r} is not a plain number 1-255")
        rank = rank_of(rank_text)
        problems.check(rank is not None, f"{where}: rank {rank_text!r} is not a plain number 0-255")
        problems.check(word != "" and word == word.strip() and " " not in word, f"{where}: bad word {word!r}")
        problems.check(word not in entries, f"{where}: {word!r} listed twice")
        if len(fields) == 4 or (len(fields) == 5 and pos):
            problems.check(bool(POS_RE.fullmatch(pos)), f"{where}: bad tag {pos!r}")
        if len(word) == 1:
            readings = pinyin.split("/")
            problems.check(pinyin != "" and all(SYLLABLE_RE.fullmatch(r) for r in readings)
                           and len(set(readings)) == len(readings), f"{where}: bad readings {pinyin!r}")
        elif pinyin:
            syllables = pinyin.split("'")
            problems.check(len(syllables) == len(word) and all(SYLLABLE_RE.fullmatch(s) for s in syllables),
                           f"{where}: pinyin {pinyin!r} does not give one syllable per character of {word!r}")
        entries[word] = (rank if rank is not None else -1, pinyin, pos)
    return entries


def check_en(text: str, problems: Problems) -> dict[str, int]:
    entries: dict[str, int] = {}
    for n, line in enumerate(split_lines("lex-en.tsv.gz", text, problems), 1):
        where = f"lex-en.tsv.gz:{n}"
        fields = line.split("\t")
        if len(fields) != 2:
            problems.add(f"{where}: {len(fields)} fields in {line!r}")
            continue
        word, rank_text = fields
        rank = rank_of(rank_text)
        problems.check(rank is not None, f"{where}: rank {rank_text!r} is not a plain number 0-255")
        # Only lower-case entries can be found: lookups lower-case the query, not the pack.
        problems.check(bool(EN_WORD_RE.fullmatch(word)), f"{where}: {word!r} is not a lower-case Latin word")
        problems.check(word not in entries, f"{where}: {word!r} listed twice")
        entries[word] = rank if rank is not None else -1
    return entries


def check_bias(text: str, problems: Problems) -> tuple[list[str], list[tuple[str, str]]]:
    terms: list[str] = []
    rules: list[tuple[str, str]] = []
    for n, line in enumerate(split_lines("bias-core.txt", text, problems), 1):
        where = f"bias-core.txt:{n}"
        problems.check(line != "" and line == line.strip(), f"{where}: blank or untrimmed line {line!r}")
        problems.check(not line.startswith("#"), f"{where}: a comment reached the pack: {line!r}")
        cuts = [i for i in (line.find("="), line.find("\uFF1D")) if i >= 0]
        if cuts:
            left, right = line[:min(cuts)].strip(), line[min(cuts) + 1:].strip()
            problems.check(left != "" and right != "", f"{where}: rule with an empty side: {line!r}")
            rules.append((left, right))
        else:
            terms.append(line)
    return terms, rules


def check_pack(folder: Path) -> list[str]:
    problems = Problems()
    zh_text = read_single_member_gzip(folder / "lex-zh.tsv.gz", problems)
    en_text = read_single_member_gzip(folder / "lex-en.tsv.gz", problems)
    zh = check_zh(zh_text, problems) if zh_text is not None else {}
    en = check_en(en_text, problems) if en_text is not None else {}

    try:
        bias_text = (folder / "bias-core.txt").read_bytes().decode("utf-8")
        terms, rules = check_bias(bias_text, problems)
    except (OSError, UnicodeDecodeError) as e:
        problems.add(f"bias-core.txt: {e}")
        terms, rules = [], []

    try:
        manifest = json.loads((folder / "MANIFEST.json").read_bytes().decode("utf-8"))
        problems.check(isinstance(manifest, dict) and manifest.get("disfluency") == {"version": 2, "min_rank": 8},
                       f"MANIFEST.json: disfluency metadata must be version 2 with min_rank 8: {manifest!r}")
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        problems.add(f"MANIFEST.json: {e}")

    if zh:
        words = [r for w, (r, _, _) in zh.items() if len(w) >= 2]
        chars = [r for w, (r, _, _) in zh.items() if len(w) == 1]
        # The thresholds keep their meaning: tens of thousands of common words and of indexed words, and only
        # a few hundred common characters, so that a misheard window of ordinary characters is still tried.
        common = sum(r >= 150 for r in words)
        indexed = sum(r >= 96 for r in words)
        common_chars = sum(r > 149 for r in chars)
        problems.check(10_000 <= common <= 40_000, f"lex-zh: {common} common words (rank >= 150)")
        problems.check(60_000 <= indexed <= 150_000, f"lex-zh: {indexed} indexed words (rank >= 96)")
        problems.check(200 <= common_chars <= 800, f"lex-zh: {common_chars} common characters (rank > 149)")
        problems.check(len(chars) >= 6_000, f"lex-zh: only {len(chars)} characters have readings")

        def expect(word: str, pinyin: str | None = None, pos: str | None = None, low: int = 0, high: int = 255) \
                -> None:
            got = zh.get(word)
            if got is None:
                problems.add(f"lex-zh: {word} is missing")
                return
            rank, got_pinyin, got_pos = got
            problems.check(pinyin is None or got_pinyin == pinyin, f"lex-zh: {word} reads {got_pinyin!r}, not {pinyin!r}")
            problems.check(pos is None or got_pos == pos, f"lex-zh: {word} has tag {got_pos!r}, not {pos!r}")
            problems.check(low <= rank <= high, f"lex-zh: {word} has rank {rank}, expected {low}..{high}")

        expect("中国", "zhong'guo", "ns", low=200)
        expect("银行", "yin'hang", low=150)          # 行 read hang inside the word
        expect("行人", "xing'ren", low=110)
        expect("中国人民银行", "zhong'guo'ren'min'yin'hang")
        expect("睡觉", "shui'jiao", low=150)
        expect("谢谢", "xie'xie", low=8)
        expect("看看", "kan'kan", low=96)
        for word, pos in (("的", "uj"), ("了", "ul"), ("在", "p"), ("和", "c"), ("就", "d"), ("不", "d"),
                          ("因为", "c"), ("但是", "c"), ("可以", "c")):
            expect(word, pos=pos, low=150)
        expect("行", "xing/hang")
        expect("了", "le/liao")
        expect("中", "zhong")
        expect("长", "chang/zhang")
        expect("绿", "lv")
        expect("钟", high=149)   # not a common character: 钟国 must stay a window worth correcting
        for word in ("中", "国", "我", "是"):
            expect(word, low=150)

    if en:
        for word in ("the", "you", "hello", "because"):
            problems.check(en.get(word, 0) >= 150, f"lex-en: {word} should be common, has {en.get(word)}")
        for word in ("serendipity", "smartphone", "didn"):
            problems.check(en.get(word, 0) >= 96, f"lex-en: {word} should be known, has {en.get(word)}")
        problems.check(len(en) >= 50_000, f"lex-en: only {len(en)} words")

    problems.check("OpenAI" in terms and "ChatGPT" in terms, "bias-core.txt: OpenAI and ChatGPT should be terms")
    problems.check(("openai", "OpenAI") in rules, "bias-core.txt: the rule openai = OpenAI is missing")
    return problems.items


def main(argv: list[str]) -> int:
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check_pack(Path(argv[0]))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) in the lexicon pack at {argv[0]}")
        return 1
    print(f"lexicon pack at {argv[0]}: no problems")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
