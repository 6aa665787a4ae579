#!/usr/bin/env bash
# Measures the engine's jobs against the commands a user would pick instead
# (cp -a, rsync -a, GNU tar, pigz) on generated trees, all on one disk, and
# prints one table of median times, peak memory and ratios (also as CSV).
# Run bench/run.sh --help for the options.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
# shellcheck source=bench/timing.sh
. "$here/timing.sh"

scale=1
runs=3
t2_first_runs=1
trees="t1 t2 t3 t4"
data=${TMPDIR:-/var/tmp}
build="$repo/build-bench"
out=""
cold=0
keep=0
seed=20240101

usage() {
  cat <<EOF
usage: bench/run.sh [options]
  --quick          small trees (scale 0.01): a check that everything runs
  --scale X        multiply the tree sizes by X (default 1)
  --runs N         timed runs of every job and command (default 3, at least 3
                   for figures that count)
  --t2-first N     timed runs of the first backups of t2, which only set up
                   its nothing-changed runs (default 1)
  --trees "..."    which trees, of t1 t2 t3 t4 (default all four)
  --data DIR       where the temporary trees go (default \$TMPDIR or /var/tmp);
                   everything of one run lies in one directory below it, so
                   sources and copies share a disk
  --build DIR      build directory (default build-bench/ in the repository)
  --out DIR        where results go (default BUILD/bench-results)
  --cold           drop the page cache before every timed run (root only);
                   without it every run is made with a warm cache
  --keep           keep the temporary trees
Trees: t1 100,000 files (0-64 KiB) in 2,000 directories; t2 1,000,000 small
files in 20,000 directories; t3 four files of 512 MiB; t4 a tree of real
shape, the files of t1 and four of 300 MiB, backed up with compression only
(also onto a tmpfs of about half its size, against one with room to spare).
EOF
}

while [ $# -gt 0 ]; do
  case $1 in
    --quick) scale=0.01 ;;
    --scale) scale=$2; shift ;;
    --runs) runs=$2; shift ;;
    --t2-first) t2_first_runs=$2; shift ;;
    --trees) trees=$2; shift ;;
    --data) data=$2; shift ;;
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    --cold) cold=1 ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[ -n "$out" ] || out="$build/bench-results"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Tools: the project's build dependencies, then the peers and GNU time.
"$repo/scripts/deps.sh"
missing=()
for p in rsync pigz time tar coreutils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cache=warm
if [ "$cold" = 1 ]; then
  if [ ! -w /proc/sys/vm/drop_caches ]; then
    echo "--cold needs to write /proc/sys/vm/drop_caches (run as root)" >&2
    exit 2
  fi
  cache=cold
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQS_BUILD_UI=OFF >/dev/null
# Other builds may share the machine: a few jobs only.
cmake --build "$build" -j3 --target engine_bench make_tree >/dev/null
engine="$build/bench/engine_bench"
make_tree="$build/bench/make_tree"

mkdir -p "$data" "$out"
work=$(mktemp -d "$data/qs-bench.XXXXXX")
# tmpfs media that a run mounted, unmounted before the trees are removed.
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do
    $sudo umount "$m" 2>/dev/null || true
  done
  if [ "$keep" = 1 ]; then
    echo "Trees kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

runs_csv="$out/runs.csv"
trees_csv="$out/trees.csv"
engine_log="$out/engine.log"
echo "scenario,tree,cache,tool,run,seconds,peak_rss_kb" >"$runs_csv"
echo "tree,files,dirs,bytes" >"$trees_csv"
: >"$engine_log"

# Before every timed run: nothing of an earlier step is still being written
# back or cleaned up, and with --cold nothing is cached.
settle() {
  sync
  sleep 1
  if [ "$cold" = 1 ]; then
    echo 3 >/proc/sys/vm/drop_caches
  fi
}

# Reads the given trees once, so a warm run finds them in the cache.
warm_up() {
  [ "$cold" = 1 ] && return 0
  local dir
  for dir in "$@"; do
    tar -cf - -C "$dir" . | cat >/dev/null
  done
}

# The trees that the next timed runs read. They are read again right before
# every timed run: the machine's memory reclaim evicts part of a warm tree
# within seconds, and every tool must meet the same cache.
warm=()

