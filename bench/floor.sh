#!/bin/bash
# floor.sh AREA WORK: the bare-tools floor of a conversion to ZIP. Each
# archive of AREA is unpacked in WORK by the packaged tool for its kind and
# packed again with zip -9; the new archive takes the old one's date and
# place. No checks, no listing, no report: Kolbex cannot do less than this.
# The names are the benchmark's own upper-case 8.3 names.

set -u
area=$1
work=$2
cd "$work" || exit 1
for archive in "$area"/*; do
  name=${archive##*/}
  stem=${name%.*}
  rm -rf x && mkdir x && cd x || exit 1
  case $name in
    *.ARC | *.PAK) nomarch -U "$archive" >/dev/null ;;
    *.ZIP) unzip -q -o "$archive" ;;
    *.LZH) lhasa xq "$archive" ;;
    *.ZOO | *.LBR)
      # This unar crashes on the second member of a whole-archive run, so
      # one member per call, as anything reading Zoo with it must.
      n=$(lsar "$archive" | tail -n +2 | wc -l)
      for ((i = 0; i < n; i++)); do
        for try in 1 2 3; do
          unar -q -D -f -o . -i "$archive" "$i" >/dev/null 2>&1 && break
        done
      done
      ;;
    *) cd .. && continue ;;
  esac
  zip -9 -X -j -q -D "../$stem.ZIP" -- * && touch -r "$archive" "../$stem.ZIP" &&
    rm -f "$archive" && mv "../$stem.ZIP" "$area/$stem.ZIP"
  cd .. || exit 1
done
rm -rf x
