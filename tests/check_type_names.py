#!/usr/bin/env python3
"""Fails when two headers of one library family declare a type of the same name at namespace
level: two different classes of one name in one namespace link silently and give wrong results."""
import pathlib, re, sys, collections

root = pathlib.Path(sys.argv[1])
families = {"plant": root / "plant", "suite": root / "suite",
            "shared": [root / "common", root / "sqlite", root / "xlsx", root / "widgets"]}
decl = re.compile(r"^(?:struct|class|enum class|enum)\s+(\w+)\b(?![^;{]*;)")
bad = 0
for name, dirs in families.items():
    dirs = dirs if isinstance(dirs, list) else [dirs]
    if name != "shared":
        dirs = dirs + families["shared"]
    seen = collections.defaultdict(list)
    for d in dirs:
        for h in sorted(d.rglob("*.h")):
            stack = []
            for n, line in enumerate(h.read_text(encoding="utf-8").splitlines(), 1):
                ns = re.match(r"^namespace\s+([\w:]+)\s*\{", line)
                if ns:
                    stack.append(ns.group(1))
                    continue
                if re.match(r"^\}\s*//\s*namespace", line) and stack:
                    stack.pop()
                    continue
                m = decl.match(line)
                if m and not line.rstrip().endswith(";"):
                    seen["::".join(stack + [m.group(1)])].append(f"{h.relative_to(root)}:{n}")
    for type_name, places in seen.items():
        if len(places) > 1:
            bad += 1
            print(f"{name}: type {type_name} declared in " + ", ".join(places))
sys.exit(1 if bad else 0)