# measure SCENARIO TREE TOOL RUN COMMAND...: one timed run of COMMAND, its
# wall time and the peak resident size of its largest process.
measure() {
  local scenario=$1 tree=$2 tool=$3 run=$4
  shift 4
  settle
  warm_up "${warm[@]}"
  local seconds rss
  timed_run "$tool, $scenario on $tree" "$@"
  echo "$scenario,$tree,$cache,$tool,$run,$seconds,$rss" >>"$runs_csv"
  if [[ $tool == engine* ]]; then
    echo "$scenario $tree run $run: $(cat "$work/stdout")" >>"$engine_log"
    sed 's/^/    /' "$work/stderr" >>"$engine_log"
  fi
  printf '  %-8s %-4s %-26s run %s: %8s s %9s kB\n' "$scenario" "$tree" "$tool" "$run" "$seconds" "$rss"
}

# The value of KEY in the engine's last output line.
engine_value() {
  sed -n "s/.* $1=\([^ ]*\).*/\1/p; s/^$1=\([^ ]*\).*/\1/p" "$work/stdout" | head -n 1
}

# expect WHAT ACTUAL WANTED: stops the benchmark when a job did the wrong work.
expect() {
  if [ "$2" != "$3" ]; then
    echo "CHECK FAILED: $1 is $2, expected $3" >&2
    exit 1
  fi
}

folder_count() {
  find "$1" -mindepth 1 -maxdepth 1 -type d -name 'RA_VOVIDU_*' | wc -l
}

# The engine names a backup folder after the second it starts in.
next_second() {
  sleep 1
}

# tar with a snapshot file; its archive goes through a pipe, since tar reads
# no file data when it writes to /dev/null itself.
tar_g=(bash -c 'set -o pipefail; tar --listed-incremental="$1" -cf - -C "$2" . | cat >/dev/null' _)

run_tree() {
  local t=$1
  local src="$work/src-$t" w="$work/$t"
  local tree_scale=$scale
  echo "== $t: generating (scale $tree_scale)"
  local info
  info=$("$make_tree" create "$t" "$src" --scale "$tree_scale" --seed "$seed")
  echo "   $info"
  local files dirs bytes
  files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' <<<"$info")
  dirs=$(sed -n 's/.*dirs=\([0-9]*\).*/\1/p' <<<"$info")
  bytes=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' <<<"$info")
  echo "$t,$files,$dirs,$bytes" >>"$trees_csv"
  mkdir -p "$w"
  warm=("$src")

  local first_runs=$runs
  [ "$t" = t2 ] && first_runs=$t2_first_runs
  local r

  # First backup without compression, into an empty directory each time.
  # Every tool's earlier copy is removed just before its own run, so each
  # one meets the same aftermath of a removal.
  for r in $(seq 1 "$first_runs"); do
    rm -rf "$w/bk"
    measure first "$t" "engine backup" "$r" "$engine" backup "$src" "$w/bk"
    expect "files stored by the first backup" "$(engine_value stored)" "$files"
    rm -rf "$w/cp"
    measure first "$t" "cp -a" "$r" cp -a "$src" "$w/cp"
    rm -rf "$w/rs"
    measure first "$t" "rsync -a" "$r" rsync -a "$src/" "$w/rs/"
  done
  expect "backup folders after the first backup" "$(folder_count "$w/bk")" 1
  if [ "$t" != t2 ]; then
    diff -r "$src" "$(find "$w/bk" -mindepth 1 -maxdepth 1 -type d -name 'RA_VOVIDU_*')" >/dev/null || { echo "CHECK FAILED: first backup differs from $src" >&2; exit 1; }
  fi
  rm -rf "$w/cp"

  if [ "$t" = t3 ]; then
    run_compressed "$t" "$src" "$w"
    rm -rf "$w"
    return
  fi

  # The level-0 dump that tar's incremental runs compare with.
  "${tar_g[@]}" "$w/snap0" "$src"

  # Second run, nothing changed.
  warm=("$src" "$w/rs")
  for r in $(seq 1 "$runs"); do
    next_second
    measure noop "$t" "engine backup" "$r" "$engine" backup "$src" "$w/bk"
    expect "files stored with nothing changed" "$(engine_value stored)" 0
    expect "entries listed" "$(engine_value listed)" "$files"
    measure noop "$t" "rsync -a" "$r" rsync -a "$src/" "$w/rs/"
    cp "$w/snap0" "$w/snap-noop"
    measure noop "$t" "tar -g | cat" "$r" "${tar_g[@]}" "$w/snap-noop" "$src"
  done
  expect "backup folders after the nothing-changed runs" "$(folder_count "$w/bk")" 1

  if [ "$t" = t2 ]; then
    rm -rf "$w"
    return
  fi

  # Second run after changing 1% of the files; every run changes another 1%
  # and compares with the state the previous run left.
  local snap="$w/snap0" changed
  for r in $(seq 1 "$runs"); do
    changed=$("$make_tree" change "$t" "$src" "$r" --scale "$tree_scale" --seed "$seed")
    changed=$(sed -n 's/.*changed=\([0-9]*\).*/\1/p' <<<"$changed")
    next_second
    measure change "$t" "engine backup" "$r" "$engine" backup "$src" "$w/bk"
    expect "files stored after the change" "$(engine_value stored)" "$changed"
    measure change "$t" "rsync -a" "$r" rsync -a "$src/" "$w/rs/"
    cp "$snap" "$w/snap$r"
    snap="$w/snap$r"
    measure change "$t" "tar -g | cat" "$r" "${tar_g[@]}" "$snap" "$src"
  done

  # Restore of all files into an empty directory, against a copy of the
  # plain tree (rsync's copy is up to date with the source).
  warm=("$w/bk" "$w/rs")
  for r in $(seq 1 "$runs"); do
    rm -rf "$w/rst"
    mkdir "$w/rst"
    measure restore "$t" "engine restore" "$r" "$engine" restore "$w/rst" "$w/bk"
    expect "files restored" "$(engine_value stored)" "$files"
    rm -rf "$w/rcp"
    measure restore "$t" "cp -a" "$r" cp -a "$w/rs" "$w/rcp"
  done
  diff -r "$src" "$w/rst" >/dev/null || { echo "CHECK FAILED: restored tree differs from $src" >&2; exit 1; }
  rm -rf "$w/rst" "$w/rcp"

  run_compressed "$t" "$src" "$w"
  rm -rf "$w"
}

