#!/usr/bin/env bash
# with_defaults.sh KEYRING TEST...: runs TEST with connection defaults taken
# from TARVEL_EXPECT_* in a private settings folder. KEYRING "keyring": inside
# this D-Bus session a throwaway gnome-keyring holds TARVEL_EXPECT_PASSWORD;
# "none": no Secret Service can be reached. The user's own settings and
# keyring are never touched.
set -eu
keyring=$1
shift
export TARVEL_EXPECT_KEYRING=$keyring
source "$(dirname "$0")/../../scripts/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
tarvel_write_defaults "${TARVEL_EXPECT_DATABASE:-}" "${TARVEL_EXPECT_USERNAME:-}" "${TARVEL_EXPECT_HOSTNAME:-}"

if [ "$keyring" = keyring ]; then
    tarvel_private_keyring "$work/keyring"
    export TARVEL_PRIVATE_KEYRING_PASSWORD # the tests that lock and unlock it
    [ -n "${TARVEL_EXPECT_PASSWORD:-}" ] && tarvel_store_password "$TARVEL_EXPECT_PASSWORD"
else
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus
fi
"$@"
