# Shared by the package stand-ins (dpkg-deb, dpkg, dpkg-sig).
# The board's absolute paths under /home/orlimuser live in the simulator's state folder.
board_path() {
  case "$1" in
    /home/orlimuser|/home/orlimuser/*) printf '%s\n' "${ORLIM_SIM_STATE:?}$1" ;;
    *) printf '%s\n' "$1" ;;
  esac
}
# A behaviour the simulator was started with (sys/<name>.mode), empty when none.
sim_mode() {
  head -n1 "${ORLIM_SIM_STATE:?}/sys/$1.mode" 2>/dev/null
}
