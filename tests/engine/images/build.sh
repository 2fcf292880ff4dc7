#!/usr/bin/env bash
# Builds the local stand-in images that the engine tests run, tagged with the image names the
# program starts (nothing can be pulled on the test machines).
#
# One root filesystem is made from Debian packages (debootstrap, then apt-get in a chroot), kept as
# a tarball in the cache folder and imported once as the base image; each named image adds its
# entry point to it with a small Dockerfile. Every image carries the label harvoke.recipe with a
# hash of its recipe files, and is rebuilt only when that hash changes.
#
# The PHP images also get Laravel's framework as Debian packages it (laravel-framework/): it is
# installed once into a copy of the base, and its /usr/share/php tree is kept as a tarball in the
# cache folder and imported as its own image, which the PHP Dockerfiles copy from.
#
# Engine: DOCKER_HOST, or docker's default socket. Needs root (debootstrap, chroot, mount).
#   HARVOKE_IMAGE_CACHE    cache folder (default /var/cache/harvoke-engine-images)
#   HARVOKE_DEBIAN_MIRROR  Debian mirror (default: the first bookworm entry of the apt sources)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${HARVOKE_IMAGE_CACHE:-/var/cache/harvoke-engine-images}
suite=bookworm
label=harvoke.recipe
base_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export DOCKER_BUILDKIT=0

# recipe folders (the first holds the Dockerfile) | tags built from them
images=(
  "postgres|pgvector/pgvector:pg16"
  "mariadb|mariadb:11"
  "mysql mariadb|mysql:8"
  "redis|redis:7-alpine valkey/valkey:8-alpine"
  "nginx|nginx:alpine"
  "php-fpm-nginx php-tools laravel-framework|serversideup/php:8.1-fpm-nginx serversideup/php:8.2-fpm-nginx serversideup/php:8.3-fpm-nginx serversideup/php:8.4-fpm-nginx serversideup/php:8.5-fpm-nginx"
  "php-cli php-tools laravel-framework|serversideup/php:8.1-cli serversideup/php:8.2-cli serversideup/php:8.3-cli serversideup/php:8.4-cli serversideup/php:8.5-cli"
  "node|node:20-bookworm node:22-bookworm node:24-bookworm"
  "rabbitmq|rabbitmq:3-management-alpine"
)

log() { printf '[images] %s\n' "$*" >&2; }

# Hash of the files under the given folders of this directory, plus any extra text.
recipe_hash() {
  local extra=$1
  shift
  {
    printf '%s\n' "$extra"
    (cd "$here" && find "$@" -type f -print0 | sort -z | xargs -0 sha256sum)
  } | sha256sum | cut -c1-16
}

image_label() {
  docker image inspect -f "{{index .Config.Labels \"$label\"}}" "$1" 2>/dev/null || true
}

# Prints "suite-name URI" for every bookworm suite found in the apt sources (deb822 and one-line).
apt_source_suites() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } print $(i + 1), $i }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no") { n = split(suites, s, " "); for (k = 1; k <= n; k++) print s[k], uri } types = suites = uri = ""; enabled = "" }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
         /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
         /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, u, " "); uri = u[1] }
         /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = $0 }
         END { flush() }' "$file"
  done
}

# The mirror for one suite: the first apt source that names it.
suite_uri() {
  apt_source_suites | awk -v want="$1" '$1 == want { print $2; exit }'
}

# A new work folder NAME-build.* in the cache. A build that was killed (so its EXIT trap never
# ran) left its folder, perhaps with mounts: those are cleared first.
new_build_folder() {
  local old
  for old in "$cache/$1"-build.*; do
    [ -d "$old" ] || continue
    umount "$old/root/proc" "$old/root/var/cache/apt/archives" 2>/dev/null || true
    grep -q " $old/" /proc/mounts || rm -rf "$old"
  done
  mktemp -d "$cache/$1-build.XXXXXX"
}

