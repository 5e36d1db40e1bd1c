# Sourced: a quiet wine prefix in build-hosts/wine that reports Windows 10
# (Node refuses older versions), made once.
export WINEPREFIX="$PWD/build-hosts/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.pkgdoc-ready" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine winecfg /v win10 >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.pkgdoc-ready"
fi