# First backup with compression against tar -czf and the same deflate work
# by pigz on one thread and on eight (per file for t3, one tar stream for
# many files).
run_compressed() {
  local t=$1 src=$2 w=$3 r p
  warm=("$src")
  for r in $(seq 1 "$runs"); do
    rm -rf "$w/zbk"
    measure zfirst "$t" "engine backup zlib" "$r" "$engine" zbackup "$src" "$w/zbk"
    expect "files compressed" "$(engine_value stored)" "$(find "$src" -type f | wc -l)"
    rm -f "$w/out.tgz"
    measure zfirst "$t" "tar -czf" "$r" tar -czf "$w/out.tgz" -C "$src" .
    rm -f "$w/out.tgz"
    for p in 1 8; do
      rm -rf "$w/pz" "$w/out.tar.gz"
      if [ "$t" = t3 ]; then
        mkdir "$w/pz"
        measure zfirst "$t" "pigz -p $p -6" "$r" bash -c \
          'for f in "$1"/*; do pigz -p "$3" -6 -c "$f" >"$2/${f##*/}.gz" || exit 1; done' _ "$src" "$w/pz" "$p"
      else
        measure zfirst "$t" "tar -cf - | pigz -p $p -6" "$r" bash -c \
          'set -o pipefail; tar -cf - -C "$1" . | pigz -p "$3" -6 >"$2"' _ "$src" "$w/out.tar.gz" "$p"
      fi
    done
  done
  rm -rf "$w/zbk" "$w/out.tgz" "$w/pz" "$w/out.tar.gz"
}

