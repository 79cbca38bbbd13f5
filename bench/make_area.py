#!/usr/bin/env python3
"""Makes a deterministic bulletin-board file area for the benchmark.

    make_area.py KIND DIR BUILD_DIR [--scale F]

KIND is one of
  large   30 archives (ARC, ZIP, LZH, Zoo) of 3 to 8 members, small and
          large ones, about 15 MB packed and 30 MB unpacked;
  small   the same 30 archives with small members, 24 to 221 KB packed each;
  tiny    100 archives (ARC, ZIP, LZH, Zoo) of about 7 KB packed each, 2 to
          5 members: what a run's fixed costs per archive weigh;
  plain   512 files that are no archives at all and a FILES.BBS of
          100,000 lines;
  memory  one ARC, ZIP, LZH, Zoo, PAK and LBR archive each holding a 50 MB
          member (8 MB in the LBR, its format's limit) and a small one
          (--member-mb changes the size);
  tree    a tree of 40 areas (AREA01 to AREA40) of 50 small archives each
          (ARC, ZIP, LZH, Zoo, 2 to 4 members of 0.5 to 6 KB), for
          kolbex-areas.
Every area gets a FILES.BBS that names each file of the area.

The archives are made by the packaged tools (arc, zip, jlha) and by our own
writers (BUILD_DIR/tools/mkzoo, mklbr); every archive is read back by an
independent reader with the expected number of members before the script
reports success. Contents come from a seeded generator and all dates are
fixed, so two runs make byte-identical member files.

--scale multiplies every member size (the smoke test uses a tiny scale).
"""

import argparse
import calendar
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

WORDS = (
    "archive bulletin board file area download sysop modem baud upload packed "
    "library member date time disk drive cluster free space the of and to a in "
    "is that for on with as by at from this be or it an are was were node echo "
    "mail fido door game ansi menu caller message net zone point"
).split()

MEMBER_DATE = calendar.timegm((1993, 6, 15, 12, 30, 0))  # even seconds, as DOS keeps them
ARCHIVE_DATE = calendar.timegm((1994, 2, 20, 18, 45, 0))
LISTING_DATE = calendar.timegm((1994, 3, 1, 9, 0, 0))

KINDS = ("ARC", "ZIP", "LZH", "ZOO")
EXTS = ("TXT", "DOC", "DAT", "EXE", "BIN", "NFO", "COM", "ME")


class Failure(Exception):
    pass


def text_bytes(rng, size):
    """Readable text with CR LF line ends: packs to about a third."""
    lines = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 13))) + "\r\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode("ascii")[:size]


