#!/usr/bin/python3
# A Qt 5 application whose window is one multi-line QTextEdit (as KDE applications have), for the insertion
# tests: its text reaches the accessibility bus through Qt's own bridge. Every change of the text is written to
# the file named by the first argument (read back without accessibility). Prints "ready <pid>" once shown.
import os
import sys

from PyQt5.QtWidgets import QApplication, QTextEdit

out = sys.argv[1]
app = QApplication(sys.argv[:1])
edit = QTextEdit()
edit.setWindowTitle("VoxQuill Qt fixture")
edit.resize(480, 240)


def write():
    with open(out + ".part", "w", encoding="utf-8") as f:
        f.write(edit.toPlainText())
    os.replace(out + ".part", out)


edit.textChanged.connect(write)
edit.show()
edit.activateWindow()
edit.setFocus()
write()
print("ready", os.getpid(), flush=True)
app.exec_()
