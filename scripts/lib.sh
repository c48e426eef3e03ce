# Shared steps of scripts/run, scripts/test and the benchmarks: install, build,
# and a throwaway PostgreSQL server on loopback. Sourced, not run.

TARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARVEL_BUILD=${TARVEL_BUILD:-$TARVEL_ROOT/build}
TARVEL_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev
    libpq-dev postgresql-15
    gnome-keyring libsecret-tools dbus dbus-bin
    fonts-nanum fonts-dejavu-core
)

tarvel_say() { printf '%s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever of TARVEL_PACKAGES is missing (apt-get), and nothing else.
tarvel_install() {
    local missing=()
    for p in "${TARVEL_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    tarvel_say "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds into build/ (the cache stays there) with two jobs.
tarvel_build() {
    cmake -S "$TARVEL_ROOT" -B "$TARVEL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$TARVEL_BUILD" -j 2
}

# ---------------------------------------------------------------------------
# The sandbox server. initdb refuses root, so as root the server runs as the
# unprivileged system user "tarvelpg". It listens on 127.0.0.1 only, on a free
# port, with its socket in a private folder, and logs every statement so tests
# can see what reached the server. Accounts use scram-sha-256 passwords.
#
# After pg_sandbox_start these are exported:
#   TARVEL_TEST_PGHOST, TARVEL_TEST_PGPORT   where the server listens
#   TARVEL_TEST_PGUSER, TARVEL_TEST_PGPASSWORD   a superuser for tests
#   TARVEL_TEST_PGLOG   the server's log, one line per statement
#   TARVEL_SANDBOX      the sandbox folder
# The sample database "tarvel_sample" belongs to user "tarvel" (password "tarvel").
# ---------------------------------------------------------------------------

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PG_RUNAS=()

pg_port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

pg_sandbox_start() {
    local preferred=${1:-}
    if [ "$(id -u)" -eq 0 ]; then
        id tarvelpg >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin tarvelpg
        PG_RUNAS=(runuser -u tarvelpg --)
    fi
    TARVEL_SANDBOX=$(mktemp -d /tmp/tarvel-pg.XXXXXX)
    chmod 755 "$TARVEL_SANDBOX"
    mkdir -p "$TARVEL_SANDBOX/sock"
    chmod 700 "$TARVEL_SANDBOX/sock"
    TARVEL_TEST_PGPASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    printf '%s\n' "$TARVEL_TEST_PGPASSWORD" > "$TARVEL_SANDBOX/pw"
    [ ${#PG_RUNAS[@]} -gt 0 ] && chown -R tarvelpg "$TARVEL_SANDBOX"
    "${PG_RUNAS[@]}" "$PG_BIN/initdb" -D "$TARVEL_SANDBOX/data" -U tarvel_admin \
        --pwfile="$TARVEL_SANDBOX/pw" --auth-local=scram-sha-256 --auth-host=scram-sha-256 \
        -E UTF8 --locale=C.UTF-8 >"$TARVEL_SANDBOX/initdb.log" 2>&1 \
        || { cat "$TARVEL_SANDBOX/initdb.log" >&2; return 1; }
    rm -f "$TARVEL_SANDBOX/pw"

    local port tries=0
    while :; do
        if [ -n "$preferred" ] && [ $tries -eq 0 ] && pg_port_free "$preferred"; then
            port=$preferred
        else
            port=$((20000 + RANDOM % 30000))
            pg_port_free "$port" || continue
        fi
        tries=$((tries + 1))
        if "${PG_RUNAS[@]}" "$PG_BIN/pg_ctl" -D "$TARVEL_SANDBOX/data" -l "$TARVEL_SANDBOX/server.log" -w -t 30 \
            -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$TARVEL_SANDBOX/sock \
                -c log_statement=all -c log_min_messages=warning -c fsync=off -c synchronous_commit=off \
                -c full_page_writes=off -c max_connections=50" start >/dev/null; then
            break
        fi
        [ $tries -ge 5 ] && { cat "$TARVEL_SANDBOX/server.log" >&2; return 1; }
    done
    export TARVEL_SANDBOX TARVEL_TEST_PGHOST=127.0.0.1 TARVEL_TEST_PGPORT=$port \
        TARVEL_TEST_PGUSER=tarvel_admin TARVEL_TEST_PGPASSWORD TARVEL_TEST_PGLOG="$TARVEL_SANDBOX/server.log"
    pg_sandbox_psql postgres -q -c "create role tarvel login password 'tarvel'" \
        -c "create database tarvel_sample owner tarvel" >/dev/null
    PGPASSWORD=tarvel psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U tarvel -d tarvel_sample \
        -f "$TARVEL_ROOT/scripts/sample.sql" >/dev/null
}

# psql as the sandbox superuser: pg_sandbox_psql DATABASE [psql args...]
pg_sandbox_psql() {
    local db=$1; shift
    PGPASSWORD=$TARVEL_TEST_PGPASSWORD psql -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$TARVEL_TEST_PGPORT" \
        -U tarvel_admin -d "$db" "$@"
}

pg_sandbox_stop() {
    [ -n "${TARVEL_SANDBOX:-}" ] && [ -d "$TARVEL_SANDBOX" ] || return 0
    "${PG_RUNAS[@]}" "$PG_BIN/pg_ctl" -D "$TARVEL_SANDBOX/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$TARVEL_SANDBOX"
    TARVEL_SANDBOX=
}

# ---------------------------------------------------------------------------
# Connection defaults of the program, for a private run (scripts/run, tests).
# ---------------------------------------------------------------------------

# tarvel_write_defaults DATABASE USERNAME HOSTNAME: the settings file under
# $XDG_CONFIG_HOME (set it to a private folder first); empty values are left out.
tarvel_write_defaults() {
    local file="${XDG_CONFIG_HOME:?}/tarvelDemo/tarvelDemo.conf"
    mkdir -p "$(dirname "$file")"
    {
        echo "[ConnectionDefaults]"
        [ -n "$1" ] && echo "Database=$1"
        [ -n "$2" ] && echo "UserName=$2"
        [ -n "$3" ] && echo "HostName=$3"
        true
    } > "$file"
}

# tarvel_private_keyring FOLDER: inside a private D-Bus session
# (dbus-run-session), starts a throwaway gnome-keyring kept in FOLDER and
# unlocks it (with a throwaway password: an empty one creates no keyring).
# Its own data and runtime folders keep it away from the user's
# keyring; it ends with the session.
tarvel_private_keyring() {
    mkdir -p "$1/data" "$1/runtime"
    chmod 700 "$1/runtime"
    printf '%s' throwaway | env XDG_DATA_HOME="$1/data" XDG_RUNTIME_DIR="$1/runtime" \
        gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
    # Wait until it owns the Secret Service name: asked too early, D-Bus would
    # start the desktop's own keyring instead.
    local i
    for i in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
            | grep -q 'boolean true' && return 0
        sleep 0.05
    done
    tarvel_say "The private keyring did not start."
    return 1
}

# tarvel_store_password PASSWORD: the password default, stored the way
# QtKeychain stores it (see README: the same secret-tool command).
tarvel_store_password() {
    printf '%s' "$1" | secret-tool store --label=tarvelDemo xdg:schema org.qt.keychain \
        server tarvelDemo user ConnectionDefaults/Password type plaintext
}
