#!/usr/bin/env bash
# How the pexil binary saves its files when other users, shared directories, mounts and
# its own standard output are involved.
#   saves.sh --list               prints the case names
#   saves.sh PEXIL WORKDIR CASE   runs one case in a fresh WORKDIR
set -u

SAVES_DIR=$(cd "$(dirname "$0")" && pwd)
EXAMPLES=$(cd "$SAVES_DIR/../../examples" && pwd)

cases=(
    standard_output
    attributes_kept
    teammate_save
    write_protected
    shared_sticky_link
    bind_mounted_file
    check_before_search
)

source "$SAVES_DIR/../support/script_case.sh"

# Users of the cases that run as others; no account is needed for them.
OWNER=1001
TEAMMATE=1002
TEAM=2000

# ---- helpers ---------------------------------------------------------------

skip() {
    echo "SKIP [$CASE] $*"
    exit 0
}

# run [USER] -- ARGS...: runs pexil (as USER, a uid whose group is its own plus TEAM), keeps
# stdout in $W/out, stderr in $W/err, the exit code in rc.
run() {
    local as=()
    if [[ $1 != -- ]]; then
        as=(setpriv --reuid="$1" --regid="$1" --groups="$TEAM" --)
        shift
    fi
    shift
    last_cmd="${as[*]} pexil $*"
    "${as[@]}" "$PEXIL" "$@" >"$W/out" 2>"$W/err"
    rc=$?
}

no_search() {
    ! grep -q '^run fit task' "$W/out" || fail "the search ran before the save was found impossible"
}

FIT=(--task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --numThreads 2
    --timeLimit 200 --randomState 7)

needs_root() {
    ((EUID == 0)) && command -v setpriv >/dev/null || skip "needs root and setpriv to act as other users"
}

# A directory every user of the cases reaches, with a copy of the binary and the example
# tables; removed, with whatever the users left in it, when the case ends.
shared_place() {
    D=$(mktemp -d /tmp/pexil-saves-XXXXXX) || fail "no temporary directory"
    trap 'umount -l "$D"/* 2>/dev/null; rm -rf "$D"' EXIT
    chmod 755 "$D"
    cp "$PEXIL" "$D/pexil"
    cp "$EXAMPLES/features.txt" "$EXAMPLES/target.txt" "$D"/
    chmod 644 "$D"/*.txt
    PEXIL=$D/pexil
    FIT=(--task fit --x "$D/features.txt" --y "$D/target.txt" --numThreads 2 --timeLimit 200
        --randomState 7)
}

# ---- cases -----------------------------------------------------------------

# A prediction whose output path is the process's own standard output or error, however
# spelt, is written through that descriptor after what was printed, never truncating the
# file the stream goes to.
case_standard_output() {
    run -- "${FIT[@]}" --programFile p.bin
    expect_rc 0
    run -- --task predict --x "$EXAMPLES/features.txt" --y pred.txt --programFile p.bin
    expect_rc 0
    mapfile -t predictions <pred.txt
    ((${#predictions[@]} == 200)) || fail "the prediction has ${#predictions[@]} lines"

    local path redirect stream
    for path in /dev/stdout /proc/self/fd/1 "$W/log.txt" /dev/stderr "$W/errors.txt"; do
        for redirect in '>' '>>'; do
            stream=1
            [[ $path == /dev/stderr || $path == */errors.txt ]] && stream=2
            local log=log.txt
            ((stream == 2)) && log=errors.txt
            echo KEEP >"$log"
            last_cmd="pexil --task predict --x features.txt --y $path --programFile p.bin $stream$redirect $log"
            if ((stream == 1)); then
                if [[ $redirect == '>' ]]; then
                    "$PEXIL" --task predict --x "$EXAMPLES/features.txt" --y "$path" \
                        --programFile p.bin >"$log" 2>"$W/err"
                else
                    "$PEXIL" --task predict --x "$EXAMPLES/features.txt" --y "$path" \
                        --programFile p.bin >>"$log" 2>"$W/err"
                fi
            elif [[ $redirect == '>' ]]; then
                "$PEXIL" --task predict --x "$EXAMPLES/features.txt" --y "$path" \
                    --programFile p.bin 2>"$log" >"$W/out"
            else
                "$PEXIL" --task predict --x "$EXAMPLES/features.txt" --y "$path" \
                    --programFile p.bin 2>>"$log" >"$W/out"
            fi
            rc=$?
            expect_rc 0
            local -a kept=()
            [[ $redirect == '>>' ]] && kept=(KEEP)
            if ((stream == 1)); then
                expect_lines "$log" "${kept[@]}" "load program size=626" "model loaded" \
                    "run predict task" "save results to $path" "${predictions[@]}" "Done..."
            else
                expect_lines "$log" "${kept[@]}" "${predictions[@]}"
                expect_out "load program size=626" "model loaded" "run predict task" \
                    "save results to $path" "Done..."
            fi
        done
    done
}

