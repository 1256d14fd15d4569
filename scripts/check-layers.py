#!/usr/bin/env python3
"""Checks every include of the program's own headers against the layer table in README.md.

The table (under the heading "Layers") names each folder of src/ and server/ with the folders whose
headers it may include; a folder may always include its own, and no folders may include each other
round (the table is refused when its rows go round). A file belongs to the deepest folder
of the table that holds it. An include is one of ours when it names a file under the including
file's folder or under src/ (the one include root of our headers), as the compiler would find it.
Prints each include that crosses the table, and each folder with sources that the table lacks, and
exits 1 when there is any.

    scripts/check-layers.py [--root DIR] [--stamp FILE]    (DIR: the top of the source tree)
"""
import argparse
import pathlib
import re
import sys

SOURCE_SUFFIXES = {'.h', '.hpp', '.cpp', '.c'}
CHECKED_TOPS = ('src', 'server')
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|(.*)\|(.*)\|\s*$')


class TableError(Exception):
    pass


def read_table(readme):
    """{folder: set of folders it may include, or None for any} from the README's layer table."""
    lines = readme.read_text(encoding='utf-8').splitlines()
    try:
        start = lines.index('## Layers')
    except ValueError:
        raise TableError(f'{readme}: no "## Layers" section')
    table = {}
    for line in lines[start + 1:]:
        if line.startswith('## '):
            break
        match = ROW.match(line)
        if not match:
            continue
        folder, allowed = match.group(1).strip('/'), match.group(3).strip()
        if allowed == 'any':
            table[folder] = None
        elif allowed in ('', '-', '—'):
            table[folder] = set()
        else:
            table[folder] = {name.strip().strip('`').strip('/') for name in allowed.split(',')}
    if not table:
        raise TableError(f'{readme}: the "## Layers" section has no table rows')
    for folder, allowed in table.items():
        for name in allowed or ():
            if name not in table:
                raise TableError(f'{readme}: the row of {folder} names {name}, which has no row')
    cycle = find_cycle(table)
    if cycle:
        raise TableError(f'{readme}: the layer table goes round: {" -> ".join(cycle)}')
    return table


def find_cycle(table):
    """A list of folders that include each other round to the first, or None. Rows that may
    include any folder (the program's) stand on top and close no cycle."""
    state = {}  # folder -> 'open' while on the path, 'done' once all below it is known

    def visit(folder, path):
        state[folder] = 'open'
        path.append(folder)
        for name in sorted(table[folder] or ()):
            if state.get(name) == 'open':
                return path[path.index(name):] + [name]
            if name not in state:
                found = visit(name, path)
                if found:
                    return found
        path.pop()
        state[folder] = 'done'
        return None

    for folder in sorted(table):
        if folder not in state:
            found = visit(folder, [])
            if found:
                return found
    return None


def layer_of(relative, table):
    """The deepest folder of the table that holds `relative` (a path from the root), or None."""
    parts = relative.parent.parts
    for depth in range(len(parts), 0, -1):
        folder = '/'.join(parts[:depth])
        if folder in table:
            return folder
    return None


def check(root):
    table = read_table(root / 'README.md')
    problems = []
    unlisted = set()
    for top in CHECKED_TOPS:
        for path in sorted((root / top).rglob('*')):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root)
            layer = layer_of(relative, table)
            if layer is None:
                unlisted.add(str(relative.parent))
                continue
            allowed = table[layer]
            text = path.read_text(encoding='utf-8', errors='replace')
            for match in INCLUDE.finditer(text):
                name = match.group(1)
                # Quoted includes are looked for beside the file first, then under src/.
                candidates = [path.parent / name, root / 'src' / name]
                target = next((c for c in candidates if c.is_file()), None)
                if target is None:
                    continue  # generated, or a library's header
                target_layer = layer_of(target.resolve().relative_to(root.resolve()), table)
                if target_layer is None or target_layer == layer or allowed is None:
                    continue
                if target_layer not in allowed:
                    line = text.count('\n', 0, match.start()) + 1
                    problems.append(f'{relative}:{line}: {layer} may not include {name} ({target_layer})')
    for folder in sorted(unlisted):
        problems.append(f'{folder}: holds sources but has no row in the layer table of README.md')
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default='.', help='the top of the source tree')
    parser.add_argument('--stamp', help='a file to touch when the check passes (for the build)')
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    try:
        problems = check(root)
    except TableError as error:
        print(error, file=sys.stderr)
        return 1
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f'{len(problems)} include(s) or folder(s) break the layer table in README.md', file=sys.stderr)
        return 1
    if args.stamp:
        pathlib.Path(args.stamp).touch()
    return 0


if __name__ == '__main__':
    sys.exit(main())
