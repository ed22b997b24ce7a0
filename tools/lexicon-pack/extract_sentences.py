#!/usr/bin/python3
"""Extracts correct Mandarin sentences for the correct-text evaluation of transcript correction: written
prose from the simplified-Chinese manual pages of Debian's manpages-zh (the default), or sayings, proverbs
and quotations from the Chinese fortunes of Debian's fortunes-zh (--fortunes), which are closer to what
people say.

The pages are roff sources. Only running text is kept: macro lines end a paragraph (or, when they carry
text, such as a command name set in bold, make the sentence they interrupt unusable), and a sentence is
kept only when it is ordinary prose: it ends with 。！ or ？, holds no Latin letter, digit or roff escape,
is mostly Chinese characters, uses only common Chinese punctuation, writes no word twice in a row (a
typing slip), and doubles no character that is no known word of jieba's dictionary (将将, 的的, 与与: slips
again; the few correct ones, a word's last character opening the next word as in 可以以任意, read in a
transcript exactly like a stutter, and the clean-up collapses them as one). Sentences are written once
each, in the order of the package's file list, one per line.

A fortune is a block of lines between "%" lines, with terminal colour escapes and an attribution line
("-- 《谚语》"); its lines are joined (a saying wraps where the line is full) and cut into sentences with the
same rules, and kept only when they are modern Mandarin: the sentence holds one of the characters
的了们这那吗呢吧您, which classical poems and sayings seldom write, and its source writes the modern language
too. A source is the author a credit names ("辛弃疾" of "辛弃疾《鹧鸪天》"), the whole credit when it names
no author before a title ("《菜根谭》"), and an uncredited fortune by itself; it writes the modern language
when at least half of its sentences hold one of those characters. One such character in a Song ci or a
line of the Caigentan (了, 那, 的 are classical too) does not make it modern speech. By source the collection
splits cleanly: of the 184 sources with ten sentences or more, modern prose and quotations hold such a
character in 71-100 % of their sentences, poets and classical books in 0-11 %, and a single one, a modern
doggerel in seven-character verse, lies between (40 %).
`--register any` keeps the sentence test alone, classical lines with a modern character included.
Sentences written in traditional characters (those OpenCC's t2s conversion changes) are left out: the
pack and the recognizers write simplified Chinese.

Only the Python standard library is used, so Debian's /usr/bin/python3 runs it as is.
"""

from __future__ import annotations

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# The list of files the package installed; reading it (rather than the man folder) keeps pages of other
# packages out, so every machine gets the same corpus.
DEFAULT_FILE_LIST = "/var/lib/dpkg/info/manpages-zh.list"
MAN_PREFIX = "/usr/share/man/zh_CN/"
DEFAULT_FORTUNES_LIST = "/var/lib/dpkg/info/fortunes-zh.list"
# Of the package's three collections, only the general one: the other two are Tang and Song poems.
FORTUNES_FILE = "/usr/share/games/fortunes/chinese.u8"
# Most fortunes are classical: poems, the Daodejing, the Caigentan. A sentence is taken only when it holds
# one of these characters of the modern spoken language, which classical Chinese seldom writes.
VERNACULAR_MARKS = set("的了们这那吗呢吧您")
ANSI_ESCAPE = re.compile(r"\x1b\[[0-9;]*m")

SENTENCE_ENDS = "。！？"
CLAUSE_PUNCTUATION = set("，、：；“”‘’（）《》…—")
MIN_CHARS = 6
MAX_CHARS = 60
MIN_HAN_SHARE = 0.8
BREAK = "\x00"  # stands for text that was dropped inside a sentence
# The pack's "known word": a jieba word counted at least this often (generate_pack.py, ZH_KNOWN_MIN_FREQ).
KNOWN_MIN_FREQ = 3


def is_han(ch: str) -> bool:
    cp = ord(ch)
    return 0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF


def page_paragraphs(text: str) -> list[str]:
    """The running text of one roff page, as paragraphs."""
    paragraphs: list[str] = []
    current: list[str] = []

    def flush() -> None:
        if current:
            paragraphs.append("".join(current))
            current.clear()

    for line in text.splitlines():
        if line.startswith((".", "'")):
            parts = line.split(None, 1)
            if line.startswith(('.\\"', "'\\\"")) or len(parts) == 1:
                flush()
            else:
                current.append(BREAK)
            continue
        if not line.strip():
            flush()
            continue
        current.append(line.strip())
    flush()
    return paragraphs


