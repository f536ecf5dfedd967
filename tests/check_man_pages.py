#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the manual pages against the module they describe.

  check_man_pages.py lint PAGE_DIR
      every page passes mandoc -Tlint without a message, style included;
      a cross reference to a page outside the project cannot be judged here
      (it depends on what the machine has installed), so mandoc's "manual
      not found" for it is let through.
  check_man_pages.py cover PAGE_DIR EXPORTS
      every exported name is documented in the NAME section of a section 3
      page, no page documents a name that is not exported, every documented
      name has its declaration in the page's SYNOPSIS, every family page has
      the usual sections, and every cross reference to one of the project's
      pages finds it.
  check_man_pages.py compile PAGE_DIR INCLUDE_DIR [CC]
      each page's SYNOPSIS, compiled as C against the headers in
      INCLUDE_DIR, declares exactly what the headers declare; each C example
      of the EXAMPLES sections compiles cleanly.
  check_man_pages.py flags PAGE PROGRAM
      the options that PROGRAM --help lists are exactly those of the page's
      SYNOPSIS and those its option list describes.
"""

import os
import re
import subprocess
import sys
import tempfile

# The overview page names the library, not a function.
OVERVIEW = "cgiruntime"
FAMILY_SECTIONS = ["NAME", "LIBRARY", "SYNOPSIS", "DESCRIPTION", "RETURN VALUES", "EXAMPLES",
                   "SEE ALSO"]
# The one export no header declares: hosts take it with dlsym as a
# cgi_main_fn, and C itself fixes its type.
UNDECLARED_EXPORTS = {"main"}
C_FLAGS = ["-std=gnu11", "-Wall", "-Wextra", "-Werror"]


def pages(page_dir):
    names = sorted(n for n in os.listdir(page_dir) if re.fullmatch(r"[^.].*\.[1-8]", n))
    return [os.path.join(page_dir, n) for n in names]


def section_of(path):
    return path.rsplit(".", 1)[1]


def unescape(text):
    """The text an mdoc argument or literal line stands for."""
    for escape, plain in (("\\&", ""), ("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'"),
                          ("\\(ga", "`"), ("\\e", "\\")):
        text = text.replace(escape, plain)
    return text


def macro_args(line):
    """The arguments of a macro line, quotes honoured."""
    args = []
    for quoted, plain in re.findall(r'"((?:[^"]|"")*)"|(\S+)', line):
        args.append(unescape(quoted.replace('""', '"') if quoted else plain))
    return args


class Page:
    def __init__(self, path):
        self.path = path
        self.file = os.path.basename(path)
        self.section = section_of(path)
        self.sections = {}
        self.order = []
        current = None
        with open(path, encoding="utf-8") as f:
            self.lines = f.read().splitlines()
        for line in self.lines:
            if line.startswith(".Sh "):
                current = line[4:].strip().strip('"')
                self.order.append(current)
                self.sections[current] = []
            elif current is not None:
                self.sections[current].append(line)

    def names(self):
        return [macro_args(line[4:])[0] for line in self.sections.get("NAME", [])
                if line.startswith(".Nm ")]

    def synopsis(self):
        """The page's SYNOPSIS as C: (includes, declarations, declared names)."""
        includes, decls, declared = [], [], []
        ftype = None
        fo = None
        for line in self.sections.get("SYNOPSIS", []):
            macro, _, rest = line.partition(" ")
            if macro == ".In":
                includes.append(f"#include <{rest.strip()}>")
            elif macro == ".Fd":
                decls.append(unescape(rest))
            elif macro == ".Vt":
                decl = unescape(rest).strip()
                decls.append(decl)
                if decl.startswith("extern "):
                    declared.append(re.search(r"(\w+)\s*(\[[^\]]*\])?\s*;$", decl).group(1))
            elif macro == ".Ft":
                ftype = " ".join(macro_args(rest))
            elif macro == ".Fn":
                name, *params = macro_args(rest)
                decls.append(f"{ftype} {name}({', '.join(params) or 'void'});")
                declared.append(name)
            elif macro == ".Fo":
                fo = (macro_args(rest)[0], [])
            elif macro == ".Fa" and fo is not None:
                fo[1].extend(macro_args(rest))
            elif macro == ".Fc" and fo is not None:
                decls.append(f"{ftype} {fo[0]}({', '.join(fo[1]) or 'void'});")
                declared.append(fo[0])
                fo = None
        return includes, decls, declared

    def examples(self):
        """The C programs among the EXAMPLES displays: those that include a header."""
        blocks, block = [], None
        for line in self.sections.get("EXAMPLES", []):
            if line.startswith(".Bd "):
                block = []
            elif line.startswith(".Ed"):
                text = "\n".join(block)
                if "#include" in text:
                    blocks.append(text + "\n")
                block = None
            elif block is not None:
                block.append(unescape(line))
        return blocks

    def references(self):
        for n, line in enumerate(self.lines, 1):
            if line.startswith(".Xr "):
                args = macro_args(line[4:])
                yield n, args[0], args[1]


def lint(page_dir):
    failed = False
    for path in pages(page_dir):
        run = subprocess.run(["mandoc", "-Tlint", path], capture_output=True, text=True)
        for message in (run.stdout + run.stderr).splitlines():
            if "referenced manual not found" in message or "outdated mandoc.db" in message:
                continue
            print(message)
            failed = True
    return failed


