#!/usr/bin/env bash
# Runs a command in a private network made for it, so that a search broadcast to 255.255.255.255
# never leaves this machine. Two namespaces joined by a veth pair:
#   the PC (the command runs here):  lo, dalvo0 192.0.2.1/24, default route on dalvo0
#   the modules (DALVO_MODULE_NETNS): lo, dalvo1 192.0.2.2/24 to 192.0.2.9/24, and with
#     DALVO_NETNS_MODULES=N also N addresses from 198.18.0.1 on (RFC 2544's range, for benchmarks)
#   with DALVO_NETNS_PC_ADDRESSES=N the PC also has N more addresses on dalvo0, from 198.19.0.1 on
# Exits 77 (skipped) only outside CI on a machine that cannot make namespaces.
set -euo pipefail

if [ "${DALVO_NETNS_INSIDE:-}" != 1 ]; then
  if ! unshare --net --map-root-user true 2>/dev/null; then
    if [ -n "${CI:-}" ]; then
      echo "netns-run: cannot create a network namespace" >&2
      exit 1
    fi
    echo "netns-run: SKIPPED: this machine cannot create network namespaces" >&2
    exit 77
  fi
  DALVO_NETNS_INSIDE=1 exec unshare --net --map-root-user --kill-child "$0" "$@"
fi

ip link set lo up
unshare --net sleep infinity &
modules_pid=$!
trap 'kill $modules_pid 2>/dev/null || true' EXIT
modules_ns=/proc/$modules_pid/ns/net
for _ in $(seq 100); do
  [ "$(readlink "$modules_ns")" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.01
done
in_modules() { nsenter --net="$modules_ns" "$@"; }

ip link add dalvo0 type veth peer name dalvo1
ip link set dalvo1 netns "$modules_pid"
ip addr add 192.0.2.1/24 dev dalvo0
ip link set dalvo0 up
ip route add default dev dalvo0

in_modules ip link set lo up
in_modules ip link set dalvo1 up
for i in $(seq 2 9); do in_modules ip addr add "192.0.2.$i/24" dev dalvo1; done

count=${DALVO_NETNS_MODULES:-0}
if [ "$count" -gt 0 ]; then
  ip route add 198.18.0.0/15 dev dalvo0
  for ((i = 1; i <= count; i++)); do
    echo "addr add 198.18.$((i / 256)).$((i % 256))/32 dev dalvo1"
  done | in_modules ip -batch -
fi

pc_count=${DALVO_NETNS_PC_ADDRESSES:-0}
if [ "$pc_count" -gt 0 ]; then
  in_modules ip route add 198.19.0.0/16 dev dalvo1
  for ((i = 1; i <= pc_count; i++)); do
    echo "addr add 198.19.$((i / 256)).$((i % 256))/32 dev dalvo0"
  done | ip -batch -
fi

export DALVO_MODULE_NETNS=$modules_ns
"$@"
