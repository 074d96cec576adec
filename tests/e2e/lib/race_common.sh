# The folder-swap race's fixture, for the Linux and the Wine race tests: the
# unzip folder out/ holds sub (a real folder) and l (a link to a folder
# outside); race_exchange swaps the two names while a stub runs.
# Needs $work and $count.

outside_listing() { (cd "$work/outside" && find . -mindepth 1 -printf '%y %p %l ' -exec sh -c '[ -f "$1" ] && md5sum <"$1" || echo' _ {} \; | sort); }
# A fresh out/ and outside/; fill: outside files named like the entries.
setup() {
  rm -rf "$work/out" "$work/outside" "$work/stop"
  mkdir -p "$work/out/sub" "$work/outside"
  ln -s "$work/outside" "$work/out/l"
  if [ "${1:-}" = fill ]; then
    for i in $(seq -f '%04g' 1 "$count"); do echo "outside $i" >"$work/outside/f$i"; done
  fi
  before=$(outside_listing)
}
# The folder that is no link, whichever of the two names it has now.
real_folder() { if [ -L "$work/out/sub" ]; then echo "$work/out/l"; else echo "$work/out/sub"; fi; }