def binary_bytes(rng, size):
    """Program-like bytes: runs of noise and of repeated patterns."""
    out = bytearray()
    while len(out) < size:
        n = rng.randint(256, 4096)
        if rng.random() < 0.55:
            out += rng.randbytes(n)
        else:
            pattern = rng.randbytes(rng.randint(2, 24))
            out += (pattern * (n // len(pattern) + 1))[:n]
    return bytes(out[:size])


def member_bytes(rng, name, size):
    if name.endswith((".EXE", ".BIN", ".COM", ".DAT")):
        return binary_bytes(rng, size)
    return text_bytes(rng, size)


def run(argv, cwd):
    try:
        done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=600)
    except FileNotFoundError:
        raise Failure(f"{argv[0]} is not installed")
    if done.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed:\n{done.stdout.decode(errors='replace')}")
    return done.stdout.decode(errors="replace")


def write_members(rng, folder, members):
    os.makedirs(folder)
    for name, size in members:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(member_bytes(rng, name, size))
        os.utime(path, (MEMBER_DATE, MEMBER_DATE))


def pack(kind, folder, archive, names, build):
    """Packs the members in folder into archive (a name in folder)."""
    if kind == "ARC":
        run(["arc", "a", archive] + names, folder)
    elif kind == "ZIP":
        run(["zip", "-q", "-X", archive] + names, folder)
    elif kind == "LZH":
        run(["jlha", "a", archive] + names, folder)
    elif kind == "ZOO":
        run([os.path.join(build, "tools", "mkzoo"), archive] + names, folder)
    elif kind == "LBR":
        run([os.path.join(build, "tools", "mklbr"), archive] + names, folder)
    else:
        raise Failure(f"no packer for {kind}")


def count_members(kind, path):
    """Reads the archive back with an independent reader: members whose
    CRC checks pass."""
    folder, name = os.path.split(path)
    if kind in ("ARC", "PAK"):
        out = run(["nomarch", "-t", name], folder)
        return sum(1 for line in out.splitlines() if line.rstrip().endswith("\tok"))
    if kind == "ZIP":
        run(["unzip", "-tq", name], folder)
        return len(run(["unzip", "-Z1", name], folder).split())
    if kind == "LZH":
        out = run(["lhasa", "t", name], folder)
        return out.count("- Tested")
    # unar of this build crashes now and then after a good run.
    for _ in range(5):
        done = subprocess.run(["lsar", "-t", name], cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        if done.returncode <= 128 and done.returncode >= 0:
            break
    out = done.stdout.decode(errors="replace")
    m = re.search(r"^(\d+) passed, 0 failed", out, re.M)
    if done.returncode != 0 or not m:
        raise Failure(f"lsar -t {name}:\n{out}")
    return int(m.group(1))


def member_names(rng, count):
    names = set()
    while len(names) < count:
        stem = "".join(rng.choice("ABCDEFGHIJKLMNOPRSTUVWXYZ") for _ in range(rng.randint(3, 8)))
        names.add(f"{stem}.{rng.choice(EXTS)}")
    return sorted(names)


def tiny_plan(scale):
    """(name, kind, [(member, size)]) for the 100 archives of about 7 KB."""
    rng = random.Random(7000)
    plan = []
    for i in range(100):
        kind = KINDS[i % 4]
        count = 2 + i % 4
        names = member_names(rng, count)
        # Text packs to about a third, the program-like bytes to about two.
        sizes = [max(1, int(rng.randint(2_000, 26_000) / count * scale)) for _ in names]
        plan.append((f"TINY{i + 1:04d}.{kind}", kind, list(zip(names, sizes))))
    return plan


def archive_plan(variant, scale):
    """(name, kind, [(member, size)]) for the 30 archives of an area."""
    rng = random.Random(1993)
    plan = []
    for i in range(30):
        kind = KINDS[i % 4] if i < 24 else KINDS[i % 3]  # Zoo a little rarer
        count = 3 + (i * 5) % 6
        names = member_names(rng, count)
        sizes = []
        for j in range(count):
            if variant == "large":
                # One or two large members, the others small.
                if j == 0 or (j == 1 and i % 3 == 0):
                    size = rng.randint(150_000, 1_200_000)
                else:
                    size = rng.randint(1_000, 60_000)
            else:
                # 24 to 221 KB packed: ~50 to 450 KB unpacked over the members.
                budget = 55_000 + (i * 330_000) // 29
                if kind == "ARC":
                    budget = budget * 4 // 5  # LZW packs less tightly
                size = max(200, int(budget / count * rng.uniform(0.5, 1.5)))
            sizes.append(max(1, int(size * scale)))
        plan.append((f"FILE{i + 1:04d}.{kind}", kind, list(zip(names, sizes))))
    return plan


TREE_AREAS = 40
TREE_ARCHIVES = 50


def tree_plan(index, scale):
    """(name, kind, [(member, size)]) for the 50 archives of the tree's area
    number `index`."""
    rng = random.Random(4000 + index)
    plan = []
    for i in range(TREE_ARCHIVES):
        kind = KINDS[(i + index) % 4]
        names = member_names(rng, rng.randint(2, 4))
        sizes = [max(1, int(rng.randint(500, 6_000) * scale)) for _ in names]
        plan.append((f"UP{index:02d}{i:04d}.{kind}", kind, list(zip(names, sizes))))
    return plan


def write_listing(area, lines):
    path = os.path.join(area, "FILES.BBS")
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))
    os.utime(path, (LISTING_DATE, LISTING_DATE))


