#!/usr/bin/env python3
"""Times Kolbex against the bare-tools floor on generated file areas.

    bench/run.py [--build build] [--rounds 5]
                 [--case large,small,tiny,targets,plain,memory]

large, small, tiny
              `kolbex D:\\FILES\\*.* /Z BATCH` against bench/floor.sh (each
              archive unpacked by its packaged tool and packed with zip -9)
              in alternating pairs on fresh copies of the area; prints the
              medians of wall and CPU time (the whole process tree) and
              their ratios, the kolbex process's own CPU (children
              excluded, from /proc/<pid>/stat while it is a zombie), and
              the bytes of the ZIPs made against zip -9's.
targets       the large area converted by kolbex to /Z, /H and /O in turn:
              the medians of wall time against /Z's, and the bytes made:
              for /H, of the LZH archives against the LHA-made originals
              (jlha's), for /Z against zip -9's (one floor run), for /O in
              total.
plain         512 files that are no archives and a 100,000-line FILES.BBS,
              run with NOOTHER: Kolbex's wall, tree CPU and own CPU.
memory        archives of every kind with a 50 MB member, converted to every
              target; no timing, only the peak memory of each program.
areas         a tree of 40 areas of 50 small archives to ZIP with
              kolbex-areas: one run at a time (-j 1) against one per core
              (GNU parallel's default), in alternating rounds; medians.

After the timed rounds of each case one more run is made with
bench/rusage_probe preloaded, which reports every process's own peak
memory (VmHWM) at exit; the table lists the largest per program. The
probe run must leave the area exactly as a run without it does.

Build with -DCMAKE_BUILD_TYPE=RelWithDebInfo for figures worth quoting.
This is a benchmark, not a test: nothing checks a time against a limit.
"""

import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HOST_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
CLK_TCK = os.sysconf("SC_CLK_TCK")

# Targets of the memory case: every packer, three a run at most.
MEMORY_RUNS = (("/Z", "/O", "/H"), ("/C", "/P", "/K"), ("/A", "/X"))


class Measure:
    def __init__(self, wall, cpu, own_cpu, own_user, own_sys, maxrss):
        self.wall = wall
        self.cpu = cpu  # the whole tree: the process and every child it waited for
        self.own_cpu = own_cpu  # the process alone
        self.own_user = own_user
        self.own_sys = own_sys
        self.maxrss = maxrss


def spawn(argv, cwd, env, log):
    """Runs argv and returns its Measure. The process is left a zombie for
    a moment (waitid WNOWAIT), so that /proc still shows its own times."""
    with open(log, "wb") as out:
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                devnull = os.open(os.devnull, os.O_RDONLY)
                os.dup2(devnull, 0)
                os.dup2(out.fileno(), 1)
                os.dup2(out.fileno(), 2)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - start
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        own_user = int(fields[11]) / CLK_TCK
        own_sys = int(fields[12]) / CLK_TCK
        _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv[0]} failed (status {status}); see {log}")
    return Measure(wall, usage.ru_utime + usage.ru_stime, own_user + own_sys, own_user, own_sys,
                   usage.ru_maxrss)


def fresh_copy(area, run_dir):
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(os.path.join(run_dir, "work"))
    shutil.copytree(area, os.path.join(run_dir, "FILES"), copy_function=shutil.copy2)


def base_env(extra=None):
    env = {"PATH": HOST_PATH, "TZ": "UTC", "LC_ALL": "C", "HOME": os.environ.get("HOME", "/")}
    env.update(extra or {})
    return env


def run_kolbex(build, run_dir, switches, env_extra=None):
    env = base_env({"KOLBEX_DRIVE_D": run_dir, **(env_extra or {})})
    argv = [os.path.join(build, "kolbex"), "D:\\FILES\\*.*"] + list(switches) + ["BATCH"]
    return spawn(argv, os.path.join(run_dir, "work"), env, os.path.join(run_dir, "kolbex.log"))


def run_floor(run_dir):
    argv = [shutil.which("bash"), os.path.join(HERE, "floor.sh"), os.path.join(run_dir, "FILES"),
            os.path.join(run_dir, "work")]
    return spawn(argv, run_dir, base_env(), os.path.join(run_dir, "floor.log"))


