# Shared by the network stand-ins (nmcli, ip, resolvectl). Connections are files in
# $ORLIM_SIM_STATE/sys/net/connections/<name> with key=value lines: device, method, addresses,
# gateway, dns (comma-separated), active (yes/no). The board has one Ethernet device, eth0.
state=${ORLIM_SIM_STATE:?}
conns=$state/sys/net/connections
conn_get() { sed -n "s/^$2=//p" "$conns/$1" 2>/dev/null | head -n1; }
conn_set() {
  if grep -q "^$2=" "$conns/$1"; then
    local v=${3//\\/\\\\}; v=${v//&/\\&}; v=${v//|/\\|}
    sed -i "s|^$2=.*|$2=$v|" "$conns/$1"
  else
    printf '%s=%s\n' "$2" "$3" >> "$conns/$1"
  fi
}
# Name of the active connection on a device, or nothing.
active_conn() {
  local f
  for f in "$conns"/*; do
    [ -f "$f" ] || continue
    if [ "$(sed -n 's/^device=//p' "$f")" = "$1" ] && [ "$(sed -n 's/^active=//p' "$f")" = yes ]; then
      basename "$f"; return 0
    fi
  done
  return 1
}
is_ipv4() {
  local ip=$1 IFS=. part n=0
  [[ $ip =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || return 1
  for part in $ip; do [ "$part" -le 255 ] || return 1; done
  return 0
}
is_cidr() {
  local ip=${1%/*} prefix=${1#*/}
  [ "$ip" != "$1" ] || return 1
  [[ $prefix =~ ^[0-9]{1,2}$ ]] && [ "$prefix" -le 32 ] && is_ipv4 "$ip"
}
# Broadcast address of a.b.c.d/n.
broadcast_of() {
  local ip=${1%/*} prefix=${1#*/} IFS=. a b c d
  read -r a b c d <<< "$ip"
  local n=$(( (a << 24) | (b << 16) | (c << 8) | d ))
  local mask=$(( prefix == 0 ? 0 : (0xFFFFFFFF << (32 - prefix)) & 0xFFFFFFFF ))
  local bc=$(( (n & mask) | (~mask & 0xFFFFFFFF) ))
  printf '%d.%d.%d.%d\n' $(( (bc >> 24) & 255 )) $(( (bc >> 16) & 255 )) $(( (bc >> 8) & 255 )) $(( bc & 255 ))
}
# Network address of a.b.c.d/n, as a.b.c.d.
network_of() {
  local ip=${1%/*} prefix=${1#*/} IFS=. a b c d
  read -r a b c d <<< "$ip"
  local n=$(( (a << 24) | (b << 16) | (c << 8) | d ))
  local mask=$(( prefix == 0 ? 0 : (0xFFFFFFFF << (32 - prefix)) & 0xFFFFFFFF ))
  local net=$(( n & mask ))
  printf '%d.%d.%d.%d\n' $(( (net >> 24) & 255 )) $(( (net >> 16) & 255 )) $(( (net >> 8) & 255 )) $(( net & 255 ))
}