# A saved model keeps its ACL and extended attributes, so nobody gains or loses access.
case_attributes_kept() {
    run -- "${FIT[@]}" --modelFile m.bin
    expect_rc 0
    if ! setfacl -m u:$OWNER:rw,g::r,m::rw m.bin 2>/dev/null ||
        ! setfattr -n user.origin -v lab7 m.bin 2>/dev/null; then
        skip "no setfacl or setfattr, or a file system without ACLs or user attributes"
    fi
    local before
    before=$(getfacl -p m.bin; getfattr -d -m - m.bin)
    run -- "${FIT[@]}" --modelFile m.bin
    expect_rc 0
    [[ $(getfacl -p m.bin; getfattr -d -m - m.bin) == "$before" ]] ||
        fail "attributes changed:"$'\n'"$(getfacl -p m.bin; getfattr -d -m - m.bin)"
}

# A teammate's save of the owner's model in their group's directory leaves the model the
# owner's, in the group, with its bits: the owner reads it afterwards.
case_teammate_save() {
    needs_root
    shared_place
    mkdir "$D/team"
    chown root:$TEAM "$D/team"
    chmod 2770 "$D/team"
    local model=$D/team/m.bin
    run $OWNER -- "${FIT[@]}" --modelFile "$model"
    expect_rc 0
    chmod 660 "$model"
    [[ $(stat -c %u:%g:%a "$model") == "$OWNER:$TEAM:660" ]] || fail "set-up: $(stat -c %u:%g:%a "$model")"
    run $TEAMMATE -- "${FIT[@]}" --modelFile "$model" --timeLimit 100
    expect_rc 0; expect_err
    [[ $(stat -c %u:%g:%a "$model") == "$OWNER:$TEAM:660" ]] ||
        fail "the teammate's save made it $(stat -c %u:%g:%a "$model")"
    run $OWNER -- --task predict --x "$D/features.txt" --y "$D/team/out.txt" --modelFile "$model"
    expect_rc 0; expect_err
}

# A file its user made read-only is not replaced, as a shell's `>` would not replace it:
# a fit fails before its search, a prediction does not write its output.
case_write_protected() {
    needs_root
    shared_place
    chown $OWNER "$D"
    local kind
    for kind in model program; do
        run $OWNER -- "${FIT[@]}" --${kind}File "$D/$kind.bin"
        expect_rc 0
        chmod 444 "$D/$kind.bin"
        cp "$D/$kind.bin" "$W/$kind.0"
        run $OWNER -- "${FIT[@]}" --${kind}File "$D/$kind.bin"
        expect_rc 1
        expect_err "error: cannot write $kind file $D/$kind.bin" "error: engine run failed"
        no_search
        expect_same "$W/$kind.0" "$D/$kind.bin"
    done
    echo old >"$D/out.txt"
    chown $OWNER "$D/out.txt"
    chmod 444 "$D/out.txt"
    run $OWNER -- --task predict --x "$D/features.txt" --y "$D/out.txt" --programFile "$D/program.bin"
    expect_rc 1
    expect_out "load program size=626" "model loaded" "run predict task" \
        "save results to $D/out.txt" "cant open output file $D/out.txt"
    expect_lines "$D/out.txt" old
    [[ -z $(ls -A "$D" | grep tmp) ]] || fail "a new file was left: $(ls -A "$D" | grep tmp)"
}