def is_prose(sentence: str) -> bool:
    body = sentence[:-1]
    if not (MIN_CHARS <= len(sentence) <= MAX_CHARS):
        return False
    han = sum(1 for c in body if is_han(c))
    if han < MIN_HAN_SHARE * len(body):
        return False
    if not is_han(sentence[0]):
        return False
    return all(is_han(c) or c in CLAUSE_PUNCTUATION for c in body)


def has_repeated_word(sentence: str) -> bool:
    """Whether two to four characters are written twice in a row (如果如果, 当前当前): the translations hold a
    few such typing slips, which are no correct text."""
    n = len(sentence)
    for k in range(2, 5):
        for i in range(n - 2 * k + 1):
            if sentence[i:i + k] == sentence[i + k:i + 2 * k]:
                return True
    return False


def read_known_words(path: Path) -> set[str]:
    """The words of jieba's dictionary (word, count, tag per line) counted at least KNOWN_MIN_FREQ times."""
    words: set[str] = set()
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as e:
        raise SystemExit(f"extract-sentences: cannot read {path}: {e} (is python3-jieba installed?)")
    for line in lines:
        parts = line.split()
        if len(parts) >= 2 and parts[1].isdigit() and int(parts[1]) >= KNOWN_MIN_FREQ:
            words.add(parts[0])
    return words


def has_stray_doubled_char(sentence: str, known: set[str]) -> bool:
    """Whether a Chinese character is written exactly twice in a row where the doubling is no known word
    (AA) and not the first half of a known AABB word."""
    n = len(sentence)
    i = 0
    while i < n:
        j = i
        while j < n and sentence[j] == sentence[i]:
            j += 1
        if j - i == 2 and is_han(sentence[i]):
            aabb = sentence[i:i + 4]
            if len(aabb) == 4 and aabb[2] == aabb[3] and (i + 4 == n or sentence[i + 4] != aabb[3]) \
                    and aabb in known:
                i += 4
                continue
            if sentence[i:j] not in known:
                return True
        i = j
    return False


def sentences_of(paragraph: str, known: set[str]) -> list[str]:
    out: list[str] = []
    start = 0
    for i, c in enumerate(paragraph):
        if c in SENTENCE_ENDS:
            piece = paragraph[start:i + 1].strip()
            start = i + 1
            if BREAK not in piece and is_prose(piece) and not has_repeated_word(piece) \
                    and not has_stray_doubled_char(piece, known):
                out.append(piece)
    return out


def man_pages(file_list: Path) -> list[Path]:
    try:
        listed = file_list.read_text(encoding="utf-8").splitlines()
    except OSError as e:
        raise SystemExit(f"extract-sentences: cannot read {file_list}: {e} (is manpages-zh installed?)")
    return [Path(p) for p in listed if p.startswith(MAN_PREFIX) and p.endswith(".gz") and os.path.isfile(p)]


def extract(pages: list[Path], known: set[str]) -> list[str]:
    seen: set[str] = set()
    out: list[str] = []
    for page in pages:
        try:
            text = gzip.decompress(page.read_bytes()).decode("utf-8")
        except (OSError, EOFError, UnicodeDecodeError):
            continue
        for paragraph in page_paragraphs(text):
            for s in sentences_of(paragraph, known):
                if s not in seen:
                    seen.add(s)
                    out.append(s)
    return out


def fortunes(text: str) -> list[tuple[str | None, list[str]]]:
    """Each fortune's credit (its attribution line without the dashes, or None) and its paragraphs, their
    lines joined, without colour escapes."""
    out: list[tuple[str | None, list[str]]] = []
    for block in ANSI_ESCAPE.sub("", text).split("\n%\n"):
        credit: str | None = None
        paragraphs: list[str] = []
        current: list[str] = []
        for line in block.splitlines():
            stripped = line.strip().replace("\u00a0", " ")
            if stripped.startswith(("--", "——")):
                credit = stripped.lstrip("-—").strip() or None
                continue
            if not stripped:
                # A blank line ends a paragraph (a heading above the text, or a second paragraph).
                if current:
                    paragraphs.append("".join(current))
                    current = []
                continue
            current.append(stripped)
        if current:
            paragraphs.append("".join(current))
        if paragraphs:
            out.append((credit, paragraphs))
    return out