def check_converted(run_dir, who, archives, ext=".ZIP"):
    """Every archive became one of ext: a run that gave up on some did less
    work. Returns the bytes of those archives."""
    folder = os.path.join(run_dir, "FILES")
    made = [n for n in os.listdir(folder) if n.endswith(ext)]
    if len(made) != archives:
        raise SystemExit(f"{who} left {len(made)} {ext} archives of {archives} in {run_dir}")
    return sum(os.path.getsize(os.path.join(folder, n)) for n in made)


def area_state(run_dir):
    """The files of the area after a run: the archives with their sizes and
    dates, the listing (written at the time of the run) with its text."""
    folder = os.path.join(run_dir, "FILES")
    state = {}
    for n in sorted(os.listdir(folder)):
        path = os.path.join(folder, n)
        if n in ("FILES.BBS", "FILES.BAK"):
            with open(path, "rb") as f:
                state[n] = f.read()
        else:
            st = os.stat(path)
            state[n] = (st.st_size, int(st.st_mtime))
    return state


def make_area(build, kind, areas):
    area = os.path.join(areas, kind)
    if not os.path.isdir(area):
        # Made aside and renamed, so a failed run never leaves half an area.
        partial = area + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_area.py"), kind, partial, build],
                       check=True, stdout=subprocess.DEVNULL)
        os.rename(partial, area)
    return area


def area_bytes(area):
    return sum(os.path.getsize(os.path.join(area, n)) for n in os.listdir(area))


def probe_run(build, run_dir, switches, expect=None):
    """One run with the probe preloaded: per program, the largest VmHWM of
    its processes, their number and their own CPU seconds. expect: the
    area's state after the same run without the probe, which this one must
    leave too."""
    probe = os.path.join(build, "bench", "rusage_probe.so")
    if not os.path.exists(probe):
        raise SystemExit(f"{probe} is missing: build the target kolbex_rusage_probe")
    figures = os.path.join(os.path.dirname(run_dir), "rusage")
    shutil.rmtree(figures, ignore_errors=True)
    os.makedirs(figures)
    run_kolbex(build, run_dir, switches, {"LD_PRELOAD": probe, "KOLBEX_RUSAGE_DIR": figures})
    if expect is not None and area_state(run_dir) != expect:
        raise SystemExit(f"the run with the probe converted otherwise than without; see {run_dir}")
    programs = collections.defaultdict(lambda: [0, 0, 0.0])  # peak KiB, processes, cpu
    for name in os.listdir(figures):
        _, utime, stime, peak, exe = name.split(" ", 4)
        entry = programs[exe]
        entry[0] = max(entry[0], int(peak))
        entry[1] += 1
        entry[2] += (int(utime) + int(stime)) / 1e6
    shutil.rmtree(figures, ignore_errors=True)
    return programs


def show_programs(programs, bundled):
    ours = sorted(p for p in programs if p in bundled)
    tools = sorted(p for p in programs if p not in bundled)
    print("  peak memory (VmHWM of the largest process of each program):")
    print("    bundled: " + ", ".join(f"{p} {programs[p][0] / 1024:.1f} MB" for p in ours))
    print("    tools:   " + ", ".join(f"{p} {programs[p][0] / 1024:.1f} MB" for p in tools))
    by_cpu = sorted(programs, key=lambda p: -programs[p][2])
    print("  own cpu by program (processes): " +
          ", ".join(f"{p} {programs[p][2]:.2f} s ({programs[p][1]})" for p in by_cpu))


def median(values):
    return statistics.median(values)