# Installs the packages listed in a recipe file into the chroot ROOT, with apt's downloads kept in
# the cache; /proc stays mounted for the caller to unmount.
apt_install_in() {
  local root=$1 packages
  packages=$(grep -v '^[[:space:]]*\(#\|$\)' "$here/$2" | tr '\n' ' ')
  # No service may start while packages are configured inside the chroot.
  printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  mkdir -p "$cache/apt-archives"
  mount -t proc proc "$root/proc"
  mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
  chroot "$root" apt-get update >&2
  # shellcheck disable=SC2086 # one word per package
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y --no-install-recommends $packages >&2
  umount "$root/var/cache/apt/archives"
}

# Keeps the three newest cache files matching PATTERN: checkouts of different recipes share one cache.
keep_newest() {
  find "$cache" -maxdepth 1 -name "$1" -printf '%T@ %p\n' | sort -rn | tail -n +4 |
    cut -d' ' -f2- | xargs -r rm -f
}

# Builds the root filesystem tarball unless the cache has it already; prints its path.
build_rootfs() {
  local hash=$1 tarball="$cache/rootfs-$1.tar"
  if [ -f "$tarball" ]; then
    printf '%s\n' "$tarball"
    return
  fi
  local mirror=${HARVOKE_DEBIAN_MIRROR:-$(suite_uri "$suite")}
  [ -n "$mirror" ] || { log "no $suite source in the apt sources; set HARVOKE_DEBIAN_MIRROR"; exit 1; }
  local security updates
  security=$(suite_uri "$suite-security")
  updates=$(suite_uri "$suite-updates")

  mkdir -p "$cache/debootstrap"
  local work
  work=$(new_build_folder rootfs)
  local root="$work/root"
  # Unmount before removing, also when a step fails.
  trap 'umount "$root/proc" "$root/var/cache/apt/archives" 2>/dev/null || true; rm -rf "$work"' EXIT

  log "debootstrap $suite from $mirror (first build takes several minutes)"
  debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$suite" "$root" "$mirror" >&2

  {
    printf 'deb %s %s main\n' "$mirror" "$suite"
    [ -z "$updates" ] || printf 'deb %s %s-updates main\n' "$updates" "$suite"
    [ -z "$security" ] || printf 'deb %s %s-security main\n' "$security" "$suite"
  } > "$root/etc/apt/sources.list"
  log "installing packages"
  apt_install_in "$root" base/packages.txt
  cp "$here/base/setup.sh" "$root/tmp/setup.sh"
  chroot "$root" sh /tmp/setup.sh >&2
  umount "$root/proc"
  rm -f "$root/usr/sbin/policy-rc.d"

  tar -C "$root" --numeric-owner -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  keep_newest 'rootfs-*.tar'
  rm -rf "$work"
  trap - EXIT
  printf '%s\n' "$tarball"
}

# Installs the framework packages into a copy of the base image's files and keeps their PHP tree
# as a tarball in the cache folder (unless it is there already); prints its path.
build_framework_layer() {
  local hash=$1 base=$2 tarball="$cache/laravel-framework-$1.tar"
  if [ -f "$tarball" ]; then
    printf '%s\n' "$tarball"
    return
  fi
  local work container
  work=$(new_build_folder framework)
  local root="$work/root"
  trap 'umount "$root/proc" "$root/var/cache/apt/archives" 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$root"
  container=$(docker create "$base" true)
  docker export "$container" | tar -C "$root" -x
  docker rm "$container" > /dev/null

  # The base keeps the apt sources it was built from; the engine left resolv.conf empty.
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  log "installing the Laravel framework packages"
  apt_install_in "$root" laravel-framework/packages.txt
  umount "$root/proc"

  tar -C "$root" --numeric-owner -cf "$tarball.part" usr/share/php
  mv "$tarball.part" "$tarball"
  keep_newest 'laravel-framework-*.tar'
  rm -rf "$work"
  trap - EXIT
  printf '%s\n' "$tarball"
}