def credited_source(credit: str) -> str:
    """The source a credit names: its author when one stands before a title (苏轼《浣溪沙》 is 苏轼), else the
    whole credit (《谚语》, Debian 参考卡片)."""
    author = credit.split("《", 1)[0].strip(" ，,、·")
    return author or credit


def has_vernacular_mark(sentence: str) -> bool:
    return any(c in VERNACULAR_MARKS for c in sentence)


def simplified_only(sentences: list[str], opencc: str) -> list[str]:
    """The sentences that OpenCC's traditional-to-simplified conversion leaves as they are."""
    with tempfile.TemporaryDirectory(prefix="extract-sentences-") as tmp:
        src = Path(tmp) / "in.txt"
        dst = Path(tmp) / "out.txt"
        src.write_text("".join(s + "\n" for s in sentences), encoding="utf-8")
        try:
            subprocess.run([opencc, "-c", "t2s.json", "-i", str(src), "-o", str(dst)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except (OSError, subprocess.CalledProcessError) as e:
            raise SystemExit(f"extract-sentences: opencc failed: {e}")
        converted = dst.read_text(encoding="utf-8").split("\n")
    return [s for s, c in zip(sentences, converted) if s == c]


def extract_fortunes(file_list: Path, known: set[str], opencc: str, fortunes_file: str = FORTUNES_FILE,
                     register: str = "modern") -> list[str]:
    try:
        listed = file_list.read_text(encoding="utf-8").splitlines()
    except OSError as e:
        raise SystemExit(f"extract-sentences: cannot read {file_list}: {e} (is fortunes-zh installed?)")
    if fortunes_file not in listed:
        raise SystemExit(f"extract-sentences: {file_list} lists no {fortunes_file}")
    try:
        text = Path(fortunes_file).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise SystemExit(f"extract-sentences: cannot read {fortunes_file}: {e}")
    # Each fortune's sentences under its source; an uncredited fortune is a source of its own.
    by_fortune: list[tuple[str, list[str]]] = []
    for n, (credit, paragraphs) in enumerate(fortunes(text)):
        source = credited_source(credit) if credit else f"#{n}"
        by_fortune.append((source, [s for p in paragraphs for s in sentences_of(p, known)]))
    marked: dict[str, list[int]] = {}
    for source, sentences in by_fortune:
        counts = marked.setdefault(source, [0, 0])
        counts[0] += sum(1 for s in sentences if has_vernacular_mark(s))
        counts[1] += len(sentences)
    seen: set[str] = set()
    out: list[str] = []
    for source, sentences in by_fortune:
        with_mark, total = marked[source]
        if register == "modern" and 2 * with_mark < total:
            continue
        for s in sentences:
            if has_vernacular_mark(s) and s not in seen:
                seen.add(s)
                out.append(s)
    return simplified_only(out, opencc)


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--out", required=True, help="output file, one sentence per line")
    p.add_argument("--file-list", default=DEFAULT_FILE_LIST)
    p.add_argument("--jieba", required=True, help="jieba's dict.txt, for the known words")
    p.add_argument("--fortunes", action="store_true",
                   help="read the Chinese fortunes of fortunes-zh instead of the manual pages")
    p.add_argument("--fortunes-list", default=DEFAULT_FORTUNES_LIST)
    p.add_argument("--opencc", default="opencc", help="the OpenCC command (--fortunes only)")
    p.add_argument("--register", choices=("modern", "any"), default="modern",
                   help="--fortunes only: sentences of sources that write the modern language (the default), "
                        "or every sentence with a modern character, classical lines included")
    args = p.parse_args(argv)
    known = read_known_words(Path(args.jieba))
    if args.fortunes:
        sentences = extract_fortunes(Path(args.fortunes_list), known, args.opencc, register=args.register)
    else:
        sentences = extract(man_pages(Path(args.file_list)), known)
    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_name(out.name + ".tmp")
    tmp.write_text("".join(s + "\n" for s in sentences), encoding="utf-8")
    os.replace(tmp, out)
    print(f"extract-sentences: {len(sentences)} sentences written to {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
