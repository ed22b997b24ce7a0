"""The fortune reader of extract_sentences.py on a small collection written here."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import extract_sentences as x  # noqa: E402

OPENCC = os.environ.get("VOXQUILL_OPENCC") or shutil.which("opencc")

FORTUNES = (
    "\x1b[33m要有礼貌\x1b[m\n"
    "\n"
    "在这种规模的项目中，很难避免遇到与你意见不和\n"
    "的人。请接受这一事实。\n"
    "\n"
    "\x1b[33m    -- Debian \x1b[32m《行为准则》\x1b[m第一条\x1b[m\n"
    "%\n"
    "一壶难装两样酒，一树难开两样花。\n"
    "    --《谚语》\n"
    "%\n"
    "這是一個傳統的句子啊我們。\n"
    "%\n"
    "你今天吃饭了吗？\n"
    "    -- 佚名\n"
    "%\n"
    "醉里且贪欢笑，要愁那得功夫。\n"
    "    -- 辛弃疾《西江月·遣兴》\n"
    "%\n"
    "明月别枝惊鹊，清风半夜鸣蝉。稻花香里说丰年，听取蛙声一片。\n"
    "    -- 辛弃疾《西江月·夜行黄沙道中》\n"
)


class FortuneTest(unittest.TestCase):
    def test_paragraphs_join_wrapped_lines_without_escapes_or_attributions(self):
        self.assertEqual([p for _, paragraphs in x.fortunes(FORTUNES) for p in paragraphs],
                         ["要有礼貌", "在这种规模的项目中，很难避免遇到与你意见不和的人。请接受这一事实。",
                          "一壶难装两样酒，一树难开两样花。", "這是一個傳統的句子啊我們。", "你今天吃饭了吗？",
                          "醉里且贪欢笑，要愁那得功夫。",
                          "明月别枝惊鹊，清风半夜鸣蝉。稻花香里说丰年，听取蛙声一片。"])

    def test_a_credit_names_its_author_or_else_the_whole_credit(self):
        self.assertEqual(x.credited_source("辛弃疾《西江月·遣兴》"), "辛弃疾")
        self.assertEqual(x.credited_source("Debian 《行为准则》第一条"), "Debian")
        self.assertEqual(x.credited_source("《谚语》"), "《谚语》")
        self.assertEqual(x.credited_source("一九二五年，鲁迅"), "一九二五年，鲁迅")

    @unittest.skipIf(OPENCC is None, "opencc is not installed")
    def test_only_modern_simplified_sentences_are_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            fortunes = Path(tmp) / "chinese.u8"
            fortunes.write_text(FORTUNES, encoding="utf-8")
            listed = Path(tmp) / "fortunes-zh.list"
            listed.write_text(f"/.\n{fortunes}\n", encoding="utf-8")
            modern = x.extract_fortunes(listed, set(), OPENCC, str(fortunes))
            every = x.extract_fortunes(listed, set(), OPENCC, str(fortunes), register="any")
        # The saying holds no modern character; the traditional sentence is changed by t2s. The poet's line
        # with 那 goes too: one of his three sentences holds a modern character, so he writes classical
        # Chinese; only the sentence test alone keeps it.
        self.assertEqual(modern, ["在这种规模的项目中，很难避免遇到与你意见不和的人。", "请接受这一事实。",
                                  "你今天吃饭了吗？"])
        self.assertEqual(every, modern + ["醉里且贪欢笑，要愁那得功夫。"])

    def test_a_list_without_the_collection_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            listed = Path(tmp) / "fortunes-zh.list"
            listed.write_text("/.\n", encoding="utf-8")
            with self.assertRaises(SystemExit):
                x.extract_fortunes(listed, set(), "opencc", str(Path(tmp) / "chinese.u8"))


if __name__ == "__main__":
    unittest.main()
