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
# The sections a reader looks for (one a line), and every switch, keyword
# and option of the command line described.
case $(basename "$page") in
  kolbex-areas.1)
    sections='NAME SYNOPSIS DESCRIPTION OPTIONS OTHER_HOSTS ENVIRONMENT FILES EXIT_STATUS EXAMPLES'
    words='-j --jobs -o --out -S --sshlogin --sshloginfile --ssh --retries BATCH TMPDIR
      KOLBEX_DRIVE_D KOLBEX_LOG summary.txt log.jsonl joblog QARN.RPT transcript.txt' ;;
  *)
    sections='NAME SYNOPSIS DESCRIPTION OPTIONS KEYWORDS HOST_RULES ENVIRONMENT FILES EXIT_STATUS
      EXAMPLES'
    words='/A /P /C /K /Z /O /H /X /R /L --help --version HELP BATCH NOKILL NOBBS BAKBBS
      USEPAK USEARC USEPKA USEZIP USELHA SAMEXT NOOTHER KOLBEX_DRIVE_ FILES.BBS QARN.RPT' ;;
esac
for section in $sections; do  # _ stands for the blank in a name
  section=$(printf '%s' "$section" | tr _ ' ')
  printf '%s\n' "$text" | grep -qx "$section" || { echo "no section $section"; exit 1; }
done
for word in $words; do
  printf '%s\n' "$text" | grep -qF -- "$word" || { echo "$word not described"; exit 1; }
done
echo "man page renders with its sections"
