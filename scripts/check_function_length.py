#!/usr/bin/env python3
"""Names every function in src longer than the limit (150 lines from its signature to its closing brace), ending
non-zero when there is one. It reads the code as .clang-format lays it out: a body opens at the end of its signature
and closes with a brace at the signature's indentation."""
import pathlib
import re
import sys

LIMIT = 150
ROOT = pathlib.Path(__file__).resolve().parent.parent
NOT_FUNCTIONS = re.compile(r"^\s*(}\s*)?(if|else|for|while|switch|case|default|do|try|catch|namespace|class|struct|union|enum)\b")
OPENS_BODY = re.compile(r"\)\s*(const\s*)?(noexcept\s*)?(override\s*)?(final\s*)?(->\s*[^{]+)?(requires\s[^{]+)?\{$")


def long_functions(path):
    lines = path.read_text(encoding="utf-8").split("\n")
    for i, line in enumerate(lines):
        if not OPENS_BODY.search(line.rstrip()):
            continue
        # The signature begins at the first line of the statement: after a line ending one, at the same indentation.
        start = i
        while start > 0 and not re.search(r"[;{}]\s*(//.*)?$|^\s*(//.*|#.*)?$", lines[start - 1]):
            start -= 1
        if lines[start].lstrip()[:1] in "}).[" or NOT_FUNCTIONS.match(lines[start]) or "=" in lines[start].split("(")[0] or "return" in lines[start]:
            continue
        indent = len(lines[start]) - len(lines[start].lstrip())
        close = next((j for j in range(i + 1, len(lines))
                      if lines[j].startswith(" " * indent + "}") and len(lines[j]) - len(lines[j].lstrip()) == indent),
                     None)
        if close is not None and close - start + 1 > LIMIT:
            name = re.search(r"([\w:~]+)\s*\(", " ".join(l.strip() for l in lines[start:i + 1]))
            yield start + 1, name.group(1) if name else "?", close - start + 1


def main():
    found = 0
    for path in sorted((ROOT / "src").rglob("*.[ch]pp")):
        for line, name, length in long_functions(path):
            print(f"{path.relative_to(ROOT)}:{line}: {name} is {length} lines, more than {LIMIT}")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