# A tree of real shape: many small files (those of t1) and a few large ones
# (four of 300 MiB), compressed against one tar stream through pigz on eight
# threads; then compressed onto a tmpfs of about half the plain tree's size
# against the same onto a tmpfs with room for all of it.
run_real_shape() {
  local t=t4 src="$work/src-t4" w="$work/t4" r
  echo "== $t: generating (scale $scale)"
  local small large
  small=$("$make_tree" create t1 "$src/small" --scale "$scale" --seed "$seed")
  large=$("$make_tree" create t3 "$src/large" --scale "$(awk -v s="$scale" 'BEGIN { print s * 300 / 512 }')" --seed "$seed")
  echo "   small: $small"
  echo "   large: $large"
  local files bytes
  files=$(find "$src" -type f | wc -l)
  bytes=$(find "$src" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%d", n }')
  echo "$t,$files,$(find "$src" -mindepth 1 -type d | wc -l),$bytes" >>"$trees_csv"
  mkdir -p "$w"
  warm=("$src")
  for r in $(seq 1 "$runs"); do
    rm -rf "$w/zbk"
    measure zfirst "$t" "engine backup zlib" "$r" "$engine" zbackup "$src" "$w/zbk"
    expect "files compressed" "$(engine_value stored)" "$files"
    rm -f "$w/out.tar.gz"
    measure zfirst "$t" "tar -cf - | pigz -p 8 -6" "$r" bash -c \
      'set -o pipefail; tar -cf - -C "$1" . | pigz -p 8 -6 >"$2"' _ "$src" "$w/out.tar.gz"
  done
  # The half medium holds the compressed tree: about half the plain tree,
  # or what the compressed copies take when that is more (whole blocks of
  # the disk, as tmpfs gives whole pages).
  local packed
  packed=$(du -s --block-size=1 "$w/zbk" | awk '{ print $1 }')
  rm -rf "$w/zbk" "$w/out.tar.gz"
  local half=$((bytes / 2)) roomy=$((bytes + bytes / 4 + (64 << 20)))
  [ "$half" -ge $((packed + packed / 20 + (2 << 20))) ] || half=$((packed + packed / 20 + (2 << 20)))
  echo "   plain $bytes bytes, compressed $packed; media: half $half, roomy $roomy bytes"
  mkdir -p "$w/half" "$w/roomy"
  $sudo mount -t tmpfs -o size="$half" qs-bench-half "$w/half"
  mounted+=("$w/half")
  $sudo mount -t tmpfs -o size="$roomy" qs-bench-roomy "$w/roomy"
  mounted+=("$w/roomy")
  for r in $(seq 1 "$runs"); do
    rm -rf "$w/half/bk"
    measure zhalf "$t" "engine backup zlib" "$r" "$engine" zbackup "$src" "$w/half/bk"
    expect "files compressed onto half a medium" "$(engine_value stored)" "$files"
    rm -rf "$w/half/bk" "$w/roomy/bk"
    measure zhalf "$t" "zlib onto a roomy tmpfs" "$r" "$engine" zbackup "$src" "$w/roomy/bk"
    expect "files compressed onto a roomy medium" "$(engine_value stored)" "$files"
    rm -rf "$w/roomy/bk"
  done
  $sudo umount "$w/half" "$w/roomy"
  mounted=()
  rm -rf "$w"
}

echo "Benchmark: trees '$trees', scale $scale, $runs runs, $cache cache, work in $work"
for t in $trees; do
  case $t in
    t1|t2|t3) run_tree "$t" ;;
    t4) run_real_shape ;;
    *) echo "unknown tree $t" >&2; exit 2 ;;
  esac
  rm -rf "$work/src-$t"
done

