#!/usr/bin/env python3
"""Every local link of the README and of docs/ resolves: the file it names
exists, and the heading its #anchor names is in that file, as GitHub makes
a heading's anchor. Links to other sites are not followed.
Usage: check_doc_links.py SOURCE_DIR"""
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def prose_lines(path):
    """The file's lines outside fenced code blocks."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("```"):
                fenced = not fenced
            elif not fenced:
                yield line


def anchor(heading):
    """GitHub's anchor of a heading: its text lower-cased, without
    punctuation, spaces as hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")


def anchors(path):
    return {anchor(m.group(1)) for m in map(HEADING.match, prose_lines(path)) if m}


def broken_links(source_dir):
    pages = [os.path.join(source_dir, "README.md")] + sorted(glob.glob(os.path.join(source_dir, "docs", "*.md")))
    found = []
    for page in pages:
        for line in prose_lines(page):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                name, _, fragment = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), name)) if name else page
                where = f"{os.path.relpath(page, source_dir)}: {target}"
                if not os.path.exists(path):
                    found.append(f"{where}: no such file")
                elif fragment and (not path.endswith(".md") or fragment not in anchors(path)):
                    found.append(f"{where}: no such heading")
    return found


if __name__ == "__main__":
    problems = broken_links(sys.argv[1])
    print("\n".join(problems))
    sys.exit(1 if problems else 0)
