#!/usr/bin/env bash
# The simulated PC's browser (scripts/run.sh declares it): the engine
# program opens its control page with it, and a developer opens the same
# address in a browser of this machine.
echo "run: open ${!#} in a browser on this machine"
