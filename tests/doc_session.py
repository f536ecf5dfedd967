#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The handler builds that the README and the manual pages show, as a reader
would type them, so that a test runs exactly what the text says.

  doc_session.py extract DOC OUTDIR PREFIX
      writes what DOC shows for building and trying a handler library:
      OUTDIR/build.sh (the commands up to the compiler's, PREFIX put for
      the word PREFIX), OUTDIR/run.sh (the commands after it), the C source
      the compiler command names when DOC holds it, and OUTDIR/expected,
      the reply body DOC says the run prints, when it says one.
  doc_session.py lint DOC...
      every display of DOC that builds with pkg-config's flags for the
      module also gives the library its run path to the module and sets
      PKG_CONFIG_PATH for a prefix.

DOC is README.md (its code blocks) or a manual page (its literal displays).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_man_pages import Page, unescape  # noqa: E402

BUILD_FLAGS = "$(pkg-config --cflags --libs cgiruntime)"
RUN_PATH = "-Wl,-rpath,$(pkg-config --variable=libdir cgiruntime)"
PREFIX_PATH = "export PKG_CONFIG_PATH=PREFIX/lib/pkgconfig"


def man_displays(path):
    """The literal displays of a page, each with the text that follows it
    up to the next display."""
    page = Page(path)
    displays, block, after = [], None, None
    for line in page.lines:
        if line.startswith(".Bd "):
            block = []
        elif line.startswith(".Ed"):
            after = []
            displays.append(("\n".join(block), after))
            block = None
        elif block is not None:
            block.append(unescape(line))
        elif after is not None:
            after.append(line)
    return [(text, "\n".join(rest)) for text, rest in displays]


def readme_displays(path):
    """The fenced and indented code blocks of a Markdown file, each with the
    prose that follows it up to the next block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    displays, i = [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            displays.append(["\n".join(lines[i + 1:j]), []])
            i = j + 1
            continue
        if line.startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                j += 1
            displays.append(["\n".join(l[4:] for l in lines[i:j]).rstrip(), []])
            i = j
            continue
        if displays:
            displays[-1][1].append(line)
        i += 1
    return [(text, "\n".join(rest)) for text, rest in displays]


def displays(path):
    return readme_displays(path) if path.endswith(".md") else man_displays(path)


def commands(text):
    """The shell commands of a display, each with its continuation lines;
    a manual page's are the lines after '$ ', and its other lines output."""
    prompt = any(line.startswith("$ ") for line in text.splitlines())
    found, continued = [], False
    for line in text.splitlines():
        if continued:
            found[-1] += "\n" + line
        elif prompt and line.startswith("$ "):
            found.append(line[2:])
        elif not prompt and line.strip():
            found.append(line)
        else:
            continue
        continued = line.endswith("\\")
    return found


def extract(doc, outdir, prefix):
    shown = displays(doc)
    for n, (text, after) in enumerate(shown):
        if BUILD_FLAGS in text:
            break
    else:
        print(f"{doc}: shows no build with pkg-config")
        return 1
    lines = commands(text)
    compile_at = next(i for i, c in enumerate(lines) if BUILD_FLAGS in c)
    os.makedirs(outdir, exist_ok=True)
    for name, part in (("build.sh", lines[:compile_at + 1]), ("run.sh", lines[compile_at + 1:])):
        with open(os.path.join(outdir, name), "w", encoding="utf-8") as f:
            f.write("".join(c.replace("PREFIX", prefix) + "\n" for c in part))
    source = re.search(r"(\S+\.c(?:pp)?)\b", lines[compile_at].split("-o", 1)[1])
    for text_before, _ in shown[:n]:
        if source and "#include" in text_before:
            with open(os.path.join(outdir, source.group(1)), "w", encoding="utf-8") as f:
                f.write(text_before + "\n")
    # The reply body: the display after the commands, or the first code
    # span of the prose after them that holds a JSON object.
    body = None
    if doc.endswith(".md"):
        span = re.search(r"`(\{[^`]*\})`", after)
        body = span.group(1) if span else None
    elif n + 1 < len(shown) and shown[n + 1][0].startswith("{"):
        body = shown[n + 1][0]
    if body is not None:
        with open(os.path.join(outdir, "expected"), "w", encoding="utf-8") as f:
            f.write(body)
    return 0


def lint(docs):
    failed = 0
    for doc in docs:
        for text, _ in displays(doc):
            if BUILD_FLAGS not in text:
                continue
            for needed in (RUN_PATH, PREFIX_PATH):
                if needed not in text:
                    print(f"{doc}: a build with pkg-config lacks '{needed}':\n{text}\n")
                    failed = 1
    return failed


def main(argv):
    if len(argv) == 5 and argv[1] == "extract":
        return extract(argv[2], argv[3], argv[4])
    if len(argv) >= 3 and argv[1] == "lint":
        return lint(argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
