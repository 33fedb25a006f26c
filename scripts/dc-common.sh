# shellcheck shell=bash
# Helpers shared by scripts/dc.sh and scripts/two-dcs.sh (sourced, not run).

# Show the end of a log file on stderr after a failure.
show_log() {
    local f=$1
    if [[ -s $f ]]; then
        echo "--- last lines of $f:" >&2
        tail -n 20 "$f" >&2
    fi
}

# True if PID exists and is not a zombie (no fork: called in wait loops).
alive() {
    local stat state
    [[ $1 =~ ^[0-9]+$ ]] || return 1
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    # the state follows the command name, which may hold spaces and parentheses
    state=${stat##*) }
    state=${state:0:1}
    [[ -n $state && $state != Z && $state != X ]]
}

# True if PID is a live (non-zombie) samba process.
is_samba() {
    alive "$1" && [[ $(readlink "/proc/$1/exe" 2>/dev/null) == */samba ]]
}

port_open() {
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

# A password that meets the AD complexity rules (upper, lower, digit,
# symbol) and needs no quoting in shells, LDAP URLs or samba-tool -U.
gen_password() {
    printf 'Tv-%s-9Q' "$(openssl rand -hex 12)"
}

# unicodePwd value: base64 of the quoted password in UTF-16LE.
unicode_pwd() {
    printf '"%s"' "$1" | iconv -f UTF-8 -t UTF-16LE | base64 -w0
}

# DIR gets wiped, so only touch an empty folder or one this script made (the
# marker file in it); what still runs there is stopped first (the script's
# cmd_stop).
wipe_own_dir() {
    local dir=$1 marker=$2 me=$3
    case $dir in
        / | /tmp | /root | /home | "$HOME" | "$ROOT") die "refusing to use $dir" ;;
    esac
    if [[ -e $dir ]]; then
        [[ -d $dir ]] || die "$dir exists and is not a directory"
        if [[ -n $(ls -A "$dir") && ! -e $dir/$marker ]]; then
            die "$dir is not empty and was not made by $me; refusing to wipe it"
        fi
        cmd_stop "$dir"
        rm -rf -- "$dir"
    fi
}
