#!/usr/bin/env python3
"""Checks the build's unity batches for a file's own helper reaching a later file of its batch.

A batch is one translation unit: the anonymous namespaces of its files are one namespace, so a
helper that one file keeps to itself (anonymous namespace or `static`) is seen by every later file
of the batch, and a later file that means another thing of that name (a header's, the standard
library's) can silently get the helper instead. Such a file must end its batch
(PELLMORA_LAST_IN_BATCH, core/CMakeLists.txt).

    unity_batch_check.py BUILD_DIR

Two files of a batch that each keep a function of the same name to themselves are named too: in
one translation unit the two become one overload set, and a call in either file may pick the
other file's function when its parameters fit better. One of them must be renamed.

Prints each earlier file, later file and the names they share, and exits 1 when there is any.
The reading is textual (comments and literals removed, then the declarations directly inside an
anonymous namespace): it errs towards reporting a name the later file only uses as a local.
"""
import glob
import os
import re
import sys

KEYWORDS = {"operator", "return", "if", "for", "while", "switch", "namespace", "TEST", "TEST_F",
            "TEST_P", "TYPED_TEST", "INSTANTIATE_TEST_SUITE_P", "static_assert"}


def without_comments_and_literals(text):
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])'", "''", text)


def top_level_items(text, start):
    """The declarations directly inside the block opening at `start` (just after its brace)."""
    items, depth, item_start, at = [], 1, start, start
    while at < len(text) and depth > 0:
        c = text[at]
        if c == "{":
            if depth == 1:
                items.append(text[item_start:at + 1])
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 1:
                item_start = at + 1
        elif c == ";" and depth == 1:
            items.append(text[item_start:at + 1])
            item_start = at + 1
        at += 1
    return items, at


def own_names(text):
    """The names a file keeps to itself, and which of them name functions."""
    names, functions = set(), set()
    at = 0
    while True:
        found = re.search(r"namespace\s*\{", text[at:])
        if not found:
            break
        items, at = top_level_items(text, at + found.end())
        for item in (i.strip() for i in items):
            # A using-declaration or a namespace alias names the same thing everywhere.
            if re.match(r"using\s+(namespace\s|[\w:]+::\w+\s*;)", item) or \
               re.match(r"namespace\s+\w+\s*=", item):
                continue
            kind = re.match(r"(?:template\s*<.*?>\s*)?(?:struct|class|enum\s+class|enum|union|using)"
                            r"\s+(\w+)", item, flags=re.S)
            if kind:
                names.add(kind.group(1))
                continue
            named = re.search(r"\b([A-Za-z_]\w*)\s*(\(|=|\{|;|\[)", item)
            if named and named.group(1) not in KEYWORDS:
                names.add(named.group(1))
                if named.group(2) == "(":
                    functions.add(named.group(1))
    for static in re.finditer(r"^static\s+[\w:<>,\s*&]*?\b(\w+)\s*([(=\[;{])", text, flags=re.M):
        names.add(static.group(1))
        if static.group(2) == "(":
            functions.add(static.group(1))
    names = {name for name in names if len(name) > 1}
    return names, functions & names


def main(build_dir):
    findings = []
    for batch in sorted(glob.glob(os.path.join(build_dir, "core/CMakeFiles/*/Unity/*.cxx"))):
        files = re.findall(r'#include "(.*?)"', open(batch, encoding="utf-8").read())
        texts = [without_comments_and_literals(open(f, encoding="utf-8").read()) for f in files]
        owns, functions = zip(*(own_names(t) for t in texts)) if texts else ((), ())
        # A qualified name or a member (a::b, a.b, a->b) is not looked up in the batch.
        uses = [set(re.findall(r"(?<![\w:.>])(?<!->)([A-Za-z_]\w*)\b", t)) for t in texts]
        for earlier in range(len(files)):
            for later in range(earlier + 1, len(files)):
                shared = (owns[earlier] & uses[later]) - owns[later]
                if shared:
                    findings.append(f"{files[earlier]} -> {files[later]}: {' '.join(sorted(shared))}")
                overloaded = functions[earlier] & functions[later]
                if overloaded:
                    findings.append(f"{files[earlier]} <-> {files[later]}: one overload set: "
                                    f"{' '.join(sorted(overloaded))}")
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
