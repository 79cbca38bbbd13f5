#!/usr/bin/env python3
"""Fails when a source includes a folder above its own layer.

Usage: check_layers.py SOURCE_DIR   checks the tree
       check_layers.py --self-test  shows that a planted upward include fails

The program's folders form layers, bottom up. A source file may include its
own folder and the folders below it, never one above. Each layer folder
builds one library, kolbex_<folder>, from its own files, linking only
libraries of the layers below. Tests (*_test.cpp, *_test.h) may include what
they need. The host-only folders have rules of their own.
"""

import os
import re
import sys
import tempfile

# The layers, bottom up. This list is the one place the order is written.
LAYERS = ["host", "dosapi", "output", "external", "core", "engine", "report", "driver"]

# Host-only folders and the folders they may include besides themselves;
# None: anything (test support, benchmarks).
HOST_ONLY = {
    "dosbin": ["dosapi", "host"],
    "tools": ["dosbin", "dosapi", "host"],
    "testing": None,
    "tests": None,
    "bench": None,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LINK = re.compile(r"target_link_libraries\(\s*(\S+)([^)]*)\)", re.DOTALL)
LIBRARY = re.compile(r"add_library\(\s*(\S+)([^)]*)\)", re.DOTALL)


def is_test(name):
    return re.search(r"_test\.(cpp|h)$", name) is not None


def allowed(folder):
    """Folders a production file of `folder` may include; None for any."""
    if folder in LAYERS:
        return set(LAYERS[: LAYERS.index(folder) + 1])
    rule = HOST_ONLY[folder]
    return None if rule is None else set(rule) | {folder}


def check_includes(root):
    faults = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if folder.startswith(".") or folder.startswith("build") or not os.path.isdir(path):
            continue
        sources = []
        for dirpath, _, files in os.walk(path):
            sources += [os.path.join(dirpath, f) for f in files if f.endswith((".cpp", ".h"))]
        if not sources:
            continue
        if folder not in LAYERS and folder not in HOST_ONLY:
            faults.append(f"{folder}/: a folder with sources that has no place in the layers")
            continue
        may = allowed(folder)
        for source in sorted(sources):
            if is_test(source) or may is None:
                continue
            with open(source, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                top = target.split("/")[0] if "/" in target else None
                rel = os.path.relpath(source, root)
                if top is None:
                    faults.append(f'{rel}: "{target}" names no folder')
                elif top not in may:
                    faults.append(f'{rel}: includes "{target}", above or beside {folder}/')
    return faults


def check_build(root):
    """Each layer builds kolbex_<folder> from its own files, linking downwards."""
    faults = []
    libraries = {f"kolbex_{layer}": i for i, layer in enumerate(LAYERS)}
    for i, layer in enumerate(LAYERS):
        cmake = os.path.join(root, layer, "CMakeLists.txt")
        if not os.path.exists(cmake):
            faults.append(f"{layer}/CMakeLists.txt: missing")
            continue
        with open(cmake, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        own = f"kolbex_{layer}"
        made = {name: body for name, body in LIBRARY.findall(text)}
        if list(made) != [own]:
            faults.append(f"{layer}/CMakeLists.txt: builds {sorted(made)}, not just {own}")
        for name, body in made.items():
            if "/" in body or "$" in body:
                faults.append(f"{layer}/CMakeLists.txt: {name} compiles files of another folder")
        for name, body in LINK.findall(text):
            if name != own:
                continue
            for lib in body.split():
                if lib in libraries and libraries[lib] >= i:
                    faults.append(f"{layer}/CMakeLists.txt: {own} links {lib}, not below it")
    return faults


def check(root):
    return check_includes(root) + check_build(root)


def self_test():
    """A clean tree passes; each planted fault is reported."""

    def faults_of(files):
        with tempfile.TemporaryDirectory(prefix="check-layers-") as root:
            for name, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            return check(root)

    clean = {f"{layer}/CMakeLists.txt": f"add_library(kolbex_{layer} a.cpp)\n" for layer in LAYERS}
    clean["core/run.h"] = '#include "external/run_command.h"\n'
    clean["engine/a.cpp"] = '#include "core/run.h"\n#include "engine/engine.h"\n'
    clean["engine/a_test.cpp"] = '#include "driver/program.h"\n#include "testing/sim.h"\n'
    clean["tools/mk.cpp"] = '#include "dosbin/zoo_writer.h"\n'
    planted = {
        "engine/b.cpp": '#include "report/report.h"\n',
        "core/c.h": '  #  include "driver/program.h"\n',
        "dosbin/d.cpp": '#include "output/console.h"\n',
        "output/e.cpp": '#include "testing/sim_dos.h"\n',
        "report/f.cpp": '#include "f.h"\n',
        "newfolder/g.cpp": "\n",
        "engine/CMakeLists.txt": "add_library(kolbex_engine a.cpp)\n"
        "target_link_libraries(kolbex_engine PUBLIC kolbex_core kolbex_report)\n",
        "core/CMakeLists.txt": "add_library(kolbex_core a.cpp ${CMAKE_SOURCE_DIR}/engine/x.cpp)\n",
    }
    ok = True
    faults = faults_of(clean)
    if faults:
        print("self-test: the clean tree fails:", *faults, sep="\n  ")
        ok = False
    for name, text in planted.items():
        files = dict(clean)
        files[name] = text
        faults = faults_of(files)
        if not faults:
            print(f"self-test: a planted {name} passed unnoticed")
            ok = False
        else:
            print(f"self-test: planted {name}: {faults[0]}")
    return ok


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    if not faults:
        print("layers: " + " < ".join(LAYERS) + ": no include goes up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
