#!/usr/bin/python3
"""The API reference as a reader meets it, read back from the Qt help file qhelpgenerator made.

Every index entry of the help file that points into a page at a member lands on that member as
Qt's help viewer reads the page (tests/support/helpanchors.cpp prints the anchors QTextDocument
finds), and so does every "More..." link of a class page; every public member of every class
has a one-line summary in its class's list of members; the main page holds the overview; both
examples are pages of the help file with their code.

Usage: apidocs_test.py QCH_FILE HELPANCHORS [unittest options]
"""
import collections
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import zlib

QCH = os.path.abspath(sys.argv.pop(1))
HELPANCHORS = os.path.abspath(sys.argv.pop(1))
CLASSES = ("classTLintrex.html", "classTLintrexHolder.html", "classTComNotifyEvent.html")


def pages():
    """Every page of the help file: name -> text (qCompress: a 4-byte length, then zlib);
    pictures and style sheets are left out."""
    with sqlite3.connect("file:%s?mode=ro" % QCH, uri=True) as db:
        rows = db.execute("SELECT n.Name, d.Data FROM FileNameTable n "
                          "JOIN FileDataTable d ON n.FileId = d.Id").fetchall()
    return {name: zlib.decompress(bytes(data)[4:]).decode("utf-8") for name, data in rows
            if name.endswith((".html", ".qhp")) and data is not None}


def index_entries():
    """(keyword, page, anchor) of each index entry that points at a place inside a page."""
    with sqlite3.connect("file:%s?mode=ro" % QCH, uri=True) as db:
        rows = db.execute("SELECT i.Name, n.Name, i.Anchor FROM IndexTable i "
                          "JOIN FileNameTable n ON i.FileId = n.FileId").fetchall()
    return [row for row in rows if row[2]]


class Reference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pages = pages()
        cls.work = tempfile.mkdtemp(prefix="kelmora-apidocs-")
        for name, text in cls.pages.items():
            if name.endswith(".html"):
                with open(os.path.join(cls.work, name), "w") as f:
                    f.write(text)
        htmls = sorted(n for n in cls.pages if n.endswith(".html"))
        out = subprocess.run([HELPANCHORS, *[os.path.join(cls.work, n) for n in htmls]],
                             capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), check=True)
        cls.anchors = collections.defaultdict(set)
        for line in out.stdout.splitlines():
            page, anchor = line.split(" ", 1)
            cls.anchors[page].add(anchor)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_index_entries_land_on_their_member(self):
        entries = index_entries()
        self.assertGreater(len(entries), 50)
        lost = [(k, p, a) for k, p, a in entries if a not in self.anchors[p]]
        self.assertEqual(lost, [], "%d of %d index entries open their page at the top"
                         % (len(lost), len(entries)))

    def test_more_links_land_on_their_member(self):
        for page in CLASSES:
            with self.subTest(page=page):
                links = re.findall(r'<a href="%s#(\w+)">More\.\.\.</a>' % re.escape(page),
                                   self.pages[page])
                self.assertTrue(links)
                self.assertEqual([a for a in links if a not in self.anchors[page]], [])

    def test_every_public_member_has_a_summary(self):
        for page in CLASSES:
            text = self.pages[page]
            # The list of members, before the detailed documentation.
            listing = text[:text.index('name="details"')]
            members = re.findall(r'<tr class="memitem:(\w+)"[^>]*>(.*?)</tr>', listing)
            self.assertTrue(members, page)
            for anchor, row in members:
                name = re.sub(r"<[^>]+>|&#160;", " ", row).split()
                with self.subTest(page=page, member=" ".join(name)):
                    summary = re.search(r'<tr class="memdesc:%s"[^>]*>.*?'
                                        r'<td class="mdescRight">(.*?)</td>' % anchor, listing)
                    self.assertIsNotNone(summary)
                    words = re.sub(r"<[^>]+>|More\.\.\.|&#160;", " ", summary.group(1)).split()
                    self.assertGreaterEqual(len(words), 2, summary.group(1))

    def test_the_main_page_holds_the_overview(self):
        main = self.pages["index.html"]
        for words in ("Threads: everything on the main thread", "Signals with and without an "
                      "owner window", "The boxes, and where they block", "Ports and devices",
                      "bytes left unread at a close", "TLintrex::write()", "TimeoutError"):
            self.assertIn(words, re.sub(r"<[^>]+>", "", main).replace("\n", " "))
        for link in ("serialform_2serialform_8cpp-example.html", "console_2main_8cpp-example.html",
                     "classTLintrex.html#"):
            self.assertIn('href="%s' % link, main)

    def test_the_examples_are_pages_with_their_code(self):
        for page, code in (("serialform_2serialform_8cpp-example.html", "connectClicked"),
                           ("console_2main_8cpp-example.html", "QCoreApplication")):
            with self.subTest(page=page):
                self.assertIn(code, self.pages[page])


if __name__ == "__main__":
    unittest.main(verbosity=2)
