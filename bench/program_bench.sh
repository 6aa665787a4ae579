#!/usr/bin/env bash
# Measures the whole program against the engine alone: a first backup of the
# generated trees T1 and T2 by the real program in batch mode
# (quillstead SRC DST /BACKUP) on a virtual X server, and by the engine in a
# process of its own (engine_bench backup SRC DST), in the same run on the
# same tree. Prints rows in the format of bench/results.txt: the program's
# median wall time over the engine's (target 1.10) and its peak memory over
# the engine's (target 1.20). Run bench/program_bench.sh --help for the
# options.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
# shellcheck source=bench/timing.sh
. "$here/timing.sh"

scale=1
runs=3
t2_runs=1
trees="t1 t2"
data=${TMPDIR:-/var/tmp}
build="$repo/build-bench-program"
keep=0
seed=20240101

usage() {
  cat <<EOF
usage: bench/program_bench.sh [options]
  --quick          trees a hundredth the size: a check that everything runs
  --scale X        multiply the tree sizes by X (default 1)
  --runs N         timed runs of each tool on t1 (default 3)
  --t2-runs N      timed runs of each tool on t2 (default 1)
  --trees "..."    which trees, of t1 t2 (default both)
  --data DIR       where the temporary trees go (default \$TMPDIR or /var/tmp)
  --build DIR      build directory (default build-bench-program/)
  --keep           keep the temporary trees
The program runs on one virtual X server (xvfb-run) for the whole run, so
its start-up is measured but not the server's.
EOF
}

args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --quick) scale=0.01 ;;
    --scale) scale=$2; shift ;;
    --runs) runs=$2; shift ;;
    --t2-runs) t2_runs=$2; shift ;;
    --trees) trees=$2; shift ;;
    --data) data=$2; shift ;;
    --build) build=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ -z "${QS_PROGRAM_BENCH_X:-}" ]; then
  "$repo/scripts/deps.sh"
  missing=()
  for p in time; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j3 --target engine_bench make_tree quillstead >/dev/null
  # Everything below runs on one virtual X server.
  QS_PROGRAM_BENCH_X=1 exec xvfb-run -a -s '-screen 0 1600x1200x24' "$0" "${args[@]}"
fi

engine="$build/bench/engine_bench"
make_tree="$build/bench/make_tree"
program="$build/ui/bin/quillstead"

mkdir -p "$data"
work=$(mktemp -d "$data/qs-program-bench.XXXXXX")
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "Trees kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# The program's settings: no compression, like the engine's plain backup;
# nothing of the user's own settings is read or written.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"
printf 'UseZLIB=0\nOverwriteMode=2\n' >"$XDG_CONFIG_HOME/Quillstead 1.conf"

runs_csv="$work/runs.csv"
: >"$runs_csv"

settle() {
  sync
  sleep 1
}

# measure TREE TOOL RUN COMMAND...: wall time and peak resident size of one
# run of COMMAND.
measure() {
  local tree=$1 tool=$2 run=$3
  shift 3
  settle
  local seconds rss
  timed_run "$tool on $tree" "$@"
  echo "$tree,$tool,$run,$seconds,$rss" >>"$runs_csv"
  printf '  %-4s %-20s run %s: %8s s %9s kB\n' "$tree" "$tool" "$run" "$seconds" "$rss" >&2
}

stored_files() {
  find "$1" -mindepth 2 -type f | wc -l
}

for t in $trees; do
  src="$work/src-$t"
  echo "== $t: generating (scale $scale)" >&2
  info=$("$make_tree" create "$t" "$src" --scale "$scale" --seed "$seed")
  echo "   $info" >&2
  files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' <<<"$info")
  tar -cf - -C "$src" . | cat >/dev/null
  n=$runs
  [ "$t" = t2 ] && n=$t2_runs
  for r in $(seq 1 "$n"); do
    rm -rf "$work/engine-$t"
    measure "$t" "engine backup" "$r" "$engine" backup "$src" "$work/engine-$t"
    rm -rf "$work/program-$t"
    measure "$t" "quillstead /BACKUP" "$r" "$program" "$src" "$work/program-$t" /BACKUP
    stored=$(stored_files "$work/program-$t")
    if [ "$stored" != "$files" ]; then
      echo "CHECK FAILED: the program stored $stored files of $files" >&2
      exit 1
    fi
  done
  rm -rf "$src" "$work/engine-$t" "$work/program-$t"
done

echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) CPUs, kernel $(uname -r), $(df -T "$data" | awk 'NR==2 {print $2}') at $data, scale $scale, warm cache"
echo "# seconds: wall time of the whole process, median of the runs; peak_rss_kb: largest process of the largest run"
echo "# engine_over_peer here: the program's median over the engine's (program backup) and its peak over the engine's (program memory)"
awk -F, '
  function median(key,    m, i, j, v, tmp) {
    m = cnt[key]
    for (i = 1; i <= m; i++) v[i] = s[key, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    lo[key] = v[1]; hi[key] = v[m]
    return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  {
    key = $1 SUBSEP $2
    if (!(key in cnt)) { order[++nk] = key }
    cnt[key]++
    s[key, cnt[key]] = $4
    if ($5 > rss[key]) rss[key] = $5
  }
  END {
    row[0] = "scenario,tree,cache,tool,runs,median_s,min_s,max_s,peak_rss_kb,engine_over_peer,target,met"
    r = 0
    for (i = 1; i <= nk; i++) {
      split(order[i], f, SUBSEP)
      med[order[i]] = median(order[i])
    }
    for (i = 1; i <= nk; i++) {
      split(order[i], f, SUBSEP)
      if (f[2] != "engine backup") continue
      e = order[i]; p = f[1] SUBSEP "quillstead /BACKUP"
      row[++r] = sprintf("program backup,%s,warm,engine backup,%d,%.3f,%.3f,%.3f,%d,,,", f[1], cnt[e], med[e], lo[e], hi[e], rss[e])
      tr = med[p] / med[e]
      row[++r] = sprintf("program backup,%s,warm,quillstead /BACKUP,%d,%.3f,%.3f,%.3f,%d,%.2f,<= 1.10,%s", f[1], cnt[p], med[p], lo[p], hi[p], rss[p], tr, (tr <= 1.10) ? "yes" : "NO")
      mr = rss[p] / rss[e]
      row[++r] = sprintf("program memory,%s,warm,quillstead /BACKUP,%d,,,,%d,%.2f,<= 1.20,%s", f[1], cnt[p], rss[p], mr, (mr <= 1.20) ? "yes" : "NO")
    }
    for (k = 0; k <= r; k++) {
      nf = split(row[k], c, ",")
      for (j = 1; j <= nf; j++) { cell[k, j] = c[j]; if (length(c[j]) > w[j]) w[j] = length(c[j]) }
      cols[k] = nf
    }
    for (k = 0; k <= r; k++) {
      line = ""
      for (j = 1; j <= cols[k]; j++) line = line sprintf("%-" w[j] "s  ", cell[k, j])
      sub(/ +$/, "", line)
      print line
    }
  }
' "$runs_csv"