def timed_case(args, kind, area, scratch, bundled):
    run_dir = os.path.join(scratch, "run")
    archives = sum(1 for n in os.listdir(area) if n != "FILES.BBS")
    kolbex, floor = [], []
    kolbex_bytes = floor_bytes = 0
    state = None
    for r in range(args.rounds):
        # Alternating order cancels a drift in the machine's load.
        order = ("kolbex", "floor") if r % 2 == 0 else ("floor", "kolbex")
        for who in order:
            fresh_copy(area, run_dir)
            if who == "kolbex":
                kolbex.append(run_kolbex(args.build, run_dir, ["/Z"]))
                kolbex_bytes = check_converted(run_dir, who, archives)
                state = area_state(run_dir)
            else:
                floor.append(run_floor(run_dir))
                floor_bytes = check_converted(run_dir, who, archives)
    kw, fw = median([m.wall for m in kolbex]), median([m.wall for m in floor])
    kc, fc = median([m.cpu for m in kolbex]), median([m.cpu for m in floor])
    print(f"{kind}: {archives} archives, {area_bytes(area) / 1e6:.1f} MB packed, "
          f"{args.rounds} rounds, medians")
    print(f"  kolbex  wall {kw:7.3f} s  cpu {kc:7.3f} s")
    print(f"  floor   wall {fw:7.3f} s  cpu {fc:7.3f} s")
    print(f"  ratio   wall {kw / fw:7.2f}    cpu {kc / fc:7.2f}")
    pair = [k.wall / f.wall for k, f in zip(kolbex, floor)]
    print(f"  per-pair wall ratios: " + " ".join(f"{p:.2f}" for p in pair))
    print(f"  kolbex's own cpu {median([m.own_cpu for m in kolbex]):.3f} s "
          f"(user {median([m.own_user for m in kolbex]):.3f}, "
          f"sys {median([m.own_sys for m in kolbex]):.3f})")
    print(f"  bytes   kolbex {kolbex_bytes:,}  zip -9 {floor_bytes:,}  "
          f"ratio {kolbex_bytes / floor_bytes:.4f}")
    fresh_copy(area, run_dir)
    show_programs(probe_run(args.build, run_dir, ["/Z"], state), bundled)


def targets_case(args, area, scratch, bundled):
    """The same area to /Z, /H and /O: time against /Z, and bytes."""
    run_dir = os.path.join(scratch, "run")
    archives = sum(1 for n in os.listdir(area) if n != "FILES.BBS")
    lzh_sources = [n for n in os.listdir(area) if n.endswith(".LZH")]
    targets = (("/Z", ".ZIP"), ("/H", ".LZH"), ("/O", ".ZOO"))
    walls = collections.defaultdict(list)
    made = {}
    for r in range(args.rounds):
        turn = targets[r % 3:] + targets[:r % 3]  # each target first in turn
        for switch, ext in turn:
            fresh_copy(area, run_dir)
            walls[switch].append(run_kolbex(args.build, run_dir, [switch]).wall)
            made[switch] = check_converted(run_dir, switch, archives, ext)
            if switch == "/H":
                folder = os.path.join(run_dir, "FILES")
                made["lzh"] = sum(os.path.getsize(os.path.join(folder, n)) for n in lzh_sources)
    fresh_copy(area, run_dir)
    run_floor(run_dir)
    floor_bytes = check_converted(run_dir, "floor", archives)
    original_lzh = sum(os.path.getsize(os.path.join(area, n)) for n in lzh_sources)
    zw = median(walls["/Z"])
    print(f"targets: the large area, {args.rounds} rounds, medians")
    for switch, _ in targets:
        w = median(walls[switch])
        print(f"  {switch}  wall {w:7.3f} s  ratio to /Z {w / zw:5.2f}  bytes {made[switch]:,}")
    print(f"  /Z bytes against zip -9's {floor_bytes:,}: {made['/Z'] / floor_bytes:.4f}")
    print(f"  /H bytes of the {len(lzh_sources)} LZH archives {made['lzh']:,} against the "
          f"originals' {original_lzh:,}: {made['lzh'] / original_lzh:.4f}")
    for switch in ("/H", "/O"):
        fresh_copy(area, run_dir)
        show_programs(probe_run(args.build, run_dir, [switch]), bundled)


def plain_case(args, area, scratch, bundled):
    run_dir = os.path.join(scratch, "run")
    runs = []
    for _ in range(args.rounds):
        fresh_copy(area, run_dir)
        runs.append(run_kolbex(args.build, run_dir, ["/Z", "NOOTHER"]))
    print(f"plain: 512 files, no archives, 100,000-line FILES.BBS, NOOTHER, {args.rounds} runs, "
          f"medians")
    print(f"  kolbex  wall {median([m.wall for m in runs]):7.3f} s  "
          f"cpu {median([m.cpu for m in runs]):7.3f} s")
    print(f"  kolbex's own cpu {median([m.own_cpu for m in runs]):.3f} s "
          f"(user {median([m.own_user for m in runs]):.3f}, "
          f"sys {median([m.own_sys for m in runs]):.3f})")
    print("  per-run own cpu: " + " ".join(f"{m.own_cpu:.2f}" for m in runs))
    fresh_copy(area, run_dir)
    programs = probe_run(args.build, run_dir, ["/Z", "NOOTHER"])
    # The interpreter and archivers start twice per file here: a slower
    # start of the bundled programs shows in this figure first.
    ours = [p for p in programs if p in bundled and p != "kolbex"]
    print(f"  bundled programs' own cpu {sum(programs[p][2] for p in ours):.2f} s "
          f"({sum(programs[p][1] for p in ours)} processes, one run)")
    show_programs(programs, bundled)


