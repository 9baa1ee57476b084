#!/usr/bin/env bash
# Runs the README's two commands on a fresh Debian 12, exactly as written there: bootstraps a
# minimal bookworm into a temporary folder (debootstrap --variant=minbase), gives it this
# machine's package sources, resolver and CA bundle, clones this repository's HEAD into it and,
# inside a chroot, first runs the start command until the page answers, then the test command.
# Needs root and network access to the package registries; takes a good while (the test command
# builds and runs everything), so it is not part of the test command.
#
#   sudo bash scripts/fresh-debian.sh [--keep] [--start-only]
#
# --keep leaves the folder in place (its path is printed); --start-only stops after the start
# command. The mounts live in a mount namespace of the script's own and vanish with it.
set -euo pipefail
cd "$(dirname "$0")/.."

[[ $(id -u) -eq 0 ]] || { echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }

if [[ "${1:-}" != --inside ]]; then
  keep=0
  start_only=0
  for arg in "$@"; do
    case "$arg" in
      --keep) keep=1 ;;
      --start-only) start_only=1 ;;
      *) echo "usage: $0 [--keep] [--start-only]" >&2; exit 2 ;;
    esac
  done
  command -v debootstrap >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap; }
  root=$(mktemp -d /var/tmp/versefold-fresh.XXXXXX)
  chmod 755 "$root"  # the new system's /: every account reads it, as on a machine of its own
  echo "fresh-debian: bootstrapping Debian 12 into $root (this may take a few minutes)"
  # The mirror this machine's own sources name, so the chroot reaches what the host reaches.
  mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
  [[ -n "$mirror" ]] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list)
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 \
    || { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
  # Only what a fresh machine is given by its owner: sources, resolver, CA bundle, a clone.
  rm -f "$root/etc/apt/sources.list"
  mkdir -p "$root/etc/apt/sources.list.d" "$root/etc/ssl/certs"
  [[ -f /etc/apt/sources.list.d/debian.sources ]] \
    && cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
  [[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
  # A copy that no package rewrites (ca-certificates rebuilds the bundle above from Debian's own
  # list), named to the tools by the same variables the host gives them.
  cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/host-ca-bundle.crt"
  git clone -q --no-hardlinks "$(git rev-parse --show-toplevel)" "$root/root/versefold-web"
  cp "$0" "$root.inside.sh"
  status=0
  unshare --mount --propagation private bash "$root.inside.sh" --inside "$root" "$start_only" || status=$?
  rm -f "$root.inside.sh"
  if ((keep)); then echo "fresh-debian: kept $root"; else rm -rf "$root" "$root.debootstrap.log"; fi
  exit "$status"
fi

# ---- Inside a mount namespace of our own: bind the kernel's folders and run the commands.
root=$2
start_only=$3
# The new / a mount point of its own, as on a machine, so that the tests' own namespaces can
# change its propagation.
mount --bind "$root" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
bundle=/etc/ssl/host-ca-bundle.crt
in_chroot=(chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  NODE_EXTRA_CA_CERTS=$bundle SSL_CERT_FILE=$bundle CURL_CA_BUNDLE=$bundle
  GIT_SSL_CAINFO=$bundle REQUESTS_CA_BUNDLE=$bundle)
"${in_chroot[@]}" bash -c 'node --version 2>/dev/null || echo "no node"; g++ --version 2>/dev/null | head -n1 || echo "no g++"'

# The README's start command, alone on the fresh machine; stopped once the page answers.
start_command=$(sed -n 's/^    \(bash scripts\/run.sh\)$/\1/p' "$root/root/versefold-web/README.md" | head -n1)
test_command=$(sed -n 's/^    \(bash scripts\/test.sh\)$/\1/p' "$root/root/versefold-web/README.md" | head -n1)
[[ -n "$start_command" && -n "$test_command" ]] || { echo "fresh-debian: the README's commands were not found" >&2; exit 1; }
echo "fresh-debian: start command: $start_command"
log=$root/root/start.log
answers() {
  python3 -c 'import urllib.request,sys; sys.exit(0 if b"Versefold" in urllib.request.urlopen("http://127.0.0.1:5050/", timeout=2).read() else 1)' 2>/dev/null
}
if answers; then
  echo "fresh-debian: something already answers on 127.0.0.1:5050; stop it first" >&2
  exit 1
fi
# In a session of its own, so that the program and whatever the set-up started end with it.
setsid "${in_chroot[@]}" bash -c "cd /root/versefold-web && exec $start_command" \
  </dev/null >"$log" 2>&1 &
started=$!
t0=$SECONDS
answered=0
while kill -0 "$started" 2>/dev/null && ((SECONDS - t0 < 3600)); do
  if answers; then
    answered=1
    break
  fi
  sleep 2
done
kill -- -"$started" 2>/dev/null || true
wait "$started" 2>/dev/null || true
while pgrep -s "$started" >/dev/null; do sleep 0.2; done
if ((!answered)); then
  echo "fresh-debian: the start command never served the page (it ended or took an hour); its output ends:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "fresh-debian: start command served the page after $((SECONDS - t0)) s"
((start_only)) && exit 0

echo "fresh-debian: test command: $test_command"
t0=$SECONDS
if "${in_chroot[@]}" bash -c "cd /root/versefold-web && CI=true $test_command" </dev/null >"$root/root/test.log" 2>&1; then
  echo "fresh-debian: test command passed after $((SECONDS - t0)) s; its summary lines:"
  grep -E 'tests passed|tests failed|check-program-build|passed, [0-9]+ failed' "$root/root/test.log" | tail -n 12
else
  echo "fresh-debian: test command failed after $((SECONDS - t0)) s; its output ends:" >&2
  tail -n 60 "$root/root/test.log" >&2
  exit 1
fi
