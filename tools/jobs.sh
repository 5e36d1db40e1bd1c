# Sourced by the build scripts: how many jobs a build runs. JOBS as node-gyp
# reads it (a number, or max for every core), else every core, so that CI and
# a shared machine can hold the test builds to a share of the cores.
build_jobs() {
  local jobs=${JOBS:-max}
  [ "$jobs" = max ] && jobs=$(nproc)
  echo "$jobs"
}