def areas_case(args, tree, scratch):
    """kolbex-areas over the tree, one area at a time and one per core."""
    run_dir = os.path.join(scratch, "run")
    archives = sum(len([n for n in names if n != "FILES.BBS"]) for _, _, names in os.walk(tree))
    times = {"-j 1": [], "one per core": []}
    for r in range(args.rounds):
        order = list(times) if r % 2 == 0 else list(reversed(times))
        for how in order:
            shutil.rmtree(run_dir, ignore_errors=True)
            os.makedirs(os.path.join(run_dir, "tmp"))
            shutil.copytree(tree, os.path.join(run_dir, "TREE"), copy_function=shutil.copy2)
            argv = [os.path.join(args.build, "kolbex-areas"), os.path.join(run_dir, "TREE"),
                    "-o", os.path.join(run_dir, "out"), "/Z"]
            if how == "-j 1":
                argv[2:2] = ["-j", "1"]
            env = base_env({"TMPDIR": os.path.join(run_dir, "tmp")})
            times[how].append(spawn(argv, run_dir, env, os.path.join(run_dir, "areas.log")))
            zips = sum(len([n for n in names if n.endswith(".ZIP")])
                       for _, _, names in os.walk(os.path.join(run_dir, "TREE")))
            if zips != archives:
                raise SystemExit(f"kolbex-areas {how} left {zips} ZIP archives of {archives}")
    print(f"areas: {archives} archives in 40 areas to ZIP, {args.rounds} rounds, medians")
    for how, runs in times.items():
        print(f"  {how:<13} wall {median([m.wall for m in runs]):7.3f} s  "
              f"cpu {median([m.cpu for m in runs]):7.3f} s")
    one, all_ = (median([m.wall for m in times[h]]) for h in times)
    print(f"  one per core is {one / all_:.2f}x as fast")


def memory_case(args, area, scratch, bundled):
    run_dir = os.path.join(scratch, "run")
    programs = collections.defaultdict(lambda: [0, 0, 0.0])
    for switches in MEMORY_RUNS:
        fresh_copy(area, run_dir)
        for program, (peak, count, cpu) in probe_run(args.build, run_dir, switches).items():
            entry = programs[program]
            entry[0] = max(entry[0], peak)
            entry[1] += count
            entry[2] += cpu
    print(f"memory: one archive of each kind with a 50 MB member, to "
          f"{' '.join(s for run in MEMORY_RUNS for s in run)}")
    show_programs(programs, bundled)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--case", default="large,small,tiny,targets,plain,memory")
    parser.add_argument("--scratch", default=None,
                        help="where areas and runs go (default: a new temporary directory)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.access(os.path.join(args.build, "kolbex"), os.X_OK):
        raise SystemExit(f"no kolbex in {args.build}")
    scratch = os.path.abspath(args.scratch or tempfile.mkdtemp(prefix="kolbex-bench-"))
    areas = os.path.join(scratch, "areas")
    os.makedirs(areas, exist_ok=True)
    bundled = set(os.listdir(os.path.join(args.build, "dos"))) | {"kolbex"}
    print(f"{os.cpu_count()} cores, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    for kind in args.case.split(","):
        base = {"targets": "large", "areas": "tree"}.get(kind, kind)
        area = make_area(args.build, base, areas)
        if kind in ("large", "small", "tiny"):
            timed_case(args, kind, area, scratch, bundled)
        elif kind == "targets":
            targets_case(args, area, scratch, bundled)
        elif kind == "plain":
            plain_case(args, area, scratch, bundled)
        elif kind == "memory":
            memory_case(args, area, scratch, bundled)
        elif kind == "areas":
            areas_case(args, area, scratch)
        else:
            raise SystemExit(f"unknown case {kind}")
        sys.stdout.flush()
    print(f"load average at the end {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    if not args.scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
