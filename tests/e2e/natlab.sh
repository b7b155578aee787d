#!/usr/bin/env bash
# Two players behind their own address translators meet through the
# matchmaking server on a third network, then connect to each other directly.
#
#   natlab.sh MATCHMAKER_BIN TOOL_BIN WORKDIR
#   natlab.sh --check      only whether the lab can be built here (status 0
#                          or 77, with the reason); .ci/run says it in its log
#
# Networks (one namespace per box, all names made unique per run):
#   wan: bridge 198.51.100.0/24  server .1, translator A .2, translator B .3
#   lan A: 10.0.0.0/24           translator A .1, client A .2
#   lan B: 10.0.0.0/24           translator B .1, client B .2
# Both players have the same private address, so nothing reaches them
# except through their translator (masquerading on its wan side, dropping
# unsolicited traffic from outside as a home router does).
#
# Exit status: 0 pass, 1 fail, 77 the namespaces or the translators cannot
# be made here (the caller skips).
set -u
check_only=0
if [ "${1:-}" = "--check" ]; then
  check_only=1
else
  mm_bin=$1 tool_bin=$2 work=$3
  mkdir -p "$work"
fi
id=$(printf '%04x' $((RANDOM % 65536)))$$
id=${id: -6}
ns_wan=vnw$id ns_srv=vns$id ns_na=vna$id ns_nb=vnb$id ns_ca=vca$id ns_cb=vcb$id
all_ns="$ns_wan $ns_srv $ns_na $ns_nb $ns_ca $ns_cb"

cleanup() {
  for ns in $all_ns; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
}
trap cleanup EXIT

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "the ip command (iproute2) is not installed"

# nft-backed iptables needs kernel nf_tables; the legacy one needs x_tables.
iptables_cmd=""
for cand in iptables iptables-legacy iptables-nft; do
  command -v "$cand" >/dev/null || continue
  if ip netns add "vpr$id" 2>/dev/null; then
    if ip netns exec "vpr$id" "$cand" -t nat -A POSTROUTING -o lo -j MASQUERADE 2>/dev/null; then
      iptables_cmd=$cand
    fi
    ip netns del "vpr$id"
  else
    skip "cannot make network namespaces here"
  fi
  [ -n "$iptables_cmd" ] && break
done
[ -n "$iptables_cmd" ] || skip "no iptables with masquerading works in a namespace here"
if [ "$check_only" = 1 ]; then
  echo "network namespaces and $iptables_cmd work here"
  exit 0
fi

run() { "$@" || fail "set-up step failed: $*"; }
for ns in $all_ns; do run ip netns add "$ns"; done
for ns in $all_ns; do run ip -n "$ns" link set lo up; done

run ip -n "$ns_wan" link add br0 type bridge
run ip -n "$ns_wan" link set br0 up

# veth NAME_A in NS_A, NAME_B in NS_B
pair() {
  run ip link add "t$id" type veth peer name "u$id"
  run ip link set "t$id" netns "$1"
  run ip link set "u$id" netns "$3"
  run ip -n "$1" link set "t$id" name "$2"
  run ip -n "$3" link set "u$id" name "$4"
  run ip -n "$1" link set "$2" up
  run ip -n "$3" link set "$4" up
}

pair "$ns_srv" wan0 "$ns_wan" srv0
pair "$ns_na" wan0 "$ns_wan" na0
pair "$ns_nb" wan0 "$ns_wan" nb0
for port in srv0 na0 nb0; do run ip -n "$ns_wan" link set "$port" master br0; done
pair "$ns_ca" eth0 "$ns_na" lan0
pair "$ns_cb" eth0 "$ns_nb" lan0

run ip -n "$ns_srv" addr add 198.51.100.1/24 dev wan0
run ip -n "$ns_na" addr add 198.51.100.2/24 dev wan0
run ip -n "$ns_nb" addr add 198.51.100.3/24 dev wan0
for nat in "$ns_na" "$ns_nb"; do
  run ip -n "$nat" addr add 10.0.0.1/24 dev lan0
  run ip netns exec "$nat" sysctl -qw net.ipv4.ip_forward=1
  run ip netns exec "$nat" "$iptables_cmd" -t nat -A POSTROUTING -o wan0 -j MASQUERADE
  # Like a home router: nothing new gets in from outside, it is dropped
  # without an answer (answers and dropped packets leave no mapping behind).
  for chain in INPUT FORWARD; do
    run ip netns exec "$nat" "$iptables_cmd" -A "$chain" -i wan0 -m conntrack --ctstate NEW,INVALID -j DROP
  done
done
for cl in "$ns_ca" "$ns_cb"; do
  run ip -n "$cl" addr add 10.0.0.2/24 dev eth0
  run ip -n "$cl" route add default via 10.0.0.1
done

# The private network really is private: the server cannot reach a player.
if ip -n "$ns_srv" route get 10.0.0.2 >/dev/null 2>&1; then
  fail "the server has a route to a private address"
fi

ip netns exec "$ns_srv" "$mm_bin" --host=0.0.0.0 --port=3333 >"$work/server.log" 2>&1 &
for _ in $(seq 100); do
  grep -q "port 3333" "$work/server.log" 2>/dev/null && break
  sleep 0.05
done
grep -q "port 3333" "$work/server.log" || fail "the server did not start: $(cat "$work/server.log")"

common=(--host=198.51.100.1 --port=3333 --timeout=20)
ip netns exec "$ns_cb" "$tool_bin" matchmaker-client "${common[@]}" --name=bea --accept \
  --say="hello from bea" --send='{"ptype":"move","x":2}' >"$work/b.out" 2>"$work/b.err" &
b_pid=$!
ip netns exec "$ns_ca" "$tool_bin" matchmaker-client "${common[@]}" --name=ann --request=bea \
  --say="hello from ann" --send='{"ptype":"move","x":1}' >"$work/a.out" 2>"$work/a.err" &
a_pid=$!
wait $a_pid; a_rc=$?
wait $b_pid; b_rc=$?
echo "--- ann"; cat "$work/a.out"
echo "--- bea"; cat "$work/b.out"
[ $a_rc = 0 ] || fail "ann did not finish (status $a_rc): $(tail -20 "$work/a.err")"
[ $b_rc = 0 ] || fail "bea did not finish (status $b_rc): $(tail -20 "$work/b.err")"
echo "PASS"
exit 0
