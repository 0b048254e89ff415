#!/usr/bin/env python3
"""The README's links to files of the tree lead to files that exist, and every picture in
docs/screenshots is shown in the README (a picture no page shows is one nobody keeps current).

Usage: test_readme_links.py <source folder>
"""

import os
import re
import sys


def main(root):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    faults = []
    # Links written [text](target) or ![text](target); addresses of other sites are not files here.
    targets = re.findall(r"\]\(([^)\s]+)\)", text)
    local = [t.split("#")[0] for t in targets if not re.match(r"[a-z]+:", t) and not t.startswith("#")]
    for target in local:
        if not os.path.exists(os.path.join(root, target)):
            faults.append(f"README.md links to {target}, which is not in the tree")
    shown = {os.path.normpath(t) for t in local}
    pictures = os.path.join(root, "docs", "screenshots")
    for name in sorted(os.listdir(pictures)):
        path = os.path.join("docs", "screenshots", name)
        if name.endswith(".png") and path not in shown:
            faults.append(f"{path} is not shown in README.md")
    if not any(t.endswith(".png") for t in local):
        faults.append("README.md shows no pictures")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
