#!/bin/sh
# make_sample_area.sh DIR BUILD_DIR
#
# Makes DIR, a sample bulletin-board file area to try Kolbex on: a FILES.BBS
# listing and one real archive of every kind Kolbex converts, each holding a
# few small text and binary files with 8.3 names:
#
#   GAMES.ARC   arc a                    TOOLS.PAK   arc a, renamed .PAK
#   TEXTS.ZIP   zip                      DOCS.LZH    jlha a
#   MUSIC.ZOO   BUILD_DIR/dos/ZOO.EXE m  (BUILD_DIR/tools/mkzoo until ZOO.EXE exists)
#   OLDCPM.LBR  BUILD_DIR/tools/mklbr    PROGS.COM   jlha a1, then BUILD_DIR/tools/mksfx
#
# plus README.TXT, a file that is not an archive. All dates are fixed (UTC),
# so every run makes the same area. DIR must not exist yet or be empty.
# Needs the packaged arc, nomarch, zip, jlha (jlha-utils), lsar (unar) and lhasa, as
# the project's setup installs them; every archive is read back before the
# script reports success.

set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 DIR BUILD_DIR" >&2
  exit 2
fi
area=$1
build=$(cd "$2" && pwd)

export TZ=UTC LC_ALL=C

fail() {
  echo "make_sample_area: $*" >&2
  exit 1
}

for tool in arc nomarch zip jlha lsar lhasa perl timeout; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
for tool in mklbr mksfx; do
  [ -x "$build/tools/$tool" ] || fail "$build/tools/$tool is missing (build the tools first)"
done
if [ -x "$build/dos/ZOO.EXE" ]; then
  zoo_packer=zoo_exe
elif [ -x "$build/tools/mkzoo" ]; then
  zoo_packer=mkzoo
else
  fail "neither $build/dos/ZOO.EXE nor $build/tools/mkzoo exists"
fi

if [ -e "$area" ] && [ -n "$(ls -A "$area")" ]; then
  fail "$area exists and is not empty"
