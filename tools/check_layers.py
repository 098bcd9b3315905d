#!/usr/bin/env python3
"""Checks that the sources keep the layer order of docs/architecture.md ("## Layer order").

    tools/check_layers.py [--root DIR] [--doc FILE]

Prints one line per breach, "path:line: reason", and exits with 1 when there is any, 0 when
there is none, 2 when the table cannot be read. Only direct includes are checked; a #include
inside a comment is no include. tools/ and tests/ belong to no layer and are not checked.
"""

import argparse
import fnmatch
import os
import re
import sys

SECTION = "## Layer order"
PLATFORM = "platform/"
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx")

# The C++ standard library, with the C library in its <cxxx> form. The C forms (<errno.h>,
# <signal.h>, ...) are left out on purpose: in this code base they come with POSIX calls.
STANDARD_HEADERS = frozenset(
    """
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception execution expected filesystem flat_map
    flat_set format forward_list fstream functional future generator initializer_list iomanip ios
    iosfwd iostream istream iterator latch limits list locale map mdspan memory memory_resource
    mutex new numbers numeric optional ostream print queue random ranges ratio regex
    scoped_allocator semaphore set shared_mutex source_location span spanstream sstream stack
    stacktrace stdexcept stdfloat stop_token streambuf string string_view strstream syncstream
    system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility
    valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
    """.split()
)

INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*([<"])([^>"]*)[>"]')
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# "orv" as a word or as the prefix of a name (orvKestrow, Orv::, TorvObject, kOrvPipe, ORV_X),
# but not inside a word (Torvalds).
ORV = re.compile(
    r"(?:^|_)T?(?:[oO]rv(?=$|[A-Z0-9_])|ORV(?=$|[0-9_]))"
    r"|(?<=[a-z0-9])(?:Orv(?=$|[A-Z0-9_])|ORV(?=$|[0-9_]))"
)


class TableError(Exception):
    pass


class Layer:
    def __init__(self, name, patterns, allowed, row):
        self.name = name
        self.patterns = patterns  # "dir/" for a folder, else a file pattern
        self.allowed = allowed  # names of the layers it may include
        self.row = row


def split_row(line):
    cells = line.strip().strip("|").split("|")
    return [c.strip() for c in cells]


def read_layers(doc_path):
    try:
        with open(doc_path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError(f"cannot read {doc_path}: {e.strerror}")
    try:
        start = next(i for i, l in enumerate(lines) if l.strip() == SECTION)
    except StopIteration:
        raise TableError(f'{doc_path} has no section "{SECTION}"')
    table = []
    for number, line in enumerate(lines[start + 1 :], start + 2):
        if line.startswith("## "):
            break
        if line.lstrip().startswith("|"):
            table.append((number, split_row(line)))
        elif table:
            break  # the first table of the section only
    if len(table) < 3:
        raise TableError(f'{doc_path}: "{SECTION}" has no table with at least one layer')
    header = [c.lower() for c in table[0][1]]
    try:
        col_name, col_files, col_allowed = (
            header.index(h) for h in ("layer", "folders or files", "may include")
        )
    except ValueError:
        raise TableError(
            f'{doc_path}:{table[0][0]}: the table needs the columns "layer", '
            f'"folders or files" and "may include"'
        )
    layers = []
    for number, cells in table[2:]:
        if len(cells) != len(header):
            raise TableError(f"{doc_path}:{number}: {len(cells)} cells, not {len(header)}")
        name = cells[col_name].strip("`")
        patterns = re.findall(r"`([^`]+)`", cells[col_files])
        if not name or not patterns:
            raise TableError(f"{doc_path}:{number}: a layer needs a name and `folders or files`")
        if any(l.name == name for l in layers):
            raise TableError(f'{doc_path}:{number}: layer "{name}" is listed twice')
        text = cells[col_allowed]
        if text.lower().startswith("nothing") or text in ("", "-", "—"):
            allowed = []
        else:
            allowed = [a.strip().strip("`") for a in text.split(",") if a.strip()]
        layers.append(Layer(name, patterns, allowed, number))
    names = {l.name for l in layers}
    for layer in layers:
        for a in layer.allowed:
            if a not in names:
                raise TableError(f'{doc_path}:{layer.row}: "{a}" is not a layer of the table')
    return layers


def layer_of(path, layers):
    """The layer of a root-relative path: a file pattern beats a folder, a longer folder a
    shorter one."""
    best, best_rank = None, None
    for layer in layers:
        for p in layer.patterns:
            if p.endswith("/"):
                rank = (0, len(p)) if path.startswith(p) else None
            else:
                rank = (1, len(p)) if fnmatch.fnmatchcase(path, p) else None
            if rank and (best_rank is None or rank > best_rank):
                best, best_rank = layer, rank
    return best


def strip_comments(text):
    """The text with comments blanked (newlines kept), and for each line whether it begins
    inside a string literal (a raw string)."""
    out = []
    in_literal_at = [False]
    i, n = 0, len(text)

    def blank(s):
        return "".join("\n" if c == "\n" else " " for c in s)

    def emit(s, literal):
        out.append(s)
        in_literal_at.extend([literal] * s.count("\n"))

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = i
            while j < n and text[j] != "\n":
                if text[j] == "\\" and text.startswith("\n", j + 1):
                    j += 1  # a backslash continues the comment on the next line
                j += 1
            emit(blank(text[i:j]), False)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            emit(blank(text[i:j]), False)
            i = j
        elif c in "\"'":
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
                k -= 1
            prefix = text[k:i]
            if c == '"' and prefix in ("R", "LR", "uR", "UR", "u8R"):
                open_paren = text.find("(", i)
                delim = text[i + 1 : open_paren] if open_paren >= 0 else ""
                end = text.find(")" + delim + '"', open_paren) if open_paren >= 0 else -1
                j = n if end < 0 else end + len(delim) + 2
                emit(text[i:j], True)
                i = j
                continue
            if c == "'" and prefix and prefix not in ("L", "u", "U", "u8"):
                emit(c, False)  # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            emit(text[i:j], False)
            i = j
        else:
            j = i
            while j < n and text[j] not in "/\"'":
                j += 1
            if j == i:
                j = i + 1
            emit(text[i:j], False)
            i = j
    return "".join(out), in_literal_at


def resolve(root, source, quote, name):
    """The root-relative path of an included project file, or None for a header from outside
    the project."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(source), name))
    candidates.append(name)
    for c in candidates:
        rel = os.path.normpath(c).replace(os.sep, "/")
        if rel.startswith("../"):
            continue
        if os.path.isfile(os.path.join(root, rel)):
            return rel
    # A quoted project path whose file is missing is still a project include.
    first = os.path.normpath(name).replace(os.sep, "/").split("/")[0]
    if quote == '"' and "/" in name and os.path.isdir(os.path.join(root, first)):
        return os.path.normpath(name).replace(os.sep, "/")
    return None


def is_qt(name):
    return re.match(r"Q[A-Za-z]|qt", name) is not None


def outside_reason(name):
    shown = f"<{name}>"
    if is_qt(name):
        return f"{shown} is Qt; the system's folders reach Qt only through platform/vcl"
    if name in STANDARD_HEADERS:
        return None
    base = name[:-2] if name.endswith(".h") else None
    hint = ""
    if base and f"c{base}" in STANDARD_HEADERS:
        hint = f" (the standard library's form is <c{base}>)"
    return (
        f"{shown} is not a C++ standard header; the system's folders reach Linux only "
        f"through platform/win32{hint}"
    )


def check_file(root, rel, layers, breaches):
    try:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        breaches.append((rel, 0, f"cannot read: {e.strerror}"))
        return
    layer = layer_of(rel, layers)
    if rel.startswith(PLATFORM):
        for number, line in enumerate(text.split("\n"), 1):
            seen = set()
            for token in IDENTIFIER.findall(line):
                if token in seen:
                    continue
                if "kestrow" in token.lower() or ORV.search(token):
                    seen.add(token)
                    reason = f'"{token}" is a Kestrow name; platform/ knows nothing of Kestrow'
                    breaches.append((rel, number, reason))
    if layer is None:
        return
    system_folder = not all(p.startswith(PLATFORM) for p in layer.patterns)
    code, in_literal = strip_comments(text)
    for number, line in enumerate(code.split("\n"), 1):
        if in_literal[number - 1]:
            continue
        m = INCLUDE.match(line)
        if not m:
            continue
        quote, name = m.groups()
        target = resolve(root, rel, quote, name)
        if target is None:
            reason = outside_reason(name) if system_folder else None
            if reason:
                breaches.append((rel, number, reason))
            continue
        to = layer_of(target, layers)
        if to is layer or (to is not None and to.name in layer.allowed):
            continue
        where = f"layer {to.name}" if to else "no layer"
        may = ", ".join(layer.allowed) if layer.allowed else "nothing of the project"
        breaches.append(
            (rel, number, f'"{target}" is in {where}; {layer.name} may include {may}')
        )


def source_files(root):
    for folder, dirs, files in os.walk(root):
        top = os.path.relpath(folder, root) == "."
        dirs[:] = sorted(
            d for d in dirs if not d.startswith(".") and not (top and d.startswith("build"))
        )
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the project's folder")
    parser.add_argument("--doc", help="the document with the table (ROOT/docs/architecture.md)")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    doc = args.doc or os.path.join(root, "docs", "architecture.md")
    try:
        layers = read_layers(doc)
    except TableError as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2
    breaches = []
    for rel in source_files(root):
        check_file(root, rel, layers, breaches)
    for path, line, reason in breaches:
        print(f"{path}:{line}: {reason}")
    if breaches:
        print(
            f"check_layers: {len(breaches)} breach(es) of the layer order in "
            f'{os.path.relpath(doc, root)}, "{SECTION}"',
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
