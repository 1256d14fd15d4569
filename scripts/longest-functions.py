#!/usr/bin/env python3
"""Lists the longest C++ function bodies under the given folders (default: src server).

A rough count without a compiler: comments, strings and preprocessor lines are blanked, then every
"{" that follows a ")" (after optional const/noexcept/override/trailing return type, or a
constructor's initializer list) at namespace or class level opens a function body. Its length is the
number of lines from the line of its name to the closing "}". Lambdas inside a body count toward
the function that holds them.

    scripts/longest-functions.py [-n 10] [--limit LINES] [folder...]    (run from the top of the source tree)

With --limit it lists every body longer than LINES instead, and exits 1 when there is one.
"""
import argparse
import pathlib
import re
import sys


def blank(text):
    """Comments, string and character literals and preprocessor lines become spaces (newlines kept)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == '#':
            j = i
            while j < n and (text[j] != '\n' or text[j - 1] == '\\'):
                j += 1
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
            continue
        if c == '\n':
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            if c == '\'' and i > 0 and (text[i - 1].isalnum()):  # digit separator 1'000
                out.append(' ')
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(' ' * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


# What may stand between a parameter list's ")" and the body's "{".
TAIL = re.compile(r'\)\s*(const|noexcept|override|final|mutable|&|&&|\s|->\s*[\w:<>,\s\*&]+)*$')
INIT_LIST = re.compile(r'\)\s*(noexcept\s*)?:\s*[\w:]+\s*[({]')
NAME = re.compile(r'([~\w:]+(?:<[^<>]*>)?|operator\s*\S+)\s*\($')
CONTROL = {'if', 'for', 'while', 'switch', 'catch', 'return', 'sizeof', 'decltype', 'alignof'}


def functions(path):
    text = blank(path.read_text(encoding='utf-8', errors='replace'))
    line_of = [0] * (len(text) + 1)
    line = 1
    for i, c in enumerate(text):
        line_of[i] = line
        if c == '\n':
            line += 1
    # Scopes: the kind of each open brace ("body" inside a function, else "scope").
    stack = []
    last_statement_end = 0
    i = 0
    while i < len(text):
        c = text[i]
        if c in ';}':
            if c == '}' and stack:
                kind, start, name = stack.pop()
                if kind == 'body' and not any(k == 'body' for k, _, _ in stack):
                    yield name, line_of[start], line_of[i] - line_of[start] + 1
            last_statement_end = i + 1
        elif c == '{':
            inside_body = any(k == 'body' for k, _, _ in stack)
            head = text[last_statement_end:i]
            kind, start, name = 'scope', i, ''
            if not inside_body:
                flat = ' '.join(head.split())
                tail = re.search(r'\)[^()]*$', flat)
                paren_head = flat
                m_init = INIT_LIST.search(flat)
                if m_init:
                    paren_head = flat[:m_init.start() + 1]
                if m_init or (tail and TAIL.search(flat)):
                    # The name before the matching "(" of the parameter list.
                    depth, k = 0, len(paren_head) - 1
                    while k >= 0:
                        if paren_head[k] == ')':
                            depth += 1
                        elif paren_head[k] == '(':
                            depth -= 1
                            if depth == 0:
                                break
                        k -= 1
                    m = NAME.search(paren_head[:k + 1]) if k >= 0 else None
                    if m and m.group(1).split('::')[-1] not in CONTROL:
                        kind, name = 'body', m.group(1)
                        # Count from the line that names the function.
                        pos = text.rfind(name.split('::')[-1].split('<')[0], last_statement_end, i)
                        start = pos if pos >= 0 else i
            stack.append((kind, start, name))
            last_statement_end = i + 1
        i += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('-n', type=int, default=10, help='how many to list')
    parser.add_argument('--limit', type=int, help='list the bodies longer than this; fail when there is one')
    parser.add_argument('folders', nargs='*', default=['src', 'server'])
    args = parser.parse_args()
    found = []
    for folder in args.folders:
        for path in sorted(pathlib.Path(folder).rglob('*')):
            if path.suffix in ('.cpp', '.h', '.cc', '.hpp') and path.is_file():
                for name, line, length in functions(path):
                    found.append((length, f'{path}:{line}', name))
    found.sort(key=lambda f: -f[0])
    if args.limit is not None:
        over = [f for f in found if f[0] > args.limit]
        for length, where, name in over:
            print(f'{length:5d}  {where}  {name}: longer than {args.limit} lines')
        return 1 if over else 0
    for length, where, name in found[:args.n]:
        print(f'{length:5d}  {where}  {name}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