def make_archives(area, build, plan, rng_seed):
    rng = random.Random(rng_seed)
    scratch = tempfile.mkdtemp(prefix="kolbex-bench-")
    try:
        listing = ["=== Benchmark file area ==="]
        for name, kind, members in plan:
            folder = os.path.join(scratch, name)
            write_members(rng, folder, members)
            pack_kind = "ARC" if kind == "PAK" else kind
            packed = name if kind != "PAK" else name[:-4] + ".ARC"
            pack(pack_kind, folder, packed, [m for m, _ in members], build)
            target = os.path.join(area, name)
            shutil.move(os.path.join(folder, packed), target)
            os.chmod(target, 0o644)  # arc makes its archives 0600
            os.utime(target, (ARCHIVE_DATE, ARCHIVE_DATE))
            got = count_members(kind, target)
            if got != len(members):
                raise Failure(f"{name}: the reader finds {got} members, not {len(members)}")
            listing.append(f"{name:<12}  {kind} archive of {len(members)} files")
        write_listing(area, listing)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def make_plain(area, scale, files=512, lines=100_000):
    rng = random.Random(512)
    names = []
    for i in range(files):
        ext = ("TXT", "DAT", "DOC", "NFO", "DIZ", "LST", "ME", "1ST")[i % 8]
        names.append(f"NOTE{i:04d}.{ext}")
    for name in names:
        path = os.path.join(area, name)
        with open(path, "wb") as f:
            f.write(member_bytes(rng, name, max(1, int(rng.randint(200, 4000) * scale))))
        os.utime(path, (ARCHIVE_DATE, ARCHIVE_DATE))
    # A large listing as BBS areas have them: descriptions of files that are
    # on other media, continuation lines, and the files of this directory.
    listing = ["=== Benchmark file area: no archives ==="]
    present = iter(names)
    step = max(1, (lines - 1) // files)
    for i in range(1, lines):
        if i % step == 0:
            name = next(present, None)
            if name is not None:
                listing.append(f"{name:<12}  {rng.choice(WORDS)} {rng.choice(WORDS)} notes")
                continue
        if i % 3 == 0:
            listing.append(f"              | {' '.join(rng.choice(WORDS) for _ in range(7))}")
        else:
            listing.append(f"OFF{i:05d}.ZIP  {' '.join(rng.choice(WORDS) for _ in range(6))}")
    for name in present:
        listing.append(f"{name:<12}  late entry")
    write_listing(area, listing[:lines])
    return names


def make_memory(area, build, member_mb, scale):
    big = max(1, int(member_mb * 1_000_000 * scale))
    plan = []
    for i, kind in enumerate(("ARC", "ZIP", "LZH", "ZOO", "PAK", "LBR")):
        # An LBR library holds at most 65,535 sectors of 128 bytes.
        size = min(big, 8_000_000) if kind == "LBR" else big
        plan.append((f"BIG{i + 1}.{kind}", kind, [("BIGFILE.DAT", size), ("READ.ME", 2_000)]))
    make_archives(area, build, plan, 50)


def check_area(area, kind):
    """The area is well formed: FILES.BBS names every file, nothing else lies
    there, every name is a valid upper-case 8.3 name."""
    files = sorted(os.listdir(area))
    if "FILES.BBS" not in files:
        raise Failure("no FILES.BBS")
    with open(os.path.join(area, "FILES.BBS"), "rb") as f:
        listed = {line.split(b" ")[0].decode() for line in f.read().split(b"\r\n") if line}
    for name in files:
        if not re.fullmatch(r"[A-Z0-9]{1,8}(\.[A-Z0-9]{1,3})?", name):
            raise Failure(f"{name}: not an upper-case 8.3 name")
        if name != "FILES.BBS" and name not in listed:
            raise Failure(f"{name} is not in FILES.BBS")
    want = {"large": 31, "small": 31, "tiny": 101, "plain": 513, "memory": 7,
            "tree": TREE_ARCHIVES + 1}[kind]
    if len(files) != want:
        raise Failure(f"{len(files)} files, not {want}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("kind", choices=("large", "small", "tiny", "plain", "memory", "tree"))
    parser.add_argument("dir")
    parser.add_argument("build")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--member-mb", type=float, default=50.0)
    args = parser.parse_args()
    os.environ["TZ"] = "UTC"
    build = os.path.abspath(args.build)
    if os.path.exists(args.dir) and os.listdir(args.dir):
        print(f"make_area: {args.dir} exists and is not empty", file=sys.stderr)
        return 1
    os.makedirs(args.dir, exist_ok=True)
    area = os.path.abspath(args.dir)
    try:
        if args.kind in ("large", "small"):
            make_archives(area, build, archive_plan(args.kind, args.scale), 7)
        elif args.kind == "tiny":
            make_archives(area, build, tiny_plan(args.scale), 11)
        elif args.kind == "plain":
            make_plain(area, args.scale)
        elif args.kind == "tree":
            for index in range(1, TREE_AREAS + 1):
                sub = os.path.join(area, f"AREA{index:02d}")
                os.makedirs(sub)
                make_archives(sub, build, tree_plan(index, args.scale), index)
                check_area(sub, args.kind)
        else:
            make_memory(area, build, args.member_mb, args.scale)
        if args.kind != "tree":
            check_area(area, args.kind)
    except Failure as e:
        print(f"make_area: {e}", file=sys.stderr)
        return 1
    files = [os.path.join(d, n) for d, _, names in os.walk(area) for n in names]
    packed = sum(os.path.getsize(f) for f in files)
    print(f"{args.kind} area made in {area}: {len(files)} files, {packed} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
