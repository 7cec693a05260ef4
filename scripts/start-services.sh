#!/usr/bin/env bash
# Starts the database servers the tests use and exports how to reach them. Sourced by
# scripts/test.sh before ctest; safe to source again (it reuses what already runs).
#
#   PostgreSQL: a throw-away cluster of its own on 127.0.0.1:${SELONOTA_TEST_PG_PORT:-55432}
#               (the machine's own clusters are not touched), superuser "postgres" with a random
#               password made at its first start.
#   Firebird:   the machine's Firebird 3 server on localhost:3050 (it listens on loopback only);
#               the SYSDBA password is read from etc/firebird/3.0/SYSDBA.password.
#
# Exports SELONOTA_TEST_PG_{HOST,PORT,USER,PASSWORD} and SELONOTA_TEST_FB_{HOST,PORT,USER,PASSWORD,DIR}.
# Tests create their own databases there and skip only when these variables are absent. Without
# root nothing is started and nothing exported; as root a server that does not come up is an error.
# State lives in ${SELONOTA_SERVICES_DIR:-/var/tmp/selonota-services}; to stop:
#   su postgres -c "$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)/pg_ctl -D /var/tmp/selonota-services/pg stop"
#   service firebird3.0 stop

_selonota_esperar_porta() {  # host port tenths-of-a-second
    local i
    for ((i = 0; i < $3; i++)); do
        (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

_selonota_pg() {
    local estado=$1 bindir pgd porta pw
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
    [ -x "$bindir/initdb" ] || { echo "start-services: PostgreSQL não instalado" >&2; return 1; }
    pgd=$estado/pg
    porta=${SELONOTA_TEST_PG_PORT:-55432}
    if [ ! -f "$pgd/PG_VERSION" ] || [ ! -s "$estado/pg.pw" ]; then
        rm -rf "$pgd" && mkdir -p "$pgd" || return 1
        chown postgres: "$pgd" && chmod 700 "$pgd" || return 1
        (umask 077; head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' > "$estado/pg.pw") || return 1
        local pwfile
        pwfile=$(mktemp) && cp "$estado/pg.pw" "$pwfile" && chown postgres "$pwfile" || return 1
        su postgres -s /bin/sh -c "'$bindir/initdb' -D '$pgd' -U postgres --auth-local=peer \
            --auth-host=scram-sha-256 --pwfile='$pwfile' -E UTF8 --locale=C.UTF-8" >"$estado/initdb.log" 2>&1
        local rc=$?
        rm -f "$pwfile"
        [ $rc -eq 0 ] || { echo "start-services: initdb falhou (veja $estado/initdb.log)" >&2; return 1; }
    fi
    if ! su postgres -s /bin/sh -c "'$bindir/pg_ctl' -D '$pgd' status" >/dev/null 2>&1; then
        su postgres -s /bin/sh -c "'$bindir/pg_ctl' -D '$pgd' -l '$pgd/log' -w -t 30 \
            -o \"-p $porta -k '$pgd' -c listen_addresses=127.0.0.1\" start" >/dev/null 2>&1 ||
            { echo "start-services: PostgreSQL não iniciou (veja $pgd/log)" >&2; return 1; }
    fi
    _selonota_esperar_porta 127.0.0.1 "$porta" 100 || { echo "start-services: PostgreSQL não responde na porta $porta" >&2; return 1; }
    pw=$(cat "$estado/pg.pw")
    export SELONOTA_TEST_PG_HOST=127.0.0.1 SELONOTA_TEST_PG_PORT=$porta SELONOTA_TEST_PG_USER=postgres
    export SELONOTA_TEST_PG_PASSWORD=$pw
}

_selonota_fb() {
    local estado=$1 pw
    [ -x /etc/init.d/firebird3.0 ] || { echo "start-services: Firebird 3 não instalado" >&2; return 1; }
    if ! _selonota_esperar_porta 127.0.0.1 3050 1; then
        service firebird3.0 start >/dev/null 2>&1 || /etc/init.d/firebird3.0 start >/dev/null 2>&1
        _selonota_esperar_porta 127.0.0.1 3050 100 || { echo "start-services: Firebird não iniciou" >&2; return 1; }
    fi
    pw=$(cd / && . etc/firebird/3.0/SYSDBA.password 2>/dev/null && echo "$ISC_PASSWORD")
    [ -n "$pw" ] || { echo "start-services: senha do SYSDBA não encontrada" >&2; return 1; }
    # The server opens database files as user firebird: the folder must be its own and reachable.
    mkdir -p "$estado/fb" && chown firebird: "$estado/fb" && chmod 755 "$estado/fb" || return 1
    export SELONOTA_TEST_FB_HOST=localhost SELONOTA_TEST_FB_PORT=3050 SELONOTA_TEST_FB_USER=SYSDBA
    export SELONOTA_TEST_FB_PASSWORD=$pw SELONOTA_TEST_FB_DIR=$estado/fb
}

_selonota_start_services() {
    local estado=${SELONOTA_SERVICES_DIR:-/var/tmp/selonota-services}
    if [ "$(id -u)" != 0 ]; then
        echo "start-services: sem root, servidores de teste não iniciados; os testes de banco serão pulados" >&2
        return 0
    fi
    mkdir -p "$estado" && chmod 755 "$estado" || return 1
    _selonota_pg "$estado" || return 1
    _selonota_fb "$estado" || return 1
    echo "start-services: PostgreSQL em 127.0.0.1:$SELONOTA_TEST_PG_PORT, Firebird em localhost:3050"
}

# Run inside an `if` so that a caller's `set -e` does not cut a step short; report failure by status.
if _selonota_start_services; then
    _selonota_rc=0
else
    echo "start-services: falhou" >&2
    _selonota_rc=1
fi
unset -f _selonota_esperar_porta _selonota_pg _selonota_fb _selonota_start_services
# Sourced: hand the status to the caller (test.sh stops under set -e); run directly: exit with it.
return $_selonota_rc 2>/dev/null || exit $_selonota_rc
