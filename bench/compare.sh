#!/usr/bin/env bash
# Measures the program beside the tools an operator already trusts, in the
# same run on the same machine, and writes a Markdown report:
#
#   plan parse       vs  jq .                       (start-up and parse)
#   manifest verify  vs  openssl pkeyutl -verify    (same message size)
#   run start (1 GiB artifact)  vs  b3sum; cp; sync; b3sum (each --num-threads 1),
#                               alternating, with peak memory and its phases
#   ruleset sign     vs  argon2 with the same parameters
#   the 1 GiB artifact to a host over SSH (loopback sshd)  vs  sftp + b3sum
#
# then the start-up of a few commands beside the floor any program pays,
# runs the micro benchmarks and checks how their times grow.
#
# Beside every wall time stands the number of instructions the same work
# executed, counted by callgrind (valgrind): exact and repeatable, where a
# time on a shared machine is neither. Counts are of user space only (the
# kernel's share, such as cp's copy or the flush to disk, is not in them),
# and valgrind offers programs no AVX-512, so BLAKE3 (ours and b3sum's)
# runs its AVX2 code there. A micro benchmark's count is one iteration:
# the benchmark runs once with one iteration and once with two, and the
# difference is taken, so start-up and set-up cancel out.
#
# usage: bench/compare.sh <razavovivodidi> <micro_bench> <report.md>
# environment:
#   BENCH_MIB        artifact size in MiB (default 1024)
#   BENCH_RUNS       runs of each short command (default 30)
#   BENCH_BIG_RUNS   runs of each artifact command (default 5)
#   BENCH_MICRO_ARGS extra arguments for the micro benchmarks
#                    (for example --benchmark_filter=Evaluate)
#   BENCH_COUNT      0 to skip every instruction count (default 1)
#   BENCH_COUNT_MAX_SECONDS
#                    micro benchmarks whose one iteration takes longer than
#                    this natively are not run under callgrind, which is
#                    some 50 times slower (default 1)
#
# Timing uses hyperfine when installed and /usr/bin/time otherwise; peak
# memory always comes from /usr/bin/time. Nothing needs the network; every
# file is made in a temporary directory that is removed on exit.
set -euo pipefail
export LC_ALL=C

if [ $# -ne 3 ]; then
    echo "usage: $0 <razavovivodidi> <micro_bench> <report.md>" >&2
    exit 2
fi
examples=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../examples")
bin=$(realpath "$1")
micro=$(realpath "$2")
report=$(realpath -m "$3")
size_mib=${BENCH_MIB:-1024}
runs=${BENCH_RUNS:-30}
big_runs=${BENCH_BIG_RUNS:-5}
read -r -a micro_args <<< "${BENCH_MICRO_ARGS:-}"
counting=${BENCH_COUNT:-1}
count_max_seconds=${BENCH_COUNT_MAX_SECONDS:-1}

tools=(jq openssl b3sum argon2 g++)
[ "$counting" = 1 ] && tools+=(valgrind)
for tool in "${tools[@]}"; do
    command -v "$tool" > /dev/null || { echo "compare.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing (run scripts/install-deps)" >&2; exit 1; }
have_hyperfine=0
command -v hyperfine > /dev/null && have_hyperfine=1

work=$(mktemp -d "${TMPDIR:-/tmp}/vorel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# ------------------------------------------------------------- measuring

# median NAME RUNS PREPARE COMMAND: runs COMMAND (a shell command line)
# RUNS times, PREPARE before each run (not timed), and prints the median
# wall time in seconds.
median() {
    local name=$1 count=$2 prepare=$3 command=$4
    if [ "$have_hyperfine" = 1 ]; then
        local args=(--style none --runs "$count" --export-json "$name.json")
        # A short command without redirections or lists runs without a shell:
        # hyperfine's correction for the shell's own start-up is noise next
        # to a command of a millisecond or two on a busy machine. (The long
        # ones keep the shell, which their preparation needs.)
        case $prepare$command in
            *[\<\>\|\&\;]*) ;;
            *) args+=(--shell=none) ;;
        esac
        if [ -n "$prepare" ]; then
            args+=(--prepare "$prepare")
        else
            args+=(--warmup 3)
        fi
        hyperfine "${args[@]}" "$command" > /dev/null
        jq '.results[0].median' "$name.json"
    else
        local i
        : > "$name.times"
        for ((i = 0; i < count; i++)); do
            [ -n "$prepare" ] && sh -c "$prepare"
            /usr/bin/time -f %e -o "$name.one" sh -c "$command" > /dev/null
            cat "$name.one" >> "$name.times"
        done
        sort -g "$name.times" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
    fi
}