# A link another user planted in a sticky, world-writable directory does not lead root's
# save to the file it points to; root's own link there does.
case_shared_sticky_link() {
    needs_root
    shared_place
    mkdir "$D/tmp"
    chmod 1777 "$D/tmp"
    run -- "${FIT[@]}" --modelFile "$D/victim.bin"
    expect_rc 0
    cp "$D/victim.bin" victim.0
    local planted=$D/tmp/m.bin
    setpriv --reuid=$OWNER --regid=$OWNER --clear-groups -- ln -s "$D/victim.bin" "$planted" ||
        fail "cannot plant the link"
    run -- "${FIT[@]}" --modelFile "$planted" --timeLimit 60000
    expect_rc 1
    expect_err "error: cannot write model file $planted" "error: engine run failed"
    no_search
    echo old >"$D/victim.txt"
    setpriv --reuid=$OWNER --regid=$OWNER --clear-groups -- ln -s "$D/victim.txt" "$D/tmp/out-link"
    run -- --task predict --x "$D/features.txt" --y "$D/tmp/out-link" --modelFile "$D/victim.bin"
    expect_rc 1
    expect_err "error: engine run failed"
    grep -qx "cant open output file $D/tmp/out-link" out || fail "the output was not refused"
    expect_same victim.0 "$D/victim.bin"
    expect_lines "$D/victim.txt" old
    [[ -L $planted && -L $D/tmp/out-link ]] || fail "a link was replaced"

    ln -s "$D/victim.bin" "$D/tmp/own"
    run -- "${FIT[@]}" --modelFile "$D/tmp/own" --timeLimit 100
    expect_rc 0
    ! cmp -s victim.0 "$D/victim.bin" || fail "root's own link was not followed"
    [[ -L $D/tmp/own ]] || fail "root's own link was replaced"
}

# A model or output table that is a mount point (a bind-mounted file, as a container volume
# is) is saved in place, so the file it is bound to holds the new content.
case_bind_mounted_file() {
    ((EUID == 0)) || skip "needs root to bind-mount a file"
    shared_place
    run -- "${FIT[@]}" --modelFile "$D/source.bin"
    expect_rc 0
    touch "$D/m.bin" "$D/out-source.txt" "$D/out.txt"
    mount --bind "$D/source.bin" "$D/m.bin" 2>/dev/null || skip "mounts are not allowed here"
    mount --bind "$D/out-source.txt" "$D/out.txt" 2>/dev/null || skip "mounts are not allowed here"
    cp "$D/source.bin" m.0
    run -- "${FIT[@]}" --modelFile "$D/m.bin" --timeLimit 100
    expect_rc 0; expect_err
    ! cmp -s m.0 "$D/source.bin" || fail "the mounted model was not saved"
    expect_same "$D/m.bin" "$D/source.bin"
    run -- --task predict --x "$D/features.txt" --y "$D/out.txt" --modelFile "$D/m.bin"
    expect_rc 0; expect_err
    (($(wc -l <"$D/out-source.txt") == 200)) || fail "the mounted output was not saved"
    umount "$D/m.bin" && umount "$D/out.txt" || fail "cannot unmount"
}

# A fit whose file cannot be saved fails before it searches, with the save's message.
case_check_before_search() {
    run -- "${FIT[@]}" --timeLimit 60000 --modelFile "$W/missing/m.bin"
    expect_rc 1
    expect_out "model created"
    expect_err "error: cannot write model file $W/missing/m.bin" "error: engine run failed"

    # A directory its user may not write to; as root, the user of the directory.
    needs_root
    shared_place
    mkdir "$D/ro"
    chown $OWNER "$D/ro"
    chmod 555 "$D/ro"
    run $OWNER -- "${FIT[@]}" --timeLimit 60000 --programFile "$D/ro/p.bin"
    expect_rc 1
    expect_out "model created"
    expect_err "error: cannot write program file $D/ro/p.bin" "error: engine run failed"

    # A model on a file system mounted read-only.
    mkdir "$D/rofs"
    mount -t tmpfs tmpfs "$D/rofs" 2>/dev/null || skip "mounts are not allowed here"
    run -- "${FIT[@]}" --modelFile "$D/rofs/m.bin"
    expect_rc 0
    mount -o remount,ro "$D/rofs" || fail "cannot make the file system read-only"
    run -- "${FIT[@]}" --timeLimit 60000 --modelFile "$D/rofs/m.bin"
    expect_rc 1
    expect_err "error: cannot write model file $D/rofs/m.bin" "error: engine run failed"
    no_search
    umount "$D/rofs" || fail "cannot unmount"
}

run_case
