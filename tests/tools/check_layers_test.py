#!/usr/bin/env python3
"""tools/check_layers.py over small trees made in a temporary folder, with the layer table of
the real docs/architecture.md."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check_layers.py")
DOC = os.path.join(ROOT, "docs", "architecture.md")

# A tree that keeps every rule, with the includes each layer may make and the traps a naive
# check falls into (includes in comments and raw strings, "Torvalds", quoted includes of the
# file's own folder, breaches in tools/, tests/ and build folders).
CLEAN = {
    "platform/linux/sys.h": """\
        #pragma once
        #include <unistd.h>
        #include <nlohmann/json.hpp>
        """,
    "platform/linux/sys.cpp": '#include "sys.h"\n#include <sys/stat.h>\n',
    "platform/win32/api.h": """\
        #pragma once
        // Same semantics as Linus Torvalds' kernel gives them; a servo drive.
        #include <errno.h>
        #include "platform/linux/sys.h"
        """,
    "platform/vcl/Forms.h": '#include <QWidget>\n#include "platform/win32/api.h"\n'
    '#include "platform/linux/sys.h"\n',
    "app/Error.h": '#include "platform/win32/api.h"\n#include "lang/CoreDictionary.h"\n',
    "app/Error.cpp": '#include "app/Error.h"\n#include <cerrno>\n',
    "lang/CoreDictionary.h": "#include <cstdint>\n#include <string_view>\n",
    "lang/DictionaryFile.cpp": '#include "platform/win32/api.h"\n',
    "lang/Language.h": '#include "platform/vcl/Forms.h"\n#include "lang/CoreDictionary.h"\n'
    '#include "app/Error.h"\n',
    "settingsdb/Reestr.h": '#include "app/Error.h"\n#include "lang/DictionaryFile.h"\n'
    "#include <fstream>\n",
    "orvlib/orvObject.h": '#include "lang/Language.h"\n#include "app/Error.h"\n',
    "ui/frmMain.h": '#include "orvlib/orvObject.h"\n#include "settingsdb/Reestr.h"\n'
    '#include "platform/vcl/Forms.h"\n',
    "ui/frmMain.cpp": """\
        #include "frmMain.h"
        // #include <QApplication>
        /* #include <unistd.h>
        #include "platform/linux/sys.h" */
        // a comment that goes on \\
        #include <QWidget>
        const char* kUrl = "http://example.org/*"; // #include <vector>
        const char* kRaw = R"x(
        #include <QPainter>
        )x";
        int n = 1'000'000;
        """,
    "app/main.cpp": '#include "ui/frmMain.h"\n#include "app/Error.h"\n#include <cstdio>\n',
    "connnotify/notifier.h": '#include "platform/win32/api.h"\n#include "connnotify/records.h"\n',
    "connnotify/records.h": "#include <cstdint>\n",
    "tools/tool.cpp": '#include <QApplication>\n#include "platform/linux/sys.h"\n',
    "tests/x_test.cpp": '#include <unistd.h>\n#include "ui/frmMain.h"\n',
    "build-x/app/main.cpp": "#include <QApplication>\n",
    "build/platform/linux/Kestrow.h": "// Kestrow\n",
}

# One breach each, added to the clean tree: the file, its text, and the line the check prints.
BREACHES = [
    ("Qt in ui", "ui/GlobalImages.cpp", '#include "ui/frmMain.h"\n\n#include <QApplication>\n',
     "ui/GlobalImages.cpp:3: <QApplication> is Qt; the system's folders reach Qt only through "
     "platform/vcl"),
    ("Qt module path in app", "app/Icons.cpp", "#include <QtWidgets/QStyle>\n",
     "app/Icons.cpp:1: <QtWidgets/QStyle> is Qt; the system's folders reach Qt only through "
     "platform/vcl"),
    ("POSIX in lang", "lang/Reader.cpp", "#include <vector>\n#  include <fcntl.h>\n",
     "lang/Reader.cpp:2: <fcntl.h> is not a C++ standard header; the system's folders reach Linux "
     "only through platform/win32"),
    ("sys/ header in settingsdb", "settingsdb/Files.cpp", "#include <sys/stat.h>\n",
     "settingsdb/Files.cpp:1: <sys/stat.h> is not a C++ standard header; the system's folders "
     "reach Linux only through platform/win32"),
    ("C form of a standard header", "orvlib/orvErr.cpp", "#include <errno.h>\n",
     "orvlib/orvErr.cpp:1: <errno.h> is not a C++ standard header; the system's folders reach "
     "Linux only through platform/win32 (the standard library's form is <cerrno>)"),
    ("X11 after a block comment", "connnotify/x.cpp", "/* keys */ #include <X11/Xlib.h>\n",
     "connnotify/x.cpp:1: <X11/Xlib.h> is not a C++ standard header; the system's folders reach "
     "Linux only through platform/win32"),
    ("an include after strings that look like comments", "ui/Strings.cpp",
     "char q = '\"'; const char* s = \"/* no comment\";\n#include <QWidget>\n",
     "ui/Strings.cpp:2: <QWidget> is Qt; the system's folders reach Qt only through platform/vcl"),
    ("an include after a raw string", "ui/Raw.cpp",
     'auto s = R"(\n#include <QLabel>\n)"; // "\n#include <QLabel>\n',
     "ui/Raw.cpp:4: <QLabel> is Qt; the system's folders reach Qt only through platform/vcl"),
    ("app reaches platform/linux", "app/main2.cpp", '#include "platform/linux/sys.h"\n',
     'app/main2.cpp:1: "platform/linux/sys.h" is in layer platform/linux; app may include ui, '
     "orvlib, lang, settingsdb, core, platform/win32, platform/vcl"),
    ("relative path to platform/linux", "ui/Rel.cpp", '#include "../platform/linux/sys.h"\n',
     'ui/Rel.cpp:1: "platform/linux/sys.h" is in layer platform/linux; ui may include orvlib, '
     "lang, settingsdb, core, platform/win32, platform/vcl"),
    ("orvlib includes ui", "orvlib/orvUp.cpp", '#include "ui/frmMain.h"\n',
     'orvlib/orvUp.cpp:1: "ui/frmMain.h" is in layer ui; orvlib may include core, lang, '
     "platform/win32"),
    ("settingsdb includes the rest of lang", "settingsdb/Lang.cpp", '#include "lang/Language.h"\n',
     'settingsdb/Lang.cpp:1: "lang/Language.h" is in layer lang; settingsdb may include core, '
     "platform/win32"),
    ("core includes the rest of its folder", "app/ProcessGlobals.cpp",
     '#include "app/ProcessGlobals.h"\n#include "ui/frmMain.h"\n',
     'app/ProcessGlobals.cpp:2: "ui/frmMain.h" is in layer ui; core may include platform/win32'),
    ("connnotify includes vcl", "connnotify/ui.cpp", '#include "platform/vcl/Forms.h"\n',
     'connnotify/ui.cpp:1: "platform/vcl/Forms.h" is in layer platform/vcl; connnotify may '
     "include platform/win32"),
    ("missing header still counts", "hotkeys/keys.cpp", '#include "ui/NotThere.h"\n',
     'hotkeys/keys.cpp:1: "ui/NotThere.h" is in layer ui; hotkeys may include platform/win32'),
    ("a part includes tests/", "ui/Test.cpp", '#include "tests/x_test.cpp"\n',
     'ui/Test.cpp:1: "tests/x_test.cpp" is in no layer; ui may include orvlib, lang, settingsdb, '
     "core, platform/win32, platform/vcl"),
    ("win32 includes vcl", "platform/win32/up.cpp", '#include "platform/vcl/Forms.h"\n',
     'platform/win32/up.cpp:1: "platform/vcl/Forms.h" is in layer platform/vcl; platform/win32 '
     "may include platform/linux"),
    ("linux includes a part", "platform/linux/up.cpp", '#include "app/Error.h"\n',
     'platform/linux/up.cpp:1: "app/Error.h" is in layer core; platform/linux may include '
     "nothing of the project"),
    ("Kestrow in a platform comment", "platform/win32/pipes.cpp", "int a;\n// Kestrow's pipe\n",
     'platform/win32/pipes.cpp:2: "Kestrow" is a Kestrow name; platform/ knows nothing of '
     "Kestrow"),
    ("Kestrow setting in a string", "platform/linux/conf.cpp", 'auto v = "KESTROW_SMB_CONF";\n',
     'platform/linux/conf.cpp:1: "KESTROW_SMB_CONF" is a Kestrow name; platform/ knows nothing '
     "of Kestrow"),
    ("orv prefix", "platform/vcl/Names.h", "void orvConnNotify();\n",
     'platform/vcl/Names.h:1: "orvConnNotify" is a Kestrow name; platform/ knows nothing of '
     "Kestrow"),
    ("Orv namespace", "platform/vcl/Ns.h", "namespace Orv {}\n",
     'platform/vcl/Ns.h:1: "Orv" is a Kestrow name; platform/ knows nothing of Kestrow'),
    ("T-prefixed orv class", "platform/win32/cls.h", "class TorvObject;\n",
     'platform/win32/cls.h:1: "TorvObject" is a Kestrow name; platform/ knows nothing of Kestrow'),
    ("orv inside a pipe name", "platform/win32/name.cpp",
     'auto p = "\\\\\\\\.\\\\pipe\\\\orv@x";\n',
     'platform/win32/name.cpp:1: "orv" is a Kestrow name; platform/ knows nothing of Kestrow'),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))


def run_check(root):
    r = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return r.returncode, r.stdout.splitlines(), r.stderr


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.root)
        os.makedirs(os.path.join(self.root, "docs"))
        shutil.copy(DOC, os.path.join(self.root, "docs", "architecture.md"))
        write_tree(self.root, CLEAN)
        os.makedirs(os.path.join(self.root, ".git"))
        write_tree(self.root, {".git/ui/x.cpp": "#include <QWidget>\n"})

    def test_clean_tree_passes(self):
        code, out, err = run_check(self.root)
        self.assertEqual(out, [])
        self.assertEqual(code, 0, err)

    def test_each_breach_is_reported_alone(self):
        for name, rel, text, expected in BREACHES:
            with self.subTest(name):
                path = os.path.join(self.root, rel)
                write_tree(self.root, {rel: text})
                try:
                    code, out, err = run_check(self.root)
                finally:
                    os.remove(path)
                self.assertEqual(out, [expected])
                self.assertEqual(code, 1)
                self.assertIn("breach", err)

    def test_several_names_on_a_line_and_several_files(self):
        write_tree(
            self.root,
            {
                "platform/linux/a.cpp": "// orvKestrow and TorvObject\n",
                "ui/b.cpp": "#include <QLabel>\n",
            },
        )
        code, out, _ = run_check(self.root)
        self.assertEqual(code, 1)
        starts = ['platform/linux/a.cpp:1: "orvKestrow"', 'platform/linux/a.cpp:1: "TorvObject"',
                  "ui/b.cpp:1: <QLabel>"]
        self.assertEqual([line[: len(s)] for line, s in zip(out, starts)], starts)
        self.assertEqual(len(out), len(starts))

    def test_the_table_decides(self):
        # Let orvlib include ui in the document: the same tree then passes.
        write_tree(self.root, {"orvlib/orvUp.cpp": '#include "ui/frmMain.h"\n'})
        self.assertEqual(run_check(self.root)[0], 1)
        doc = os.path.join(self.root, "docs", "architecture.md")
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        row = "| orvlib | `orvlib/` | core, lang, platform/win32 |"
        self.assertIn(row, text)
        with open(doc, "w", encoding="utf-8") as f:
            f.write(text.replace(row, "| orvlib | `orvlib/` | core, lang, platform/win32, ui |"))
        self.assertEqual(run_check(self.root)[:2], (0, []))

    def test_unreadable_table_is_an_error(self):
        doc = os.path.join(self.root, "docs", "architecture.md")
        cases = [
            ("no section", "# Architecture\n\nno table here\n", "no section"),
            ("no rows",
             "## Layer order\n\n| layer | folders or files | may include |\n|---|---|---|\n",
             "no table"),
            ("wrong columns", "## Layer order\n\n| layer | files |\n|---|---|\n| a | `a/` |\n",
             "columns"),
            ("unknown layer", "## Layer order\n\n| layer | folders or files | may include |\n"
             "|---|---|---|\n| a | `a/` | b |\n", '"b" is not a layer'),
            ("twice", "## Layer order\n\n| layer | folders or files | may include |\n"
             "|---|---|---|\n| a | `a/` | nothing |\n| a | `b/` | nothing |\n", "twice"),
        ]
        for name, text, said in cases:
            with self.subTest(name):
                with open(doc, "w", encoding="utf-8") as f:
                    f.write(text)
                code, out, err = run_check(self.root)
                self.assertEqual(code, 2)
                self.assertEqual(out, [])
                self.assertIn(said, err)


if __name__ == "__main__":
    unittest.main()