# peak_kib PREPARE COMMAND: the largest resident set (KiB) of any process
# COMMAND starts, from one run.
peak_kib() {
    [ -n "$1" ] && sh -c "$1"
    /usr/bin/time -f %M -o peak.one sh -c "$2" > /dev/null
    cat peak.one
}

# instructions [--stdin FILE] [--toggle FUNCTION] COMMAND...: the user-space
# instructions of one run of COMMAND (its output thrown away), or "n/a"
# when not counting. --toggle counts only inside FUNCTION (a callgrind
# pattern).
instructions() {
    local stdin=/dev/null toggle=()
    while :; do
        case $1 in
            --stdin) stdin=$2; shift 2 ;;
            --toggle) toggle=("--collect-atstart=no" "--toggle-collect=$2"); shift 2 ;;
            *) break ;;
        esac
    done
    if [ "$counting" != 1 ]; then echo n/a; return; fi
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file=count.log "${toggle[@]}" "$@" \
        < "$stdin" > /dev/null 2>&1 || { echo "compare.sh: under callgrind, failed: $*" >&2; cat count.log >&2; exit 1; }
    awk '/Collected :/ { print $NF }' count.log
}

# sum A B...: the sum of counts ("n/a" if any is).
sum() { awk 'BEGIN { s = 0; for (i = 1; i < ARGC; i++) { if (ARGV[i] == "n/a") { print "n/a"; exit } s += ARGV[i] } printf "%.0f\n", s }' "$@"; }

# count_text N: an instruction count for people (12.3 M, 4.56 G).
count_text() {
    awk -v n="$1" 'BEGIN {
        if (n == "n/a") { print "—"; exit }
        if (n >= 1e9) printf "%.2f G", n / 1e9; else if (n >= 1e6) printf "%.2f M", n / 1e6;
        else if (n >= 1e3) printf "%.1f k", n / 1e3; else printf "%d", n }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
