#!/usr/bin/env bash
# Side by side: runs two builds of one benchmark program in turn, ROUNDS times
# (base then this, then this then base, ...), one repetition of every case per
# run, and prints per case the median and best items/s of each build and the
# ratios this / base. Options after the two programs go to both (for instance
# --benchmark_filter=BM_Search).
#
#   bench/compare.sh [-n ROUNDS] BASE_PROGRAM THIS_PROGRAM [benchmark options ...]
set -euo pipefail

rounds=10
if [[ ${1:-} == -n ]]; then
    rounds=${2:?-n needs a number of rounds}
    shift 2
fi
if (($# < 2)); then
    echo "usage: $0 [-n ROUNDS] BASE_PROGRAM THIS_PROGRAM [benchmark options ...]" >&2
    exit 2
fi
base=$1
this=$2
shift 2

for program in "$base" "$this"; do
    if [[ ! -x $program ]]; then
        echo "$0: $program is not an executable program" >&2
        exit 2
    fi
done

samples=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$samples" "$errors"' EXIT

# One run: "side<TAB>case<TAB>items/s" per case that reports items/s. The case
# name is quoted in the CSV when it holds a comma ("BM_Machine<float, Basic>/1000").
# A program that fails ends the comparison with its messages.
run() {
    if ! "$2" --benchmark_format=csv "${@:3}" 2>"$errors" >"$errors.csv"; then
        cat "$errors" >&2
        rm -f "$errors.csv"
        echo "$0: $2 failed" >&2
        exit 1
    fi
    awk -v side="$1" '
        /^name,/ { next }
        {
            if (substr($0, 1, 1) == "\"") {
                end = index(substr($0, 2), "\"")
                name = substr($0, 2, end - 1)
                rest = substr($0, end + 3)
            } else {
                name = substr($0, 1, index($0, ",") - 1)
                rest = substr($0, index($0, ",") + 1)
            }
            # rest: iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
            split(rest, f, ",")
            if (f[6] != "") printf "%s\t%s\t%s\n", side, name, f[6]
        }' "$errors.csv" >>"$samples"
    rm -f "$errors.csv"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; ++r)); do
    if ((r % 2)); then
        run base "$base" "$@"
        run this "$this" "$@"
    else
        run this "$this" "$@"
        run base "$base" "$@"
    fi
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

awk -F'\t' -v rounds="$rounds" '
    function sortv(a, n,    i, j, x) {
        for (i = 2; i <= n; ++i) {
            x = a[i]
            for (j = i - 1; j >= 1 && a[j] > x; --j) a[j + 1] = a[j]
            a[j + 1] = x
        }
    }
    function median(a, n) { sortv(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function human(x) { return x >= 1e9 ? sprintf("%.3f G", x / 1e9) : x >= 1e6 ? sprintf("%.3f M", x / 1e6) : sprintf("%.1f k", x / 1e3) }
    !(($2) in seen) { seen[$2] = 1; order[++cases] = $2 }
    { k = $1 SUBSEP $2; v[k, ++n[k]] = $3 + 0 }
    END {
        printf "%d rounds, items/s\n", rounds
        printf "| case | base, median | this, median | ratio of medians | base, best | this, best | ratio of bests |\n"
        printf "|---|---|---|---|---|---|---|\n"
        for (c = 1; c <= cases; ++c) {
            name = order[c]
            for (s = 1; s <= 2; ++s) {
                side = s == 1 ? "base" : "this"
                k = side SUBSEP name
                m = n[k]
                delete a
                for (i = 1; i <= m; ++i) a[i] = v[k, i]
                med[s] = m ? median(a, m) : 0
                best[s] = m ? a[m] : 0
            }
            printf "| %s | %s | %s | %.2f | %s | %s | %.2f |\n", name, human(med[1]), human(med[2]),
                med[1] ? med[2] / med[1] : 0, human(best[1]), human(best[2]), best[1] ? best[2] / best[1] : 0
        }
    }' "$samples"
