#!/bin/sh
# Runs the command in a network namespace of its own with its loopback up,
# so the engine program's fixed local ports (127.0.0.1:9090 and :9091) meet
# no other test's engine on the host. Without the right to make one, the
# command runs on the host.
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