count_ratio() { if [ "$1" = n/a ] || [ "$2" = n/a ]; then echo "—"; else ratio "$1" "$2"; fi; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.2f s", s }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
met() { awk -v r="$1" -v limit="$2" 'BEGIN { print (r <= limit) ? "met" : "**missed**" }'; }

rows=()
# pair LABEL OURS_MEDIAN OURS_COUNT THEIRS_LABEL THEIRS_MEDIAN THEIRS_COUNT LIMIT FORMAT:
# one row of the table; the target is met when ours / theirs <= LIMIT in time.
pair() {
    local r
    r=$(ratio "$2" "$5")
    rows+=("| $1 | $("$8" "$2") | $(count_text "$3") | $4 | $("$8" "$5") | $(count_text "$6") | $r | $(count_ratio "$3" "$6") | ≤ $7× | $(met "$r" "$7") |")
    echo "  $1: $("$8" "$2") ($(count_text "$3")) vs $4: $("$8" "$5") ($(count_text "$6")) -> ratio $r (target ≤ $7×)" >&2
}

# ------------------------------------------------------------- fixtures


cp "$examples/plan.json" plan-demo.json
cp "$examples/manifest.json" manifest.json

keys=$("$bin" keygen)
seed=$(awk '/^seed:/ { print $2 }' <<< "$keys")
pubkey=$(awk '/^pubkey:/ { print $2 }' <<< "$keys")
"$bin" manifest sign --input manifest.json --seed "$seed" --out signed-manifest.json > /dev/null

# The same message size for openssl: an Ed25519 signature over a file as
# long as the signed manifest.
head -c "$(stat -c %s signed-manifest.json)" /dev/urandom > message.bin
openssl genpkey -algorithm ed25519 -out ed.pem 2> /dev/null
openssl pkey -in ed.pem -pubout -out ed.pub
openssl pkeyutl -sign -inkey ed.pem -rawin -in message.bin -out message.sig

# The ruleset key and a ruleset to sign.
passphrase=bench-passphrase
printf %s "$passphrase" > passphrase.txt
"$bin" ruleset keygen --out ruleset-key.json --passphrase "$passphrase" > /dev/null
cat > ruleset.json << 'JSON'
{"ruleset_id": "aa11bb22-cc33-4d44-8e55-ff6677889900", "product_id": "voreldeploy", "version": 3,
 "rules": [{"rule_id": "deploys", "rule_name": "Deploys need a ticket", "action": "voreldeploy:deployment.promote",
            "facts": {"change_ticket": {"op": "present"}}, "effect": "allow"}]}
JSON
# argon2(1) takes the salt as text; 16 characters = the key file's 16 bytes.
argon2_salt=0123456789abcdef

# The artifact, its plan, target and bundle.
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > payload.bin
hash=$(b3sum --no-names payload.bin)
artifact_id=3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e06
cat > plan.json << JSON
{"contract_version": 1, "id": "5f0c6f3e-8a4b-4e0a-9d1c-2b7e4f6a9c01",
 "tenant_id": "0b8e2a34-6c1d-4f7e-a5b9-3d2c1e0f9a82", "workspace_id": "7d4a1c9e-2f3b-4a6d-8e5c-9b0a1f2e3d43",
 "environment_id": "c2e9f7a1-4b3d-4c8e-9f6a-1d2e3f4a5b64", "environment_type": "staging",
 "release_manifest_id": "9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c85",
 "steps": [{"kind": "apply_artifact", "artifact_id": "$artifact_id"}],
 "status": "approved",
 "risk_summary": {"step_count": 1, "applies_migration": false, "scales_replicas": false, "targets_production": false},
 "created_by": "e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a27", "created_at": "2026-12-01T09:30:00Z"}
JSON
cat > target.json << JSON
{"id": "c2e9f7a1-4b3d-4c8e-9f6a-1d2e3f4a5b64", "tenant_id": "0b8e2a34-6c1d-4f7e-a5b9-3d2c1e0f9a82",
 "workspace_id": "7d4a1c9e-2f3b-4a6d-8e5c-9b0a1f2e3d43", "name": "bench", "target_type": "local_filesystem",
 "endpoint_ref": "bench", "credential_secret_ref": "none", "status": "active", "health_status": "unknown",
 "created_by": "e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a27", "created_at": "2026-12-01T09:30:00Z"}
JSON
cat > bundle.json << JSON
[{"artifact": {"id": "$artifact_id", "tenant_id": "0b8e2a34-6c1d-4f7e-a5b9-3d2c1e0f9a82",
  "workspace_id": "7d4a1c9e-2f3b-4a6d-8e5c-9b0a1f2e3d43", "product_id": "voreldeploy", "name": "bench",
  "version": "1", "artifact_type": "binary", "object_ref": "11111111-2222-4333-8444-555555555555",
  "artifact_hash": "blake3:$hash", "status": "registered", "created_at": "2026-12-01T09:30:00Z"},
  "payload_file": "payload.bin"}]
JSON

# Every command must succeed before anything is timed.
"$bin" plan parse --input plan-demo.json > /dev/null
jq . plan-demo.json > /dev/null
"$bin" manifest verify --input signed-manifest.json --pubkey "$pubkey" > /dev/null
openssl pkeyutl -verify -pubin -inkey ed.pub -rawin -in message.bin -sigfile message.sig > /dev/null
"$bin" ruleset sign --input ruleset.json --signing-key ruleset-key.json --passphrase "$passphrase" \
    --out signed-ruleset.json > /dev/null
argon2 "$argon2_salt" -id -t 2 -k 19456 -p 1 -l 32 < passphrase.txt > /dev/null

# ------------------------------------------------------------- the pairs

echo "compare.sh: timing command pairs (${runs} runs each, artifact ${size_mib} MiB × ${big_runs} runs)" >&2

ours=$(median plan-parse "$runs" "" "'$bin' plan parse --input plan-demo.json")
theirs=$(median jq "$runs" "" "jq . plan-demo.json")
parse_count=$(instructions "$bin" plan parse --input plan-demo.json)
pair "\`plan parse\` of examples/plan.json" "$ours" "$parse_count" "\`jq .\` of the same file" "$theirs" \
    "$(instructions jq . plan-demo.json)" 1.0 ms
parse_time=$ours
parse_rss=$(peak_kib "" "'$bin' plan parse --input plan-demo.json")
jq_rss=$(peak_kib "" "jq . plan-demo.json")

ours=$(median manifest-verify "$runs" "" "'$bin' manifest verify --input signed-manifest.json --pubkey $pubkey")
theirs=$(median openssl "$runs" "" "openssl pkeyutl -verify -pubin -inkey ed.pub -rawin -in message.bin -sigfile message.sig")
verify_count=$(instructions "$bin" manifest verify --input signed-manifest.json --pubkey "$pubkey")
pair "\`manifest verify\` ($(stat -c %s signed-manifest.json) B envelope)" "$ours" "$verify_count" \
    "\`openssl pkeyutl -verify\` (same size)" "$theirs" \
    "$(instructions openssl pkeyutl -verify -pubin -inkey ed.pub -rawin -in message.bin -sigfile message.sig)" 1.0 ms
verify_time=$ours

sign_runs=$(( runs < 10 ? runs : 10 ))
ours=$(median ruleset-sign "$sign_runs" "" "'$bin' ruleset sign --input ruleset.json --signing-key ruleset-key.json --passphrase $passphrase --out signed-ruleset.json")
theirs=$(median argon2 "$sign_runs" "" "argon2 $argon2_salt -id -t 2 -k 19456 -p 1 -l 32 < passphrase.txt")
pair "\`ruleset sign\` (Argon2id 19456 KiB, t=2, p=1)" "$ours" \
    "$(instructions "$bin" ruleset sign --input ruleset.json --signing-key ruleset-key.json --passphrase "$passphrase" --out signed-ruleset.json)" \
    "\`argon2 -id -t 2 -k 19456 -p 1 -l 32\`" "$theirs" \
    "$(instructions --stdin passphrase.txt argon2 "$argon2_salt" -id -t 2 -k 19456 -p 1 -l 32)" 1.1 ms

# The artifact: each run starts from an empty target and a clean page cache
# state for dirty data (sync before, untimed); the payload itself stays
# cached for all, as it would after being downloaded. `run start` flushes
# what it writes (ACTIVE may only ever name bytes that reached the disk), so
# it is held against the same work done durably by hand; cp + b3sum without
# the flush is shown beside it. The three alternate, round after round, so
# that a change in the machine's load falls on all of them alike; each
# run's peak memory is taken from the same run.
cat payload.bin > /dev/null
run_args=(run start --plan plan.json --seed "$seed" --target target.json --root-dir root --artifacts bundle.json)
run_cmd="'$bin' ${run_args[*]}"
manual_cmd="b3sum --num-threads 1 payload.bin && cp payload.bin copy.bin && b3sum --num-threads 1 copy.bin"
durable_cmd="b3sum --num-threads 1 payload.bin && cp payload.bin copy.bin && sync copy.bin && b3sum --num-threads 1 copy.bin"
: > run-start.times; : > durable.times; : > manual.times
for ((round = 0; round < big_runs; round++)); do
    for name in run-start durable manual; do
        case $name in
            run-start) command=$run_cmd ;;
            durable) command=$durable_cmd ;;
            manual) command=$manual_cmd ;;
        esac
        rm -rf root copy.bin; sync
        /usr/bin/time -f '%e %M' -o "$name.one" sh -c "$command" > /dev/null
        cat "$name.one" >> "$name.times"
    done
