# Sourced by the benchmark scripts.
#
# timed_run WHAT COMMAND...: runs COMMAND under GNU time with its output in
# $work/stdout and $work/stderr, and sets seconds (wall time) and rss (peak
# resident set in kB). A command that fails stops the benchmark, naming WHAT.
timed_run() {
  local what=$1
  shift
  local start end status=0
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  end=$(date +%s%N)
  if [ "$status" -ne 0 ]; then
    echo "FAILED (exit $status): $what" >&2
    head -n 20 "$work/stdout" "$work/stderr" >&2
    exit 1
  fi
  seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
  rss=$(tail -n 1 "$work/rss")
}