def cover(page_dir, exports_file):
    with open(exports_file, encoding="utf-8") as f:
        exported = {line.strip() for line in f if line.strip()}
    all_pages = [Page(p) for p in pages(page_dir)]
    documented = {}
    problems = []
    for page in all_pages:
        if page.section != "3":
            continue
        names = page.names()
        if page.file == OVERVIEW + ".3":
            names = [n for n in names if n != OVERVIEW]
        else:
            missing = [s for s in FAMILY_SECTIONS if s not in page.sections]
            if missing:
                problems.append(f"{page.file}: lacks the sections {', '.join(missing)}")
            if page.order[:len(FAMILY_SECTIONS)] != [s for s in page.order if s in FAMILY_SECTIONS]:
                problems.append(f"{page.file}: the usual sections are out of order")
        _, _, declared = page.synopsis()
        for name in names:
            documented.setdefault(name, page.file)
            if name not in declared:
                problems.append(f"{page.file}: {name} is named but has no SYNOPSIS declaration")
        for name in declared:
            if page.file == OVERVIEW + ".3":
                continue  # it also declares what the host provides
            if name not in exported:
                problems.append(f"{page.file}: documents {name}, which the module does not export")
            elif name not in names:
                problems.append(f"{page.file}: declares {name} but does not name it in NAME")
    for name in sorted(exported - documented.keys()):
        problems.append(f"{name}: exported, but no page documents it")
    for name in sorted(documented.keys() - exported):
        problems.append(f"{documented[name]}: documents {name}, which the module does not export")
    ours = {(name, "3") for name in documented} | {(OVERVIEW, "3")}
    ours |= {(p.file.rsplit(".", 1)[0], p.section) for p in all_pages}
    titles = {name for name, _ in ours}
    for page in all_pages:
        for line, name, section in page.references():
            if (name in exported or name in titles) and (name, section) not in ours:
                problems.append(f"{page.file}:{line}: refers to {name}({section}), which has no page")
    for problem in problems:
        print(problem)
    return bool(problems)


def compile_c(cc, include_dir, source, what):
    with tempfile.NamedTemporaryFile("w", suffix=".c", delete=False) as f:
        f.write(source)
    try:
        run = subprocess.run([cc, *C_FLAGS, "-fsyntax-only", "-I", include_dir, f.name],
                             capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    if run.returncode != 0:
        print(f"{what} does not compile against {include_dir}:")
        numbered = "\n".join(f"{n:4} {line}" for n, line in enumerate(source.splitlines(), 1))
        print(numbered)
        print(run.stderr)
        return True
    return False


def compile_pages(page_dir, include_dir, cc):
    failed = False
    for page in (Page(p) for p in pages(page_dir)):
        if page.section != "3":
            continue
        includes, decls, declared = page.synopsis()
        # Each name is used before the page declares it again, so that a
        # name the headers lack fails; the declaration itself then fails
        # when its type differs from the header's.
        uses = "".join(f"    (void)&{name};\n" for name in declared
                       if name not in UNDECLARED_EXPORTS)
        source = "\n".join(includes) + "\n\n"
        source += f"void declared_by_the_headers(void);\nvoid declared_by_the_headers(void) {{\n{uses}}}\n\n"
        source += "\n".join(decls) + "\n"
        failed |= compile_c(cc, include_dir, source, f"{page.file}: SYNOPSIS")
        for n, example in enumerate(page.examples(), 1):
            failed |= compile_c(cc, include_dir, example, f"{page.file}: example {n}")
    return failed


# An option line of a --help text: "  --name ARG  what it does", or
# "  -h, --help ..."; an option named inside a sentence is not one.
HELP_OPTION = re.compile(r"^ {2,}(?:-\w, )?(--[a-z][a-z-]*)")
# A long option on a page: "Fl \-name" or "Fl h | \-name", where Fl gives
# the first dash and "\-" the second.
PAGE_OPTION = re.compile(r"(?<= )\\-([a-z](?:[a-z]|\\-)*)")


def page_options(lines):
    return {"--" + unescape(m) for line in lines for m in PAGE_OPTION.findall(line)}


def flags(page_path, program):
    page = Page(page_path)
    run = subprocess.run([program, "--help"], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"{program} --help exited with {run.returncode}")
        return True
    listed = {m.group(1) for m in map(HELP_OPTION.match, run.stdout.splitlines()) if m}
    synopsis = page_options(page.sections.get("SYNOPSIS", []))
    described = page_options(line for line in page.sections.get("DESCRIPTION", [])
                             if line.startswith(".It "))
    failed = False
    for what, options in (("SYNOPSIS", synopsis), ("option list", described)):
        for option in sorted(listed - options):
            print(f"{page.file}: {program} --help lists {option}, the {what} does not")
            failed = True
        for option in sorted(options - listed):
            print(f"{page.file}: the {what} has {option}, which {program} --help does not list")
            failed = True
    return failed


def main(argv):
    if len(argv) >= 3 and argv[1] == "lint":
        return 1 if lint(argv[2]) else 0
    if len(argv) >= 4 and argv[1] == "cover":
        return 1 if cover(argv[2], argv[3]) else 0
    if len(argv) >= 4 and argv[1] == "compile":
        return 1 if compile_pages(argv[2], argv[3], argv[4] if len(argv) > 4 else "cc") else 0
    if len(argv) >= 4 and argv[1] == "flags":
        return 1 if flags(argv[2], argv[3]) else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
