#!/bin/sh
# Namespaces for the NAT test: "nat.sh arriba S" makes them, "nat.sh abajo S" removes
# them (S: a suffix of the test run). Each player (jA, jB) sits behind its own NAT
# (nA, nB, nftables masquerade) on its own LAN; the room server and coturn live in sv,
# the "internet" both NATs reach (10.99.1.1 from nA, 10.99.2.1 from nB).
s=$2
case "$1" in
arriba)
  set -e
  for n in sv nA nB jA jB; do ip netns add "$n$s"; ip -n "$n$s" link set lo up; done
  for k in 1 2; do
    case $k in 1) nat=nA; jug=jA ;; 2) nat=nB; jug=jB ;; esac
    ip link add "w$k$s" netns "sv$s" type veth peer name "x$k$s" netns "$nat$s"
    ip link add "l$k$s" netns "$nat$s" type veth peer name "y$k$s" netns "$jug$s"
    ip -n "sv$s" addr add "10.99.$k.1/24" dev "w$k$s"
    ip -n "$nat$s" addr add "10.99.$k.2/24" dev "x$k$s"
    ip -n "$nat$s" addr add "192.168.$k.1/24" dev "l$k$s"
    ip -n "$jug$s" addr add "192.168.$k.2/24" dev "y$k$s"
    ip -n "sv$s" link set "w$k$s" up
    ip -n "$nat$s" link set "x$k$s" up
    ip -n "$nat$s" link set "l$k$s" up
    ip -n "$jug$s" link set "y$k$s" up
    ip -n "$nat$s" route add default via "10.99.$k.1"
    ip -n "$jug$s" route add default via "192.168.$k.1"
    ip netns exec "$nat$s" sysctl -q -w net.ipv4.ip_forward=1
    ip netns exec "$nat$s" nft add table ip nat
    ip netns exec "$nat$s" nft "add chain ip nat post { type nat hook postrouting priority 100 ; }"
    ip netns exec "$nat$s" nft add rule ip nat post oifname "x$k$s" masquerade
    # Unasked-for datagrams from outside are dropped before they make a mapping of
    # their own (as a home router does), which would move the player's outer port.
    ip netns exec "$nat$s" nft add table ip filtro
    ip netns exec "$nat$s" nft "add chain ip filtro entrada { type filter hook input priority 0 ; }"
    ip netns exec "$nat$s" nft add rule ip filtro entrada iifname "x$k$s" ct state new drop
  done
  ip netns exec "sv$s" sysctl -q -w net.ipv4.ip_forward=1
  ;;
abajo)
  for n in sv nA nB jA jB; do ip netns del "$n$s" 2>/dev/null; done
  true
  ;;
esac
