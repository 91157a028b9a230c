#!/usr/bin/python3
"""The boundaries check refuses a circle among the files of app/, and only a circle.

Each case is a small tree of app/ files in a folder of its own, checked by
scripts/check-boundaries.py as the real tree is: a circle of includes; a class defined across
files whose files call each other round; inline code in a header that calls into a file that
includes it; and the forms that are no use of a name (a declaration, a comment, a text), which
must not make a circle where there is none.

Usage: boundaries_circle_test.py CHECK_BOUNDARIES [unittest options]
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.abspath(sys.argv.pop(1))
TIMEOUT = 60  # seconds; a generous limit against hangs only

WINDOW_H = """#pragma once
class TW {
 public:
  void Click();
  void Build();
  void Ensure();
};
"""

# name: (files of app/, the circle the check must report or None for none)
CASES = {
    "includes round": ({
        "a.h": '#pragma once\n#include "b.h"\n',
        "b.h": '#pragma once\n#include "a.h"\n',
    }, "app/a.h -> app/b.h -> app/a.h"),
    "a handler's file calls back into the file that wires it": ({
        "w.h": WINDOW_H,
        "w.cpp": '#include "w.h"\nvoid TW::Build() {\n  connect(&TW::Click);\n}\n'
                 'void TW::Ensure() {\n}\n',
        "click.cpp": '#include "w.h"\nvoid TW::Click() {\n  Ensure();\n}\n',
    }, "app/click.cpp -> app/w.cpp -> app/click.cpp"),
    "a handler calls a helper's file, which calls nobody back": ({
        "w.h": WINDOW_H,
        "w.cpp": '#include "w.h"\nvoid TW::Build() {\n  connect(&TW::Click);\n}\n',
        "ensure.cpp": '#include "w.h"\nvoid TW::Ensure() {\n}\n',
        "click.cpp": '#include "w.h"\nvoid TW::Click() {\n  Ensure();\n}\n',
    }, None),
    "a call on an object counts": ({
        "w.h": WINDOW_H,
        "w.cpp": '#include "w.h"\n#include "end.h"\nvoid TW::Build() {\n  End(this);\n}\n',
        "end.h": '#pragma once\nclass TW;\nvoid End(TW* w);\n',
        "end.cpp": '#include "end.h"\n#include "w.h"\nvoid End(TW* w) {\n  w->Build();\n}\n',
    }, "app/end.cpp -> app/w.cpp -> app/end.cpp"),
    "inline code in a header calls a file that includes it": ({
        "w.h": WINDOW_H.replace("  void Ensure();\n", "  void Ensure() { Build(); }\n"),
        "build.cpp": '#include "w.h"\nvoid TW::Build() {\n}\n',
    }, "app/build.cpp -> app/w.h -> app/build.cpp"),
    "inline code in a header calls its own source": ({
        "w.h": WINDOW_H.replace("  void Ensure();\n", "  void Ensure() { Build(); }\n"),
        "w.cpp": '#include "w.h"\nvoid TW::Build() {\n}\n',
    }, None),
    "declarations, comments and texts are no use": ({
        "w.h": WINDOW_H,
        "w.cpp": '#include "w.h"\nvoid TW::Build() {\n  connect(&TW::Click);\n}\n',
        "click.cpp": '#include "w.h"\n// Ensure() is not called here\n'
                     'void TW::Click() {\n  Say("Ensure()");\n}\nvoid TW::Ensure() {\n}\n',
    }, None),
    "a base class's function of the same name is no use": ({
        "w.h": WINDOW_H + "class TV : public QWidget {\n  bool event(QEvent* e);\n};\n",
        "w.cpp": '#include "w.h"\nvoid TW::Build() {\n  connect(&TW::Click);\n}\n',
        "click.cpp": '#include "w.h"\nvoid TW::Click() {\n}\n'
                     'bool TV::event(QEvent* e) {\n  return QWidget::event(e);\n}\n',
        "other.cpp": '#include "w.h"\nvoid Other() {\n  QWidget::event(nullptr);\n}\n',
    }, None),
}


def check(files):
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "app"))
        for name, text in files.items():
            with open(os.path.join(root, "app", name), "w", encoding="utf-8") as out:
                out.write(text)
        return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True,
                              timeout=TIMEOUT)


class CircleTest(unittest.TestCase):
    def test_cases(self):
        for name, (files, circle) in CASES.items():
            with self.subTest(name):
                result = check(files)
                if circle is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn("app/ has a circle: " + circle, result.stdout)


if __name__ == "__main__":
    unittest.main()
