#!/bin/sh
# The stand-in default browser: remembers what it was asked to open.
printf '%s\n' "$1" >>"${OMBREL_E2E_OPENED:?}"
