#!/usr/bin/env python3
"""The reference pages in docs/ against the programs' own tables.

docs/scenario.md holds what `quelbor-sim --help` prints, word for word, and
every scenario line, quelbor-sim option, quelbor-mtn command and quelbor-mtn
option that the programs' tables hold has a table row of its own in the
page that explains it: a row whose first cell begins with it in backticks.
Both programs print their help from those tables, so the help is read here.
"""
import argparse
import difflib
import re
import subprocess
import sys
from pathlib import Path

BEGIN = "<!-- quelbor-sim --help: begin -->"
END = "<!-- quelbor-sim --help: end -->"


def help_text(program):
    return subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout


def block(text, starts):
    """The entries of a help section: the first word of each line indented by
    two, from the line that begins with `starts` to the next blank line."""
    lines = text.split("\n")
    at = next((i for i, line in enumerate(lines) if line.startswith(starts)), None)
    if at is None:
        sys.exit(f"no section beginning '{starts}' in the help")
    names = []
    for line in lines[at + 1:]:
        if not line.strip():
            break
        m = re.match(r"^  (\S+)", line)
        if m:
            names.append(m.group(1))
    if not names:
        sys.exit(f"no entries under '{starts}' in the help")
    return names


def rows(page):
    """The first word in backticks of each table row's first cell."""
    firsts = set()
    for line in page.read_text(encoding="utf-8").split("\n"):
        if not line.startswith("|"):
            continue
        cell = re.split(r"(?<!\\)\|", line)[1]
        m = re.match(r"\s*`([^`]+)`", cell)
        if not m:
            continue
        words = m.group(1).split()
        if words[0] in ("quelbor-sim", "quelbor-mtn") and len(words) > 1:
            words = words[1:]
        firsts.add(words[0])
    return firsts


def anchors(page):
    """The anchors of a page's headings, as GitHub makes them."""
    out, fenced = set(), False
    for line in page.read_text(encoding="utf-8").split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(r"^#{1,6} ", line):
            title = line.lstrip("#").strip().lower()
            out.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return out


def broken_links(pages):
    """Links to a page of the tree, or a heading of one, that lead nowhere."""
    broken = []
    for page in pages:
        for target in re.findall(r"\]\(([^)\s]+)\)", page.read_text(encoding="utf-8")):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            if not linked.exists():
                broken.append(f"{page.name}: ({target}): no such file")
            elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                broken.append(f"{page.name}: ({target}): no such heading")
    return broken


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--mtn", required=True)
    parser.add_argument("--docs", required=True, type=Path)
    args = parser.parse_args()
    failures = []

    sim_help = help_text(args.sim)
    scenario = args.docs / "scenario.md"
    text = scenario.read_text(encoding="utf-8")
    if BEGIN not in text or END not in text:
        failures.append(f"{scenario} lacks the markers {BEGIN} and {END}")
    else:
        copied = text.split(BEGIN, 1)[1].split(END, 1)[0].split("\n")
        copied = "\n".join(line for line in copied if not line.startswith("```")).lstrip("\n")
        if copied != sim_help:
            diff = difflib.unified_diff(copied.split("\n"), sim_help.split("\n"), "docs/scenario.md",
                                        "quelbor-sim --help", lineterm="")
            failures.append(f"{scenario}: the copy of quelbor-sim --help differs from what it prints "
                            "(paste its output between the markers):\n" + "\n".join(diff))

    mtn_help = help_text(args.mtn)
    checks = [
        ("scenario line", block(sim_help, "the scenario language"), ["scenario.md", "live.md"]),
        ("quelbor-sim option", block(sim_help, "options:"), ["scenario.md", "live.md"]),
        ("quelbor-mtn command", block(mtn_help, "commands:"), ["authoring.md"]),
        ("quelbor-mtn option", block(mtn_help, "options:"), ["authoring.md"]),
    ]
    for kind, names, pages in checks:
        documented = set().union(*(rows(args.docs / p) for p in pages))
        for name in names:
            if name not in documented:
                failures.append(f"the {kind} {name} has no row of its own in docs/{' or docs/'.join(pages)} "
                                f"(a table row whose first cell begins with `{name}`)")
        print(f"{len(names)} {kind}s, each with a row")

    pages = [args.docs.parent / "README.md", *sorted(args.docs.glob("*.md"))]
    failures += ["a broken link in " + b for b in broken_links(pages)]
    print(f"the links of {len(pages)} pages")

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
