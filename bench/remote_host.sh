# Sourced by compare.sh, in its work directory, after the artifact pairs:
# the same payload applied to a host over SSH through the remote-host
# adapter (bench/remote_apply), beside OpenSSH's own sftp doing the same
# transfer, plus b3sum. The host is an sshd this script starts on
# 127.0.0.2 at a free high port and stops by its PID; its "remote" root is
# a directory of this machine.
#
# Uses from compare.sh: median, instructions, sum, peak_kib, pair,
# payload.bin, $hash, $big_runs, $work, $size_mib; adds two rows to the
# table of pairs and sets remote_ours_rss, remote_put_rss and
# remote_memory_met for the report.

remote_apply_bin=$1

remote_sshd_pid=
remote_stop() {
    if [ -n "$remote_sshd_pid" ]; then
        kill "$remote_sshd_pid" 2> /dev/null || true
        wait "$remote_sshd_pid" 2> /dev/null || true
        remote_sshd_pid=
    fi
}
trap 'remote_stop; rm -rf "$work"' EXIT

[ -x /usr/sbin/sshd ] || { echo "compare.sh: /usr/sbin/sshd is missing (run scripts/install-deps)" >&2; exit 1; }
for tool in ssh sftp ssh-keygen; do
    command -v "$tool" > /dev/null || { echo "compare.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
# sshd running as root needs its privilege separation directory.
[ "$(id -u)" -ne 0 ] || install -d -m 0755 /run/sshd
# Without PAM, sshd refuses an account whose password is locked ('!'), and
# as an ordinary user it cannot read the password file to judge at all; PAM
# judges the account in both cases (as tests/support/sshd.hpp does).
remote_use_pam=no
if [ "$(id -u)" -ne 0 ] || getent shadow root | grep -q '^root:!'; then
    remote_use_pam=yes
fi

ssh-keygen -q -t ed25519 -N '' -C bench -f ssh-host
ssh-keygen -q -t ed25519 -N '' -C bench -f ssh-user
cp ssh-user.pub authorized_keys
remote_user=$(id -un)
remote_root=$work/remote
mkdir -p "$remote_root"

remote_port=
for attempt in 1 2 3 4 5; do
    port=$((40000 + RANDOM % 20000))
    cat > sshd_config << CONFIG
ListenAddress 127.0.0.2:$port
HostKey $work/ssh-host
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
AllowUsers $remote_user
StrictModes no
UsePAM $remote_use_pam
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UseDNS no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
CONFIG
    : > sshd.log
    /usr/sbin/sshd -D -e -f "$work/sshd_config" 2> sshd.log &
    remote_sshd_pid=$!
    for _ in $(seq 100); do
        grep -q "Server listening" sshd.log && break
        kill -0 "$remote_sshd_pid" 2> /dev/null || break
        sleep 0.05
    done
    if grep -q "Server listening" sshd.log; then
        remote_port=$port
        break
    fi
    remote_stop
done
[ -n "$remote_port" ] || { echo "compare.sh: sshd did not start: $(cat sshd.log)" >&2; exit 1; }

host_key=$(cut -d' ' -f1,2 ssh-host.pub)
cat > hosts.json << JSON
{"endpoint_ref": "bench", "hosts": [{"name": "bench", "address": "127.0.0.2", "port": $remote_port,
 "user": "$remote_user", "root": "$remote_root", "host_key": "$host_key", "identity_file": "$work/ssh-user"}]}
JSON
echo "bench $host_key" > known_hosts
sftp_cmd="sftp -q -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$work/known_hosts \
-o GlobalKnownHostsFile=/dev/null -o HostKeyAlias=bench -i $work/ssh-user -P $remote_port"
sftp_to="$remote_user@127.0.0.2"
# The same steps with OpenSSH's client: upload to a temporary name with a
# flush on the host (put -f), then the rename that replaces (posix-rename).
cat > put.batch << BATCH
put -f payload.bin $remote_root/copy.tmp
rename $remote_root/copy.tmp $remote_root/copy.bin
BATCH
# ... and with the landed bytes fetched back over the connection for
# hashing, as the adapter reads them back.
cat > put-get.batch << BATCH
put -f payload.bin $remote_root/copy.tmp
get $remote_root/copy.tmp readback.bin
rename $remote_root/copy.tmp $remote_root/copy.bin
BATCH

ours_args=("$remote_apply_bin" hosts.json payload.bin "$hash")
ours_cmd="'$remote_apply_bin' hosts.json payload.bin $hash"
put_cmd="b3sum --num-threads 1 payload.bin && $sftp_cmd -b put.batch $sftp_to && b3sum --num-threads 1 $remote_root/copy.bin"
put_get_cmd="b3sum --num-threads 1 payload.bin && $sftp_cmd -b put-get.batch $sftp_to && b3sum --num-threads 1 readback.bin"
clean="rm -rf '$remote_root'/releases '$remote_root'/ACTIVE '$remote_root'/copy.bin readback.bin; sync"
read -r -a sftp_args <<< "$sftp_cmd"

# Each must work before anything is timed.
sh -c "$ours_cmd" > /dev/null
sh -c "$put_get_cmd" > /dev/null
sh -c "$clean"

echo "compare.sh: timing the artifact to a host over SSH (${big_runs} runs each)" >&2
remote_ours=$(median remote-apply "$big_runs" "$clean" "$ours_cmd")
remote_put=$(median sftp-put "$big_runs" "$clean" "$put_cmd")
remote_put_get=$(median sftp-put-get "$big_runs" "$clean" "$put_get_cmd")
# Instructions of the programs themselves; each one's ssh (where the
# encryption is) is not counted, on either side.
sh -c "$clean"
remote_ours_count=$(instructions "${ours_args[@]}")
sh -c "$clean"
b3sum_count=$(instructions b3sum --num-threads 1 payload.bin)
remote_put_count=$(sum "$b3sum_count" "$(instructions "${sftp_args[@]}" -b put.batch "$sftp_to")" \
    "$(instructions b3sum --num-threads 1 "$remote_root/copy.bin")")
sh -c "$clean"
remote_put_get_count=$(sum "$b3sum_count" "$(instructions "${sftp_args[@]}" -b put-get.batch "$sftp_to")" \
    "$(instructions b3sum --num-threads 1 readback.bin)")
remote_ours_rss=$(peak_kib "$clean" "$ours_cmd")
remote_put_rss=$(peak_kib "$clean" "$put_get_cmd")
sh -c "$clean"
remote_stop

# The same work (sent, flushed, read back over the connection, renamed) is
# held to the target of the local artifact; without the read-back, sftp
# moves half the bytes.
pair "remote-host apply of the ${size_mib} MiB artifact over SSH" "$remote_ours" "$remote_ours_count" \
    "\`sftp\` put -f, get, rename + 2× \`b3sum --num-threads 1\`" "$remote_put_get" "$remote_put_get_count" 1.2 secs
pair "remote-host apply of the ${size_mib} MiB artifact over SSH" "$remote_ours" "$remote_ours_count" \
    "\`sftp\` put -f, rename + 2× \`b3sum --num-threads 1\` (no read-back)" "$remote_put" "$remote_put_count" 2.0 secs
remote_memory_met=$(awk -v k="$remote_ours_rss" 'BEGIN { print (k < 64 * 1024) ? "met" : "**missed**" }')
