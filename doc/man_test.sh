#!/bin/sh
# man_test.sh PAGE: the page renders with man -l without a warning from
# groff, and has the sections a reader looks for.
set -eu
page=$1
err=$(mktemp /tmp/kolbex-man-XXXXXX)
trap 'rm -f "$err"' EXIT
text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$err")
if [ -s "$err" ]; then
  cat "$err"
  echo "man -l $page: warnings"
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYWORDS 'HOST RULES' ENVIRONMENT FILES \
  'EXIT STATUS' EXAMPLES; do
  printf '%s\n' "$text" | grep -qx "$section" || { echo "no section $section"; exit 1; }
done
# Every switch and keyword of the command line is described.
for word in /A /P /C /K /Z /O /H /X /R /L --help --version HELP BATCH NOKILL NOBBS BAKBBS \
  USEPAK USEARC USEPKA USEZIP USELHA SAMEXT NOOTHER KOLBEX_DRIVE_ FILES.BBS QARN.RPT; do
  printf '%s\n' "$text" | grep -qF -- "$word" || { echo "$word not described"; exit 1; }
done
echo "man page renders with its sections"
