#!/usr/bin/env python3
"""Every quoted include names its room, and runs down the layers or across its own room.

The program's rooms, from the bottom: link/ (the frame and the serial line, no window),
window/ (the form and what it draws), app/ (the entry point and the desktop session). tools/
stands apart: it shares nothing with the program. Tests and benchmarks may include anything.
Prints each include that breaks the rule, and each cycle among the files, and fails if any.

    check_layers.py [SOURCE_DIR]
"""
import os
import re
import sys

LAYERS = {"link": 0, "window": 1, "app": 2}
ROOMS = set(LAYERS) | {"tools", "tests", "bench"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def allowed(source_room, target_room):
    if source_room in ("tests", "bench"):
        return True
    if source_room == "tools" or target_room == "tools":
        return source_room == target_room
    return LAYERS[target_room] <= LAYERS[source_room]


def sources(root):
    for room in sorted(ROOMS):
        for folder, _, names in os.walk(os.path.join(root, room)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp", ".c")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def check(root):
    problems = []
    edges = {}
    for path in sources(root):
        room = path.split(os.sep)[0]
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target_room = included.split("/")[0]
            if "/" not in included or target_room not in ROOMS:
                problems.append(f'{path}: "{included}" does not name its room')
            elif not os.path.exists(os.path.join(root, included)):
                problems.append(f'{path}: "{included}" is no file of the tree')
            elif not allowed(room, target_room):
                problems.append(f'{path}: "{included}" runs up from {room}/ to {target_room}/')
            if os.path.exists(os.path.join(root, included)):
                edges.setdefault(path, []).append(os.path.normpath(included))
    rooms = {}
    for path, included in edges.items():
        for target in included:
            if target.split(os.sep)[0] != path.split(os.sep)[0]:
                rooms.setdefault(path.split(os.sep)[0] + "/", set()).add(target.split(os.sep)[0] + "/")
    problems += cycles(edges) + cycles({room: sorted(to) for room, to in rooms.items()})
    return problems


def cycles(edges):
    # Nothing is reached again from what it includes, however far down: files, and rooms.
    found, state = [], {}

    def visit(path, trail):
        state[path] = "open"
        for nxt in edges.get(path, []):
            if state.get(nxt) == "open":
                loop = trail[trail.index(nxt):] + [nxt] if nxt in trail else [path, nxt]
                found.append("include cycle: " + " -> ".join(loop))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[path] = "done"

    for path in sorted(edges):
        if path not in state:
            visit(path, [path])
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("every include names its room and runs down the layers; no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