# The table: median, fastest and slowest run, largest peak RSS, and for every
# peer the engine's median divided by the peer's, with the target where the
# issue sets one; then the two scale figures of t2 against t1.
results_csv="$out/results.csv"
results_txt="$out/results.txt"
awk -F, -v trees_csv="$trees_csv" -v cache="$cache" -v scale="$scale" '
  BEGIN {
    while ((getline line < trees_csv) > 0) {
      split(line, f, ",")
      if (f[1] != "tree") files[f[1]] = f[2]
    }
    target["noop,t1,rsync -a"] = 0.60
    target["first,t1,cp -a"] = 0.70
    target["first,t2,cp -a"] = 0.70
    target["first,t3,cp -a"] = 1.15
    target["zfirst,t1,tar -cf - | pigz -p 8 -6"] = 0.80
    target["zfirst,t1,tar -cf - | pigz -p 1 -6"] = 0.35
    target["zfirst,t3,pigz -p 1 -6"] = 0.35
    target["zfirst,t3,pigz -p 8 -6"] = 1.00
    target["zfirst,t4,tar -cf - | pigz -p 8 -6"] = 1.00
    target["zhalf,t4,zlib onto a roomy tmpfs"] = 1.15
    target["restore,t1,cp -a"] = 1.00
    # The engine before its copies went on several threads, from the full
    # run of 2026-12-15 on this machine: a nothing-changed run and a restore
    # must take no longer, a first backup no more memory (full-size trees).
    if (scale + 0 == 1) {
    before_s["noop,t1,engine backup"] = 0.611
    before_s["noop,t2,engine backup"] = 5.627
    before_s["restore,t1,engine restore"] = 5.114
    before_kb["first,t1,engine backup"] = 67364
    before_kb["first,t2,engine backup"] = 574240
    }
    title["first"] = "first backup"
    title["noop"] = "nothing changed"
    title["change"] = "1% changed"
    title["restore"] = "restore all"
    title["zfirst"] = "first backup zlib"
    title["zhalf"] = "zlib onto half a medium"
  }
  NR > 1 {
    key = $1 "," $2 "," $4
    if (!(key in n)) { order[++keys] = key; n[key] = 0; rss[key] = 0 }
    t[key, ++n[key]] = $6 + 0
    if ($7 + 0 > rss[key]) rss[key] = $7 + 0
  }
  END {
    for (k = 1; k <= keys; k++) {
      key = order[k]
      m = n[key]
      for (i = 2; i <= m; i++) {
        v = t[key, i]
        for (j = i - 1; j >= 1 && t[key, j] > v; j--) t[key, j + 1] = t[key, j]
        t[key, j + 1] = v
      }
      med[key] = (m % 2) ? t[key, (m + 1) / 2] : (t[key, m / 2] + t[key, m / 2 + 1]) / 2
      lo[key] = t[key, 1]
      hi[key] = t[key, m]
      split(key, f, ",")
      if (f[3] ~ /^engine/) engine[f[1] "," f[2]] = key
    }
    print "scenario,tree,cache,tool,runs,median_s,min_s,max_s,peak_rss_kb,engine_over_peer,target,met"
    for (k = 1; k <= keys; k++) {
      key = order[k]
      split(key, f, ",")
      group = f[1] "," f[2]
      ratio = ""; goal = ""; met = ""
      if (key in before_s) {
        goal = sprintf("<= %.3f s before", before_s[key])
        met = (med[key] <= before_s[key]) ? "yes" : "NO"
      } else if (key in before_kb) {
        goal = sprintf("<= %d kB before", before_kb[key])
        met = (rss[key] <= before_kb[key]) ? "yes" : "NO"
      }
      if (f[3] !~ /^engine/ && (group in engine) && med[key] > 0) {
        ratio = sprintf("%.2f", med[engine[group]] / med[key])
        if (key in target) {
          goal = sprintf("<= %.2f", target[key])
          met = (ratio + 0 <= target[key]) ? "yes" : "NO"
        }
      }
      printf "%s,%s,%s,%s,%d,%.3f,%.3f,%.3f,%d,%s,%s,%s\n", title[f[1]], f[2], cache, f[3], n[key], med[key], lo[key], hi[key], rss[key], ratio, goal, met
    }
    k1 = "noop,t1,engine backup"
    k2 = "noop,t2,engine backup"
    if ((k1 in med) && (k2 in med) && files["t1"] > 0 && files["t2"] > 0) {
      p1 = med[k1] / files["t1"] * 1e6
      p2 = med[k2] / files["t2"] * 1e6
      printf "scale: us per file (t1 %.2f),t2,%s,engine backup,%d,%.2f,,,,%.2f,<= 1.30,%s\n", p1, cache, n[k2], p2, p2 / p1, (p2 / p1 <= 1.3) ? "yes" : "NO"
      b = rss[k2] * 1024 / files["t2"]
      printf "scale: bytes per listed file,t2,%s,engine backup,%d,,,,%d,%.0f,< 600,%s\n", cache, n[k2], rss[k2], b, (b < 600) ? "yes" : "NO"
    }
  }' "$runs_csv" >"$results_csv"

# The same as a text table, columns padded.
{
  echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) CPUs, kernel $(uname -r), $(df -T "$work" | awk 'NR == 2 { print $2 }') at $data, scale $scale, $cache cache"
  echo "# seconds: wall time of the whole process, median of the runs; peak_rss_kb: largest process of the largest run"
  echo "# engine_over_peer: the engine's median divided by the peer's (scale rows: t2 per file over t1 per file, bytes per listed file)"
  awk -F, '
    { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } if (NF > nf) nf = NF }
    END {
      for (r = 1; r <= NR; r++) {
        line = ""
        for (i = 1; i <= nf; i++) line = line sprintf("%-" w[i] "s  ", cell[r, i])
        sub(/ +$/, "", line)
        print line
      }
    }' "$results_csv"
} >"$results_txt"
echo
cat "$results_txt"
echo
echo "Results: $results_txt and $results_csv (every run: $runs_csv; engine output: $engine_log)"
