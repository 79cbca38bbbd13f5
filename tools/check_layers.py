#!/usr/bin/env python3
"""Fails when a source includes a folder above its own.

Usage: check_layers.py SOURCE_DIR   checks the tree
       check_layers.py --self-test  shows that a planted upward include fails

The folders form layers. A source file may include its own folder and the
folders below it, never one above or beside it. Each library folder builds
one library, kolbex_<folder>, from its own files, linking only libraries of
the folders below. Tests (*_test.cpp, *_test.h) may include what they need.
"""

import os
import re
import sys
import tempfile

# Each folder and the folders directly below it; what lies below those lies
# below it too. This table is the one place the order is written. None: the
# folder may include anything (test support, tests, benchmarks).
BELOW = {
    # The base every program shares.
    "host": [],
    "dosapi": ["host"],
    # The program's stack.
    "workarea": ["dosapi"],
    "output": ["dosapi"],
    "external": ["output"],
    "core": ["external", "workarea"],
    # One archive's conversion, and the end of the run beside it: neither
    # calls the other.
    "engine": ["core"],
    "report": ["core"],
    "driver": ["engine", "report"],
    # The bundled programs.
    "stub": [],
    "formats": ["dosapi", "stub"],
    "archivers": ["formats"],
    "interpreter": ["archivers"],
    # kolbex-dos, the one program every bundled program is.
    "bundle": ["interpreter"],
    # Fixture writers: programs, no library.
    "tools": ["formats"],
    "testing": None,
    "tests": None,
    "bench": None,
}
PROGRAMS_ONLY = {"tools", "bundle"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LINK = re.compile(r"target_link_libraries\(\s*(\S+)([^)]*)\)", re.DOTALL)
LIBRARY = re.compile(r"add_library\(\s*(\S+)([^)]*)\)", re.DOTALL)


def is_test(name):
    return re.search(r"_test\.(cpp|h)$", name) is not None


def allowed(folder):
    """Folders a production file of `folder` may include; None for any."""
    if BELOW[folder] is None:
        return None
    seen = {folder}
    todo = list(BELOW[folder])
    while todo:
        below = todo.pop()
        if below not in seen:
            seen.add(below)
            todo += BELOW[below] or []
    return seen


def library_folders():
    return [f for f, below in BELOW.items() if below is not None and f not in PROGRAMS_ONLY]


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
        if folder not in BELOW:
            faults.append(f"{folder}/: a folder with sources that has no place in the layers")
            continue
        may = allowed(folder)
        for source in sorted(sources):
            if is_test(source) or may is None:
                continue
            with open(source, encoding="utf-8", errors="replace") as f:
                text = f.read()
            rel = os.path.relpath(source, root)
            for target in INCLUDE.findall(text):
                top = target.split("/")[0] if "/" in target else None
                if top is None:
                    faults.append(f'{rel}: "{target}" names no folder')
                elif top not in may:
                    faults.append(f'{rel}: includes "{target}", above or beside {folder}/')
    return faults


def check_build(root):
    """Each library folder builds kolbex_<folder> from its own files, linking downwards."""
    faults = []
    for folder in library_folders():
        cmake = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.exists(cmake):
            faults.append(f"{folder}/CMakeLists.txt: missing")
            continue
        with open(cmake, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        own = f"kolbex_{folder}"
        made = {name: body for name, body in LIBRARY.findall(text)}
        if list(made) != [own]:
            faults.append(f"{folder}/CMakeLists.txt: builds {sorted(made)}, not just {own}")
        for name, body in made.items():
            # Files generated into the folder's own build directory are its own.
            body = body.replace("${CMAKE_CURRENT_BINARY_DIR}/", "")
            if "/" in body or "$" in body:
                faults.append(f"{folder}/CMakeLists.txt: {name} compiles files of another folder")
        below = {f"kolbex_{f}" for f in allowed(folder) - {folder}}
        known = {f"kolbex_{f}" for f in library_folders()}
        for name, body in LINK.findall(text):
            if name != own:
                continue
            for lib in body.split():
                if lib in known and lib not in below:
                    faults.append(f"{folder}/CMakeLists.txt: {own} links {lib}, not below it")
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

    clean = {f"{f}/CMakeLists.txt": f"add_library(kolbex_{f} a.cpp)\n" for f in library_folders()}
    clean["stub/CMakeLists.txt"] = "add_library(kolbex_stub ${CMAKE_CURRENT_BINARY_DIR}/image.cpp)\n"
    clean["core/run.h"] = '#include "external/run_command.h"\n'
    clean["engine/a.cpp"] = '#include "core/run.h"\n#include "engine/engine.h"\n'
    clean["engine/a_test.cpp"] = '#include "driver/program.h"\n#include "testing/sim.h"\n'
    clean["output/b.cpp"] = '#include "host/scratch_posix.h"\n'
    clean["tools/mk.cpp"] = '#include "formats/zoo_writer.h"\n#include "host/fs_util_posix.h"\n'
    clean["bundle/main_posix.cpp"] = '#include "interpreter/command_com_posix.h"\n'
    planted = {
        "engine/b.cpp": '#include "report/report.h"\n',
        "report/k.cpp": '#include "engine/engine.h"\n',
        "core/c.h": '  #  include "driver/program.h"\n',
        "formats/d.cpp": '#include "output/console.h"\n',
        "host/h.cpp": '#include "dosapi/dos_rules.h"\n',
        "archivers/i.cpp": '#include "interpreter/command_com_posix.h"\n',
        "dosapi/j.cpp": '#include "formats/archive_index.h"\n',
        "output/e.cpp": '#include "testing/sim_dos.h"\n',
        "report/f.cpp": '#include "f.h"\n',
        "newfolder/g.cpp": "\n",
        "engine/CMakeLists.txt": "add_library(kolbex_engine a.cpp)\n"
        "target_link_libraries(kolbex_engine PUBLIC kolbex_core kolbex_report)\n",
        "formats/CMakeLists.txt": "add_library(kolbex_formats a.cpp)\n"
        "target_link_libraries(kolbex_formats PUBLIC kolbex_output)\n",
        "core/CMakeLists.txt": "add_library(kolbex_core a.cpp ${CMAKE_SOURCE_DIR}/engine/x.cpp)\n",
        "stub/CMakeLists.txt": "add_library(kolbex_stub ${CMAKE_CURRENT_BINARY_DIR}/../x.cpp)\n",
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
        print("layers: " + "; ".join(f"{f} > {', '.join(b) or '-'}" for f, b in BELOW.items()
                                  if b is not None) + ": no include goes up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