fi
mkdir -p "$area"
area=$(cd "$area" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolbex-sample-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Packaged tools run with no input and a time limit: arc, for one, loops
# asking a question when it cannot read an answer.
run() {
  timeout 120 "$@" </dev/null >"$scratch/tool.log" 2>&1 ||
    { cat "$scratch/tool.log" >&2; fail "$1 failed"; }
}

# text FILE LINES SEED: readable text, CR LF line ends.
text() {
  perl -e '
    my ($lines, $seed) = @ARGV; srand($seed);
    my @w = qw(archive bulletin board file area download sysop modem baud upload
               packed library member date time disk drive cluster free space the of and);
    for (1 .. $lines) { print join(" ", map { $w[int rand @w] } 1 .. 9), "\r\n" }
  ' "$2" "$3" >"$1"
}

# binary FILE SIZE SEED: repeatable bytes, half noise and half a pattern, so
# the packers have something to compress.
binary() {
  perl -e '
    my ($size, $seed) = @ARGV; srand($seed);
    binmode STDOUT;
    print map { $_ % 2 ? chr(int rand 256) : chr($_ % 251) } 1 .. $size;
  ' "$2" "$3" >"$1"
}

# stamp WHEN FILE...: fixed dates, even seconds as DOS keeps them.
stamp() {
  when=$1
  shift
  touch -d "$when" "$@"
}

# members DIR SEED NAME...: a few members; .BIN/.DAT/.EXE names get binary data.
members() {
  dir=$1
  seed=$2
  shift 2
  mkdir -p "$dir"
  for name in "$@"; do
    seed=$((seed + 1))
    case $name in
      *.BIN | *.DAT | *.EXE) binary "$dir/$name" $((1500 + seed * 37)) "$seed" ;;
      *) text "$dir/$name" $((20 + seed % 40)) "$seed" ;;
    esac
  done
  stamp "1993-06-15 12:30:00" "$dir"/*
}

# --- the archives -----------------------------------------------------------

members "$scratch/games" 10 CHESS.DOC CHESS.DAT TETRIS.TXT
(cd "$scratch/games" && run arc a GAMES.ARC CHESS.DAT CHESS.DOC TETRIS.TXT)
mv "$scratch/games/GAMES.ARC" "$area/GAMES.ARC"

members "$scratch/tools" 20 DISKFIX.EXE DISKFIX.DOC
(cd "$scratch/tools" && run arc a TOOLS.ARC DISKFIX.DOC DISKFIX.EXE)
mv "$scratch/tools/TOOLS.ARC" "$area/TOOLS.PAK"

members "$scratch/texts" 30 STORY1.TXT STORY2.TXT POEMS.TXT
(cd "$scratch/texts" && run zip -q -X TEXTS.ZIP POEMS.TXT STORY1.TXT STORY2.TXT)
mv "$scratch/texts/TEXTS.ZIP" "$area/TEXTS.ZIP"

members "$scratch/docs" 40 MANUAL.TXT INDEX.DAT
(cd "$scratch/docs" && run jlha a DOCS.LZH INDEX.DAT MANUAL.TXT)
mv "$scratch/docs/DOCS.LZH" "$area/DOCS.LZH"

members "$scratch/music" 50 SONG.MOD TUNES.TXT BEEP.BIN
if [ "$zoo_packer" = zoo_exe ]; then
  # The bundled ZOO.EXE, as Kolbex calls it: move every file into MUSIC.ZOO.
  (cd "$scratch/music" && run "$build/dos/ZOO.EXE" m MUSIC '*.*')
else
  (cd "$scratch/music" && run "$build/tools/mkzoo" MUSIC.ZOO BEEP.BIN SONG.MOD TUNES.TXT)
fi
mv "$scratch/music/MUSIC.ZOO" "$area/MUSIC.ZOO"

members "$scratch/cpm" 60 WORDSTAR.TXT MBASIC.DAT CPMTIPS.TXT
(cd "$scratch/cpm" && run "$build/tools/mklbr" OLDCPM.LBR CPMTIPS.TXT MBASIC.DAT WORDSTAR.TXT)
mv "$scratch/cpm/OLDCPM.LBR" "$area/OLDCPM.LBR"

members "$scratch/progs" 70 CALC.EXE CALC.DOC
# level-1 headers: the form the DOS self-extractor reads
(cd "$scratch/progs" && run jlha a1 PROGS.LZH CALC.DOC CALC.EXE)
sfx_name=$("$build/tools/mksfx" "$scratch/progs/PROGS.LZH" "$area") || fail "mksfx failed"
[ "$sfx_name" = PROGS.COM ] || fail "mksfx wrote $sfx_name, not PROGS.COM"

text "$area/README.TXT" 12 99

# --- the listing --------------------------------------------------------------

printf '%s\r\n' \
  "=== Sample file area: one archive of every kind Kolbex converts ===" \
  "GAMES.ARC  Chess and Tetris, ARC archive" \
  "TOOLS.PAK  Disk repair tool, PAK archive" \
  "TEXTS.ZIP  Short stories and poems, ZIP archive" \
  "DOCS.LZH  Manual with index, LZH archive" \
  "MUSIC.ZOO  Songs and beeps, Zoo archive" \
  "OLDCPM.LBR  CP/M software library" \
  "PROGS.COM  Calculator, self-extracting LZH" \
  "README.TXT  About this file area (not an archive)" >"$area/FILES.BBS"

chmod 644 "$area"/*
stamp "1994-02-20 18:45:00" "$area"/*.ARC "$area"/*.PAK "$area"/*.ZIP "$area"/*.LZH \
  "$area"/*.ZOO "$area"/*.LBR "$area"/*.COM
stamp "1994-03-01 09:00:00" "$area/README.TXT" "$area/FILES.BBS"

# --- read every archive back ------------------------------------------------------

# check_lsar ARCHIVE N: lsar tests exactly N members (its exit status alone
# can pass an archive whose parsing stopped early). This lsar crashes now and
# then on LZW members after a good run, so a crash is tried again.
check_lsar() {
  tries=0
  while :; do
    status=0
    out=$(cd "$area" && timeout 60 lsar -t "$1" </dev/null 2>&1) || status=$?
    [ "$status" -gt 128 ] && [ "$tries" -lt 5 ] || break
    tries=$((tries + 1))
  done
  [ "$status" -eq 0 ] || { echo "$out" >&2; fail "lsar -t $1"; }
  echo "$out" | grep -q "^$2 passed, 0 failed" || { echo "$out" >&2; fail "lsar -t $1: not $2 members"; }
}
# check_nomarch ARCHIVE N, check_lhasa ARCHIVE N: every CRC checked, N members.
check_nomarch() {
  out=$(cd "$area" && timeout 60 nomarch -t "$1" </dev/null 2>&1) || { echo "$out" >&2; fail "nomarch -t $1"; }
  n=$(echo "$out" | grep -c "[[:space:]]ok$")
  [ "$n" -eq "$2" ] || { echo "$out" >&2; fail "nomarch -t $1: $n members ok, not $2"; }
}
check_lhasa() {
  out=$(cd "$area" && timeout 60 lhasa t "$1" </dev/null 2>&1) || { echo "$out" >&2; fail "lhasa t $1"; }
  n=$(echo "$out" | grep -c -- "- Tested")
  [ "$n" -eq "$2" ] || { echo "$out" >&2; fail "lhasa t $1: $n members tested, not $2"; }
}
check_nomarch GAMES.ARC 3
check_nomarch TOOLS.PAK 2
check_lsar TEXTS.ZIP 3
check_lsar MUSIC.ZOO 3
check_lsar OLDCPM.LBR 3
check_lhasa DOCS.LZH 2
check_lhasa PROGS.COM 2

echo "sample file area made in $area"
