#!/usr/bin/env bash
# Runs a command with a loopback network of its own: a program that it starts on
# 127.0.0.1:5050 is reached by nothing outside, and nothing it sends reaches a program outside
# (the user's open versefold-web, another test's program).
#
#   isolated.sh COMMAND [ARG...]  runs COMMAND in a fresh network namespace whose loopback is
#                                 up, with VF_ISOLATION=namespace in its environment; where none
#                                 can be made, runs it on the machine's own network with
#                                 VF_ISOLATION=none (the tests then refuse to start the program
#                                 while 127.0.0.1:5050 answers) and says so on standard error.
#   isolated.sh --probe           exits 0 when a namespace can be made here, 1 when not.
#
# Where the system allows, the command is also the first process of a pid namespace of its own
# (with its own /proc), so that whatever it starts dies with it: when ctest ends a test that ran
# out of time, the program and the converter it started end too instead of running on.
# On Linux as root this is `unshare --net`; as another user, an unprivileged user namespace that
# maps the user to root inside it (`unshare --user --map-root-user --net`), so that the loopback
# can be brought up; with `--pid --fork --kill-child --mount-proc` added where those can be had.
# macOS and a Linux that allows neither run the command as it is. Every test
# that starts the program is registered through this script (`vf_program_test` and the
# end-to-end binary's launcher in tests/CMakeLists.txt); it works for any command.
set -euo pipefail

# The unshare arguments that make a namespace here, or nothing.
namespace_args() {
  [[ "$(uname)" == Linux ]] || return 1
  command -v unshare >/dev/null 2>&1 || return 1
  local args
  if [[ $(id -u) -eq 0 ]]; then args=(--net); else args=(--user --map-root-user --net); fi
  unshare "${args[@]}" true >/dev/null 2>&1 || return 1
  # unshare's child is the namespace's first process and is killed when unshare is; the
  # kernel then kills every process in the namespace.
  local ends_with_it=(--pid --fork --kill-child --mount-proc)
  if unshare "${args[@]}" "${ends_with_it[@]}" true >/dev/null 2>&1; then
    args+=("${ends_with_it[@]}")
  fi
  echo "${args[@]}"
}

if [[ "${1:-}" == --inside ]]; then
  shift
  ip=$(command -v ip || true)
  for candidate in /usr/sbin/ip /sbin/ip; do [[ -n $ip ]] || { [[ -x $candidate ]] && ip=$candidate; }; done
  if [[ -z $ip ]]; then
    echo "isolated.sh: no \`ip\` (iproute2) to bring the namespace's loopback up" >&2
    exit 1
  fi
  "$ip" link set lo up
  # As a pid namespace's first process this shell stays, so that the command is not that first
  # process, which the system gives every orphan to reap and no default signal action.
  if (($$ == 1)); then
    status=0
    VF_ISOLATION=namespace "$@" || status=$?
    exit "$status"
  fi
  VF_ISOLATION=namespace exec "$@"
fi

if [[ "${1:-}" == --probe ]]; then
  namespace_args >/dev/null
  exit
fi

(($# > 0)) || { echo "usage: $0 COMMAND [ARG...] | --probe" >&2; exit 2; }
if args=$(namespace_args); then
  # shellcheck disable=SC2086  # the arguments are plain words
  exec unshare $args bash "${BASH_SOURCE[0]}" --inside "$@"
fi
# GoogleTest's listing of a binary's tests (ctest's discovery, at build time) starts no program.
if [[ " $* " != *" --gtest_list_tests "* ]]; then
  echo "isolated.sh: no network namespace can be made here: running on the machine's own loopback" >&2
fi
VF_ISOLATION=none exec "$@"