done
rm -rf root copy.bin
# spread NAME: median, lowest and highest time, and the largest peak (KiB).
spread() {
    sort -g "$1.times" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
        END { printf "%s %s %s %s\n", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2, t[1], t[NR], m }'
}
read -r ours ours_min ours_max run_rss < <(spread run-start)
read -r durable durable_min durable_max durable_rss < <(spread durable)
read -r theirs theirs_min theirs_max manual_rss < <(spread manual)

# Where `run start`'s time goes: the adapter's phases, timed by apply_phases
# through its progress observer, in runs of their own (median of each).
phases_bin=$(dirname "$micro")/apply_phases
phase_rows=()
if [ -x "$phases_bin" ]; then
    for ((round = 0; round < big_runs; round++)); do
        rm -rf phases-root; sync
        "$phases_bin" payload.bin phases-root "$hash" >> phases.tsv
    done
    rm -rf phases-root
    while IFS=$'\t' read -r phase wall cpu; do
        phase_rows+=("| $phase | $(ms "$wall") | $(ms "$cpu") |")
    done < <(awk -F'\t' '{ if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } w[$1, ++c[$1]] = $2; u[$1, c[$1]] = $3 }
        END { for (i = 1; i <= n; i++) { p = order[i]; k = c[p]
                  # medians by insertion sort: a handful of values each
                  for (a = 1; a <= k; a++) { ws[a] = w[p, a]; us[a] = u[p, a] }
                  for (a = 2; a <= k; a++) for (b = a; b > 1 && ws[b] < ws[b - 1]; b--) { x = ws[b]; ws[b] = ws[b - 1]; ws[b - 1] = x }
                  for (a = 2; a <= k; a++) for (b = a; b > 1 && us[b] < us[b - 1]; b--) { x = us[b]; us[b] = us[b - 1]; us[b - 1] = x }
                  printf "%s\t%s\t%s\n", p, ws[int((k + 1) / 2)], us[int((k + 1) / 2)] } }' phases.tsv)
fi

if [ "$counting" = 1 ]; then
    echo "compare.sh: counting the artifact's instructions (callgrind: minutes for 1 GiB)" >&2
fi
rm -rf root copy.bin
run_count=$(instructions "$bin" "${run_args[@]}")
rm -rf root
hash_count=$(instructions b3sum --num-threads 1 payload.bin)
cp_count=$(instructions cp payload.bin copy.bin)
sync_count=$(instructions sync copy.bin)
rm -f copy.bin
durable_count=$(sum "$hash_count" "$cp_count" "$sync_count" "$hash_count")
manual_count=$(sum "$hash_count" "$cp_count" "$hash_count")
pair "\`run start\` applying a ${size_mib} MiB artifact" "$ours" "$run_count" \
    "\`b3sum\`; \`cp\`; \`sync\`; \`b3sum\` (each \`b3sum --num-threads 1\`)" "$durable" "$durable_count" 1.1 secs
manual_ratio=$(ratio "$ours" "$theirs")
memory_met=$(awk -v k="$run_rss" 'BEGIN { print (k < 64 * 1024) ? "met" : "**missed**" }')

# ------------------------------------------------------------- start-up

# What any program pays before doing anything, beside the commands that do
# little more than start: /bin/true, and a C++ program that prints one line
# with the same compiler and the same dynamically linked libstdc++.
echo "compare.sh: start-up" >&2
cat > hello.cpp << 'CPP'
#include <iostream>
int main() { std::cout << "hello\n"; }
CPP
g++ -O2 -o hello hello.cpp
startup_rows=()
# startup LABEL TIME COUNT: one row of the start-up table.
startup() {
    startup_rows+=("| $1 | $(ms "$2") | $(count_text "$3") |")
    echo "  $1: $(ms "$2") ($(count_text "$3"))" >&2
}
startup "\`/bin/true\`" "$(median true "$runs" "" "/bin/true")" "$(instructions /bin/true)"
startup "a C++ program printing one line (g++ -O2, libstdc++ shared)" "$(median hello "$runs" "" "./hello")" \
    "$(instructions ./hello)"
startup "\`keygen\`" "$(median keygen "$runs" "" "'$bin' keygen")" "$(instructions "$bin" keygen)"
"$bin" trust add --store trust.json --name bench --pubkey "$pubkey" > /dev/null
startup "\`trust list\` (one signer)" "$(median trust-list "$runs" "" "'$bin' trust list --store trust.json")" \
    "$(instructions "$bin" trust list --store trust.json)"
startup "\`plan parse\`" "$parse_time" "$parse_count"
startup "\`manifest verify\`" "$verify_time" "$verify_count"

# The same artifact to a remote host (bench/remote_host.sh).
. "$examples/../bench/remote_host.sh" "$(dirname "$micro")/remote_apply"

# ------------------------------------------------------------- micro benchmarks

echo "compare.sh: micro benchmarks" >&2
"$micro" --benchmark_out=micro.json --benchmark_out_format=json "${micro_args[@]}" > /dev/null

# micro_count NAME: the instructions of one iteration of benchmark NAME (a
# run with two iterations less a run with one), "n/a" when not counting,
# "slow" when one iteration takes longer than count_max_seconds natively.
# The drift benchmark copies its lists outside the timed part of each
# iteration; there only the comparison itself is counted.
micro_count() {
    local name=$1 seconds=$2 toggle=()
    if [ "$counting" != 1 ]; then echo n/a; return; fi
    if awk -v s="$seconds" -v max="$count_max_seconds" 'BEGIN { exit !(s > max) }'; then echo slow; return; fi
    case $name in
        BM_DriftCompare/*) toggle=(--toggle 'voreldeploy_engine::drift::compare*') ;;
    esac
    local one two
    one=$(VOREL_BENCH_ITERATIONS=1 instructions "${toggle[@]}" "$micro" --benchmark_filter="^$name/iterations:")
    two=$(VOREL_BENCH_ITERATIONS=2 instructions "${toggle[@]}" "$micro" --benchmark_filter="^$name/iterations:")
    echo $((two - one))
}

# Per benchmark and size: time per operation in its unit, and instructions.
[ "$counting" = 1 ] && echo "compare.sh: counting the micro benchmarks' instructions (callgrind)" >&2
micro_rows=()
while IFS=$'\t' read -r name real cpu unit iterations seconds; do
    count=$(micro_count "$name" "$seconds")
    if [ "$count" = slow ]; then
        count_cell="not counted (one iteration over ${count_max_seconds} s)"
    else
        count_cell=$(count_text "$count")
    fi
    micro_rows+=("| \`$name\` | $real $unit | $cpu $unit | $iterations | $count_cell |")
done < <(jq -r '.benchmarks[] | select(.run_type == "iteration")
    | (if .time_unit == "ns" then 1e-9 elif .time_unit == "us" then 1e-6 elif .time_unit == "ms" then 1e-3 else 1 end) as $unit
    | [.name, (.real_time * 100 | round / 100), (.cpu_time * 100 | round / 100), .time_unit, .iterations, .cpu_time * $unit]
    | @tsv' micro.json)

# growth NAME MODEL: time per unit of n (MODEL "n" or "nlogn") at the
# largest size over the same at the middle size; near 1 when the time grows
# as the model says.
growth() {
    jq -r --arg name "$1" --arg model "$2" '
        [.benchmarks[] | select(.run_type == "iteration" and (.name | startswith($name + "/")))
         | {n: (.name | split("/")[1] | tonumber), t: .cpu_time}
         | .per = (if $model == "n" then .t / .n else .t / (.n * (.n | log2)) end)]
        | sort_by(.n) | if length < 2 then "n/a" else
          "\(.[-2].n) \(.[-1].n) \(.[-1].per / .[-2].per)" end' micro.json
}

# What the growth is made of: the cache sizes of this processor, and for a
# benchmark at one size its peak memory and the misses of a cache as large
# as this core's L2 (callgrind's simulation, one iteration, per element;
# the simulation knows no hardware prefetching).
cache_size() {
    local size
    size=$(numfmt --from=iec "$(cat "/sys/devices/system/cpu/cpu0/cache/index$1/size" 2> /dev/null)" 2> /dev/null) || {
        echo "?"
        return
    }
    awk -v b="$size" 'BEGIN { if (b >= 1048576) printf "%g MiB", b / 1048576; else printf "%g KiB", b / 1024 }'
}
caches="L1d $(cache_size 0), L2 $(cache_size 2), L3 $(cache_size 3)"
l2_geometry() {
    local d=/sys/devices/system/cpu/cpu0/cache/index2 size
    size=$(numfmt --from=iec "$(cat "$d/size" 2> /dev/null)" 2> /dev/null) || return 1
    echo "$size,$(cat "$d/ways_of_associativity"),$(cat "$d/coherency_line_size")"
}
peak_mib() {
    VOREL_BENCH_ITERATIONS=1 /usr/bin/time -f %M -o peak.one "$micro" --benchmark_filter="^$1/iterations:" > /dev/null
    awk '{ printf "%.0f MiB", $1 / 1024 }' peak.one
}
l2_misses_per_element() {
    local name=$1 n=$2 geometry toggle=() one two iterations
    if [ "$counting" != 1 ] || ! geometry=$(l2_geometry); then echo "—"; return; fi
    case $name in
        BM_DriftCompare) toggle=("--collect-atstart=no" "--toggle-collect=voreldeploy_engine::drift::compare*") ;;
    esac
    for iterations in 1 2; do
        VOREL_BENCH_ITERATIONS=$iterations valgrind --tool=callgrind --cache-sim=yes --LL="$geometry" \
            --callgrind-out-file=/dev/null --log-file=cache.log "${toggle[@]}" \
            "$micro" --benchmark_filter="^$name/$n/iterations:" > /dev/null 2>&1 || { echo "—"; return; }
        # Collected : Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw
        awk '/Collected :/ { print $(NF - 1) + $NF }' cache.log > "misses.$iterations"
    done
    one=$(cat misses.1)
    two=$(cat misses.2)
    awk -v a="$one" -v b="$two" -v n="$n" 'BEGIN { printf "%.2f", (b - a) / n }'
}

[ "$counting" = 1 ] && echo "compare.sh: what the growth is made of (callgrind's cache simulation)" >&2
growth_rows=()
for row in "BM_Evaluate n linear" "BM_VerifyChain n linear" "BM_DriftCompare nlogn n log n"; do
    read -r name model label <<< "$row"
    g=$(growth "$name" "$model")
    if [ "$g" = "n/a" ]; then
        growth_rows+=("| \`$name\` | $label | not measured | | | | |")
        continue
    fi
    read -r n_mid n_top factor <<< "$g"
    verdict=$(awk -v f="$factor" 'BEGIN { print (f <= 1.5) ? "met" : "**missed**" }')
    memory="$(peak_mib "$name/$n_mid") → $(peak_mib "$name/$n_top")"
    if [ "$name" = BM_VerifyChain ]; then
        misses="not simulated (minutes under callgrind)"
    else
        misses="$(l2_misses_per_element "$name" "$n_mid") → $(l2_misses_per_element "$name" "$n_top")"
    fi
    growth_rows+=("| \`$name\` | $label | $n_mid → $n_top | $(awk -v f="$factor" 'BEGIN { printf "%.2f", f }') | $verdict | $memory | $misses |")
done
big_o_rows=$(jq -r '.benchmarks[] | select(.aggregate_name == "BigO")
    | "| `\(.name | sub("_BigO$"; ""))` | \(.cpu_coefficient * 1000 | round / 1000) \(.time_unit) × \(.big_o) |"' micro.json)

# ------------------------------------------------------------- the report

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
# The name alone can be generic under a hypervisor ("Intel(R) Xeon(R)
# Processor"); family, model and stepping say which one it is.
cpu_id=$(awk -F': ' '/^cpu family/ { f = $2 } /^model\t/ { m = $2 } /^stepping/ { s = $2 }
    END { printf "family %s model %s stepping %s", f, m, s }' /proc/cpuinfo)
simd=$(grep -m1 -o -w -E 'avx512f|avx2' /proc/cpuinfo | sort -u | paste -sd' ' -)
counter=$(if perf stat -x, -e instructions true 2>&1 | grep -q '^[0-9]'; then echo "available"; else echo "not available here"; fi)
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
fs=$(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }')
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
timer=$([ "$have_hyperfine" = 1 ] && hyperfine --version || echo "/usr/bin/time")

{
    echo "# Benchmark results"
    echo
    echo "Written by \`make bench\` (bench/compare.sh); every figure below comes from one run of it."
    echo
    echo "| | |"
    echo "|---|---|"
    echo "| date | $(date -u '+%Y-%m-%d %H:%M UTC') |"
    echo "| processor | $cpu ($cpu_id; ${simd:-no AVX2}), $(nproc) CPU(s); caches $caches |"
    echo "| memory | $mem RAM |"
    echo "| system | $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME") |"
    echo "| temporary files | $fs |"
    echo "| load average (1, 5, 15 min) | before $load_before, after $load_after |"
    echo "| timing | $timer; medians of $runs runs ($sign_runs for \`ruleset sign\`, $big_runs for the artifact) |"
    echo "| instructions | $([ "$counting" = 1 ] && valgrind --version || echo "not counted") (callgrind), user space, one run; the processor's own counter (\`perf stat -e instructions\`) is $counter |"
    echo
    echo "## Whole commands beside standard tools"
    echo
    echo "Each pair ran back to back in the same run. The ratios are ours over theirs, in time and"
    echo "in instructions; the target is on time."
    echo
    echo "| ours | median | instructions | theirs | median | instructions | ratio | instructions ratio | target | |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo
    echo "The artifact's commands alternated, $big_runs rounds: \`run start\` $(secs "$ours") (lowest"
    echo "$(secs "$ours_min"), highest $(secs "$ours_max")); the durable manual pipeline $(secs "$durable")"
    echo "($(secs "$durable_min")–$(secs "$durable_max")); \`cp\` + 2× \`b3sum\` without the flush $(secs "$theirs")"
    echo "($(secs "$theirs_min")–$(secs "$theirs_max"), $(count_text "$manual_count") instructions), of which"
    echo "\`run start\` is ${manual_ratio}×. Instructions are user space only: the kernel's copy and the"
    echo "disk's write are in neither count."
    echo
    echo "Peak resident memory: \`run start\` $(mib "$run_rss") (target under 64 MiB: $memory_met);"
    echo "the durable pipeline $(mib "$durable_rss") (b3sum maps the whole file); \`plan parse\`"
    echo "$(mib "$parse_rss"), \`jq .\` $(mib "$jq_rss")."
    echo
    if [ "${#phase_rows[@]}" -gt 0 ]; then
        echo "Where \`run start\`'s time goes (bench/apply_phases, the adapter's phases as its progress"
        echo "observer sees them; medians of $big_runs runs; processor time is user + system of the process):"
        echo
        echo "| phase | wall | processor |"
        echo "|---|---|---|"
        printf '%s\n' "${phase_rows[@]}"
        echo
    fi
    echo "The artifact to a host over SSH (an sshd on 127.0.0.2, this machine's disk): the"
    echo "adapter hashes the payload, sends it, has the host flush it, reads it back over the"
    echo "connection and hashes it, then renames and activates it. \`sftp\` does the same"
    echo "transfer with \`put -f\` (the flush) and the replacing \`rename\`. Peak memory of the"
    echo "whole process tree (with its ssh): the adapter $(mib "$remote_ours_rss") (target under 64 MiB:"
    echo "$remote_memory_met), sftp put and get with \`b3sum\` $(mib "$remote_put_rss")."
    echo
    echo "## Start-up"
    echo
    echo "What a command costs before and beside its work. Most of a short command's instructions"
    echo "are the dynamic loader binding symbols, mostly inside libstdc++, which every C++ program"
    echo "linked to the shared libstdc++ pays (the one-line program below)."
    echo
    echo "| command | median | instructions |"
    echo "|---|---|---|"
    printf '%s\n' "${startup_rows[@]}"
    echo
    echo "## Micro benchmarks"
    echo
    echo "Google Benchmark, wall and CPU time per operation (one thread), and the instructions of"
    echo "one iteration."
    echo
    echo "| benchmark / size | wall | CPU | iterations | instructions |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${micro_rows[@]}"
    echo
    echo "Growth: CPU time per element (per n log n for the drift comparison) at the largest size"
    echo "over the same at the size before it; 1.00 is exactly the expected growth (target ≤ 1.5)."
    echo "Beside it, what the two sizes ask of the memory: the benchmark's peak resident memory, and"
    echo "the misses per element of a cache the size of this core's L2 ($(cache_size 2); callgrind's"
    echo "simulation of one iteration, without the hardware's prefetching). A working set that"
    echo "leaves the caches costs each element the misses, however linear the work."
    echo
    echo "| benchmark | expected | sizes | factor | | peak memory | L2 misses per element |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${growth_rows[@]}"
    if [ -n "$big_o_rows" ]; then
        echo
        echo "Google Benchmark's own fit:"
        echo
        echo "| benchmark | fit |"
        echo "|---|---|"
        echo "$big_o_rows"
    fi
} > "$report"
echo "compare.sh: wrote $report" >&2
