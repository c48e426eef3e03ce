#!/usr/bin/env bash
# PgBouncer as scripts/test runs it behaves like a production pool, checked
# with psql: SCRAM logins pass through to the server (for accounts in its
# auth_file and for roles made later), startup options are refused, and a
# prepared statement or a SET of one transaction is gone in the next, which
# runs on another server connection.
set -u
: "${TARVEL_TEST_BOUNCER_PORT:?run through scripts/test, which starts PgBouncer}"

bouncer=(psql -X -At -h "$TARVEL_TEST_BOUNCER_HOST" -p "$TARVEL_TEST_BOUNCER_PORT" -d tarvel_sample)
direct=(psql -X -At -v ON_ERROR_STOP=1 -h "$TARVEL_TEST_PGHOST" -p "$TARVEL_TEST_PGPORT"
        -U "$TARVEL_TEST_PGUSER" -d tarvel_sample)
admin() { PGPASSWORD=$TARVEL_TEST_PGPASSWORD "${direct[@]}" "$@"; }
passed=0 failed=0

# check NAME PATTERN COMMAND...: the command's output (stdout and stderr) has a line matching PATTERN.
check() {
    local name=$1 pattern=$2 out
    shift 2
    out=$("$@" 2>&1)
    if grep -Eq -- "$pattern" <<<"$out"; then
        echo "PASS: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        sed 's/^/    /' <<<"$out"
        failed=$((failed + 1))
    fi
}

as_tarvel() { PGPASSWORD=tarvel "${bouncer[@]}" -U tarvel "$@"; }

check "a SCRAM login from the auth_file passes through to the server" '^through$' \
    as_tarvel -c "select 'through'"
admin -q -c "set client_min_messages = warning" -c "drop role if exists bouncer_check" -c "create role bouncer_check login password 'late pw'"
check "a role made after PgBouncer started logs in (auth_query)" '^bouncer_check$' \
    env PGPASSWORD='late pw' "${bouncer[@]}" -U bouncer_check -c "select current_user"
check "a wrong password is refused" 'FATAL: +SASL authentication failed' \
    env PGPASSWORD='wrong' "${bouncer[@]}" -U bouncer_check -c "select 1"
admin -q -c "drop role bouncer_check"
check "startup options are refused" 'unsupported startup parameter: options' \
    env PGOPTIONS='-c search_path=public' PGPASSWORD=tarvel "${bouncer[@]}" -U tarvel -c "select 1"

# Four transactions at once, held by a lock until all four wait: the pool
# then has four server connections, whatever the timing.
coproc HOLD { PGPASSWORD=$TARVEL_TEST_PGPASSWORD "${direct[@]}"; }
echo "select pg_advisory_lock(4242); select 'held';" >&"${HOLD[1]}"
while read -r line <&"${HOLD[0]}" && [ "$line" != held ]; do :; done
for i in 1 2 3 4; do
    as_tarvel -c "select pg_advisory_xact_lock_shared(4242)" >/dev/null &
done
for i in $(seq 400); do
    [ "$(admin -c "select count(*) from pg_locks where locktype = 'advisory' and not granted")" = 4 ] && break
    sleep 0.05
done
echo "select pg_advisory_unlock(4242);" >&"${HOLD[1]}"
exec {HOLD[1]}>&-
wait

check "consecutive transactions run on different server connections" '^2$' \
    bash -c 'PGPASSWORD=tarvel "$@" -U tarvel -c "select pg_backend_pid()" -c "select pg_backend_pid()" | sort -u | wc -l' \
    _ "${bouncer[@]}"
check "a prepared statement is gone in the next transaction" 'prepared statement "p" does not exist' \
    as_tarvel -c "prepare p as select 1" -c "execute p"
check "a SET is gone in the next transaction" '^"\$user", public$' \
    as_tarvel -c "set search_path = pg_catalog" -c "show search_path"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