# This machine's Node (20 or later) and its npm, laid out as the official Node images have them
# (/usr/local/bin, /usr/local/lib/node_modules), as a tarball in the cache folder (unless it is
# there already); prints its path.
build_node_runtime() {
  local hash=$1 node=$2 npm=$3 tarball="$cache/node-runtime-$1.tar"
  if [ -f "$tarball" ]; then
    printf '%s\n' "$tarball"
    return
  fi
  local work
  work=$(new_build_folder node-runtime)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/usr/local/bin" "$work/usr/local/lib/node_modules"
  cp "$node" "$work/usr/local/bin/node"
  cp -R "$npm" "$work/usr/local/lib/node_modules/npm"
  ln -s ../lib/node_modules/npm/bin/npm-cli.js "$work/usr/local/bin/npm"
  ln -s ../lib/node_modules/npm/bin/npx-cli.js "$work/usr/local/bin/npx"
  tar -C "$work" --numeric-owner --owner=0 --group=0 -cf "$tarball.part" usr
  mv "$tarball.part" "$tarball"
  keep_newest 'node-runtime-*.tar'
  rm -rf "$work"
  trap - EXIT
  printf '%s\n' "$tarball"
}

main() {
  docker version --format '{{.Server.Version}}' > /dev/null ||
    { log "no reachable docker engine (DOCKER_HOST=${DOCKER_HOST:-default socket})"; exit 1; }
  mkdir -p "$cache"

  local base_hash base
  base_hash=$(recipe_hash "$suite $base_path" base)
  base="harvoke-engine/base:$base_hash"
  if [ "$(image_label "$base")" != "$base_hash" ]; then
    local tarball
    tarball=$(build_rootfs "$base_hash")
    log "importing $base"
    docker import --change "LABEL $label=$base_hash" \
      --change "ENV PATH=$base_path" \
      "$tarball" "$base" > /dev/null
  fi

  local framework_hash framework
  framework_hash=$(recipe_hash "$base_hash" laravel-framework)
  framework="harvoke-engine/laravel-framework:$framework_hash"
  if [ "$(image_label "$framework")" != "$framework_hash" ]; then
    local layer
    layer=$(build_framework_layer "$framework_hash" "$base")
    log "importing $framework"
    docker import --change "LABEL $label=$framework_hash" "$layer" "$framework" > /dev/null
  fi

  local node npm runtime_hash runtime
  node=$(readlink -f "$(command -v node)") ||
    { log "no node on this machine: the Node images take its Node (20 or later)"; exit 1; }
  "$node" -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' ||
    { log "the Node images need this machine's Node to be 20 or later"; exit 1; }
  npm=$(dirname "$(dirname "$(readlink -f "$(command -v npm)")")")
  runtime_hash=$({ sha256sum "$node"; "$node" -p 'require(process.argv[1] + "/package.json").version' "$npm"; } |
    sha256sum | cut -c1-16)
  runtime="harvoke-engine/node-runtime:$runtime_hash"
  if [ "$(image_label "$runtime")" != "$runtime_hash" ]; then
    local runtime_layer
    runtime_layer=$(build_node_runtime "$runtime_hash" "$node" "$npm")
    log "importing $runtime"
    docker import --change "LABEL $label=$runtime_hash" "$runtime_layer" "$runtime" > /dev/null
  fi

  local entry folders tags tag hash stale extra
  for entry in "${images[@]}"; do
    read -r -a folders <<< "${entry%%|*}"
    read -r -a tags <<< "${entry#*|}"
    # The Node images take this machine's Node too.
    extra=$base_hash
    [ "${folders[0]}" != node ] || extra="$base_hash $runtime_hash"
    hash=$(recipe_hash "$extra" "${folders[@]}")
    stale=0
    for tag in "${tags[@]}"; do
      [ "$(image_label "$tag")" = "$hash" ] || stale=1
    done
    if [ "$stale" = 0 ]; then
      log "up to date: ${tags[*]}"
      continue
    fi
    log "building ${tags[*]}"
    local tag_args=()
    for tag in "${tags[@]}"; do tag_args+=(-t "$tag"); done
    # The classic builder needs no registry for a local FROM; its deprecation notice is noise.
    local output
    if ! output=$(docker build -q --build-arg "BASE=$base" --build-arg "FRAMEWORK=$framework" --build-arg "NODE_RUNTIME=$runtime" --label "$label=$hash" "${tag_args[@]}" \
      -f "$here/${folders[0]}/Dockerfile" "$here" 2>&1); then
      printf '%s\n' "$output" >&2
      exit 1
    fi
  done
  log "done"
}

main "$@"
