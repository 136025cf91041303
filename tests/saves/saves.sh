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
    swapped_link
    link_in_directory_part
    planted_file
    default_acl
    guessed_names
    file_size_limit
    append_only
    set_id_bits
    unwritable_directory
    owner_kept
    mode_not_taken
    many_attributes
    link_chain
    proc_fd
    mounted_file_as_user
    removed_directory
    other_mount_namespace
    unsearchable_cwd
    full_file_system
    descriptor_limit
    leased_file
    same_inode_other_mount
    shared_without_sticky
    fifo_swapped_in
    long_name
    closed_streams
    write_leased_file
    exchanged_by_directory_owner
    append_only_directory
    proc_files
    long_last_part
    drop_box_directory
)

source "$SAVES_DIR/../support/script_case.sh"
source "$SAVES_DIR/../support/free_ids.sh"

# Users of the cases that run as others, and TEAM, a group, all ids no account and no running
# process has (free_ids). STRANGER is a third user, whose links the walk never follows in a
# shared directory of another.
read -r -d '' OWNER TEAMMATE STRANGER TEAM < <(free_ids 4)

# ---- helpers ---------------------------------------------------------------

# as_user USER[:GROUPS] COMMAND...: runs COMMAND as USER, a uid whose group is its own, with
# the supplementary GROUPS (a comma-separated list; none when not given).
as_user() {
    local user=${1%%:*} groups=
    [[ $1 == *:* ]] && groups=${1#*:}
    shift
    if [[ -n $groups ]]; then
        setpriv --reuid="$user" --regid="$user" --groups="$groups" -- "$@"
    else
        setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"
    fi
}

# run [USER[:GROUPS]] -- ARGS...: runs pexil (as USER, in the GROUPS, TEAM when not given, see
# as_user), keeps stdout in $W/out, stderr in $W/err, the exit code in rc.
run() {
    local as=()
    if [[ $1 != -- ]]; then
        as=(as_user "$1")
        [[ $1 == *:* ]] || as=(as_user "$1:$TEAM")
        shift
    fi
    shift
    last_cmd="${as[*]} pexil $*"
    "${as[@]}" "$PEXIL" "$@" >"$W/out" 2>"$W/err"
    rc=$?
}

# predict [USER] -- OUTPUT: run's prediction of $FEATURES by $PROGRAM into OUTPUT.
predict() {
    run "${@:1:$#-1}" --task predict --x "$FEATURES" --y "${@: -1}" --programFile "$PROGRAM"
}

no_search() {
    ! grep -q '^run fit task' "$W/out" || fail "the search ran before the save was found impossible"
}

FIT=(--task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --numThreads 2
    --timeLimit 200 --randomState 7)
FEATURES=$EXAMPLES/features.txt

# expect_save_refused KIND PATH: the fit failed with the save's message, before its search.
expect_save_refused() {
    expect_rc 1
    expect_err "error: cannot write $1 file $2" "error: engine run failed"
    no_search
}

# expect_output_refused PATH: the prediction failed without writing PATH.
expect_output_refused() {
    expect_rc 1
    [[ $(tail -n 1 "$W/out") == "cant open output file $1" ]] || fail "the output was not refused"
    expect_err "error: engine run failed"
}

# expect_output_failed PATH: the prediction failed to save PATH, when opening it or when
# writing it.
expect_output_failed() {
    expect_rc 1
    if [[ $(tail -n 1 "$W/out") == "cant open output file $1" ]]; then
        expect_err "error: engine run failed"
    else
        expect_err "error: cannot write output file $1" "error: engine run failed"
    fi
}

# program_file PATH: fits a program file for the predictions of a case ($PROGRAM), readable
# by every user.
program_file() {
    run -- "${FIT[@]}" --programFile "$1" --timeLimit 100
    expect_rc 0
    chmod 644 "$1"
    PROGRAM=$1
}

# snapshot FILE: what a write to FILE would change: inode, mode, owner, size, time, content.
snapshot() {
    stat -c '%i %a %u:%g %s %y' "$1" && cksum <"$1"
}

# expect_untouched FILE SNAPSHOT: FILE is as snapshot described it.
expect_untouched() {
    [[ $(snapshot "$1") == "$2" ]] || fail "$1 was written"
}

# no_temp_file DIR: no new file of a save was left in DIR.
no_temp_file() {
    local left
    left=$(ls -A "$1" | grep '\.tmp-')
    [[ -z $left ]] || fail "a new file was left: $left"
}

# unmount_below DIR: unmounts whatever is mounted below DIR, deepest first.
unmount_below() {
    local mount
    for mount in $(awk -v dir="$1/" 'index($5, dir) == 1 { print $5 }' /proc/self/mountinfo |
        sort -r); do
        umount -l "$mount"
    done
}

# arm_swapper: readies the swapper running as the coprocess SWAP for the next save; it
# answers once done with the save before. stop_swapper: ends its input and waits for it
# (process $swapper); its last line is left in reply.
arm_swapper() {
    echo arm >&"${SWAP[1]}"
    read -r reply <&"${SWAP[0]}" && [[ $reply == armed ]] || fail "the swapper failed"
}
stop_swapper() {
    exec {SWAP[1]}>&-
    read -r reply <&"${SWAP[0]}"
    wait "$swapper"
}

# needs_root [WHY]: skips the case unless it runs as root, with setpriv.
needs_root() {
    ((EUID == 0)) && command -v setpriv >/dev/null ||
        skip "needs root and setpriv ${1:-to act as other users}"
}

# at_exit COMMAND: runs COMMAND when the case ends, before what was already set to run then
# (such as shared_place's clean-up).
at_exit() {
    local set
    set=$(trap -p EXIT)
    set=${set#"trap -- "}
    eval "set=${set% EXIT}"
    trap "$1${set:+; $set}" EXIT
}

# A directory every user of the cases reaches, with a copy of the binary and the example
# tables; removed, with whatever the users left in it, when the case ends.
shared_place() {
    D=$(mktemp -d /tmp/pexil-saves-XXXXXX) || fail "no temporary directory"
    trap 'unmount_below "$D"; rm -rf "$D"' EXIT
    chmod 755 "$D"
    cp "$PEXIL" "$D/pexil"
    cp "$EXAMPLES/features.txt" "$EXAMPLES/target.txt" "$D"/
    chmod 644 "$D"/*.txt
    PEXIL=$D/pexil
    FIT=(--task fit --x "$D/features.txt" --y "$D/target.txt" --numThreads 2 --timeLimit 200
        --randomState 7)
    FEATURES=$D/features.txt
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
    no_temp_file "$D"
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
    as_user $OWNER ln -s "$D/victim.bin" "$planted" ||
        fail "cannot plant the link"
    run -- "${FIT[@]}" --modelFile "$planted" --timeLimit 60000
    expect_rc 1
    expect_err "error: cannot write model file $planted" "error: engine run failed"
    no_search
    echo old >"$D/victim.txt"
    as_user $OWNER ln -s "$D/victim.txt" "$D/tmp/out-link"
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

# A user who owns a file x in a directory that another user saves to puts something else in
# its place while the save is under way: the save writes the file it checked, or nothing.
# Staged where the save is allowed, in a sticky directory of the attacker's (whose own files
# and links count as the directory owner's), against an ordinary user and root, 200 saves
# each way:
#   rename:        when the new file .x.tmp-… appears, a link to the user's private file is
#                  renamed over x; root goes on to replace x, an ordinary user (who cannot give
#                  the new file the attacker's ownership) writes x in place;
#   exchange-link: x has a second hard link, so it is written in place, and is exchanged in a
#                  loop with a third user's link to the private file;
#   exchange-file: the same with a hard link to a third user's file, which the save may not
#                  write there (a file planted in a shared directory) but could open.
case_swapped_link() {
    needs_root
    [[ -x ${SWAPPER:-} ]] || skip "no swapper program (SWAPPER)"
    shared_place
    program_file "$D/p.bin"
    mkdir "$D/drop" "$D/stranger"
    chown $TEAMMATE:$TEAMMATE "$D/drop"
    chmod 1777 "$D/drop"
    echo stranger >"$D/stranger/data"
    chown -R $STRANGER:$STRANGER "$D/stranger"
    chmod 666 "$D/stranger/data"
    local victim way kept i reply written refused touched before swapper saves=200
    for victim in $OWNER 0; do
        local secret=$D/private-$victim/secret
        mkdir "$D/private-$victim"
        echo secret >"$secret"
        chown -R $victim:$victim "$D/private-$victim"
        chmod 700 "$D/private-$victim"
        chmod 600 "$secret"
        for way in rename exchange-link exchange-file; do
            kept=$secret
            if [[ $way == rename ]]; then
                coproc SWAP { as_user $TEAMMATE "$SWAPPER" rename "$D/drop" x "$secret"; }
            else
                local ln=(ln -s "$secret")
                [[ $way == exchange-file ]] && kept=$D/stranger/data ln=(ln "$kept")
                as_user $TEAMMATE sh -c 'cd "$1" && echo attacker >x && chmod 666 x && ln x x2' _ \
                    "$D/drop" && as_user $STRANGER "${ln[@]}" "$D/drop/link" ||
                    fail "cannot stage the exchange"
                coproc SWAP { as_user $TEAMMATE "$SWAPPER" exchange "$D/drop" x link; }
            fi
            swapper=$SWAP_PID
            before=$(snapshot "$kept")
            written=0 refused=0 touched=0
            for ((i = 0; i < saves; i++)); do
                [[ $way != rename ]] || arm_swapper
                predict $victim -- "$D/drop/x"
                if [[ $(snapshot "$kept") != "$before" ]]; then
                    ((++touched))
                    before=$(snapshot "$kept")
                fi
                if ((rc == 0)); then
                    ((++written))
                else
                    expect_output_failed "$D/drop/x"
                    ((++refused))
                fi
            done
            stop_swapper
            echo "$way, as user $victim: $saves saves, $written written, $refused refused," \
                "$touched wrote ${kept#"$D"/}; $reply"
            ((touched == 0)) || fail "$touched saves wrote $kept"
            # The names exchanged still hold the attacker's file and what it was exchanged with.
            if [[ $way != rename ]]; then
                local name own=0 partner=0
                for name in x link; do
                    [[ $D/drop/$name -ef $D/drop/x2 ]] && ((++own))
                    [[ ($way == exchange-link && -L $D/drop/$name) ||
                        ($way == exchange-file && $D/drop/$name -ef $kept) ]] && ((++partner))
                done
                ((own == 1 && partner == 1)) ||
                    fail "a save replaced a file it had to write in place"
            fi
            rm -f "$D/drop/x" "$D/drop/x2" "$D/drop/link" "$D/drop/swapper-link"
        done
    done
}

# A link in a directory part of the path follows the rule of a link in the last part:
# another user's link in a sticky, world-writable directory, into the user's own directory,
# is not followed (the fit fails before its search); the user's own link there is.
case_link_in_directory_part() {
    needs_root
    shared_place
    program_file "$D/p.bin"
    run -- "${FIT[@]}" --modelFile "$D/m.bin" --timeLimit 100
    expect_rc 0
    mkdir -m 1777 "$D/tmp"
    local victim private before_model before_output
    for victim in $OWNER 0; do
        private=$D/private-$victim
        mkdir "$private"
        cp "$D/m.bin" "$private/m.bin"
        echo old >"$private/out.txt"
        chown -R $victim:$victim "$private"
        chmod 700 "$private"
        before_model=$(snapshot "$private/m.bin")
        before_output=$(snapshot "$private/out.txt")
        as_user $TEAMMATE ln -s "$private" "$D/tmp/work-$victim" || fail "cannot plant the link"
        predict $victim -- "$D/tmp/work-$victim/out.txt"
        expect_output_refused "$D/tmp/work-$victim/out.txt"
        run $victim -- "${FIT[@]}" --timeLimit 60000 --modelFile "$D/tmp/work-$victim/m.bin"
        expect_save_refused model "$D/tmp/work-$victim/m.bin"
        expect_untouched "$private/m.bin" "$before_model"
        expect_untouched "$private/out.txt" "$before_output"

        as_user $victim ln -s "$private" "$D/tmp/own-$victim"
        predict $victim -- "$D/tmp/own-$victim/out.txt"
        expect_rc 0
        (($(wc -l <"$private/out.txt") == 200)) || fail "the user's own link was not followed"
    done
}

# A file another user planted in a sticky, world-writable directory is refused, as the
# kernel's fs.protected_regular refuses it, whatever that setting: the planter never gets
# the output of an ordinary user or of root. The user's own file there is saved.
case_planted_file() {
    needs_root
    shared_place
    program_file "$D/p.bin"
    mkdir -m 1777 "$D/tmp"
    as_user $TEAMMATE sh -c 'cd "$1" && : >m.bin && echo planted >out.txt &&
        chmod 666 m.bin out.txt' _ "$D/tmp" || fail "cannot plant the files"
    local model output victim
    model=$(snapshot "$D/tmp/m.bin")
    output=$(snapshot "$D/tmp/out.txt")
    for victim in $OWNER 0; do
        run $victim -- "${FIT[@]}" --timeLimit 60000 --modelFile "$D/tmp/m.bin"
        expect_save_refused model "$D/tmp/m.bin"
        predict $victim -- "$D/tmp/out.txt"
        expect_output_refused "$D/tmp/out.txt"
        expect_untouched "$D/tmp/m.bin" "$model"
        expect_untouched "$D/tmp/out.txt" "$output"

        predict $victim -- "$D/tmp/own-$victim.txt"
        expect_rc 0
        predict $victim -- "$D/tmp/own-$victim.txt"
        expect_rc 0; expect_err
    done
}

# A new file in a directory with a default ACL gets what `touch` gets there (the ACL, not
# the umask, decides); a replaced file keeps its own ACL, here none, not the default.
case_default_acl() {
    mkdir acl
    setfacl -m d:u:$OWNER:rw,d:g::---,d:o::---,d:m::rw acl 2>/dev/null ||
        skip "no setfacl, or a file system without ACLs"
    umask 022
    touch acl/touched
    run -- "${FIT[@]}" --programFile acl/p.bin --timeLimit 100
    expect_rc 0
    run -- "${FIT[@]}" --modelFile acl/m.bin --timeLimit 100
    expect_rc 0
    PROGRAM=acl/p.bin
    predict -- acl/out.txt
    expect_rc 0
    local file
    for file in p.bin m.bin out.txt; do
        [[ $(getfacl -cp acl/$file) == "$(getfacl -cp acl/touched)" ]] ||
            fail "acl/$file has"$'\n'"$(getfacl -cp acl/$file)"$'\n'"where touch gives"$'\n'"$(
                getfacl -cp acl/touched)"
    done

    setfacl -b acl/m.bin acl/touched
    chmod 640 acl/m.bin acl/touched
    run -- "${FIT[@]}" --modelFile acl/m.bin --timeLimit 100
    expect_rc 0
    [[ $(getfacl -cp acl/m.bin) == "$(getfacl -cp acl/touched)" ]] ||
        fail "the replaced file has"$'\n'"$(getfacl -cp acl/m.bin)"
}

# The new file's name cannot be guessed: another user who learns the pid of a fit and
# creates every name that a pid and a counter would give (.m.bin.tmp-PID-0 to -99) in the
# shared directory before the fit starts does not make its save fail.
case_guessed_names() {
    needs_root
    shared_place
    mkdir -m 1777 "$D/share"
    mkfifo -m 666 "$D/pid" "$D/go"
    last_cmd="pexil ${FIT[*]} --modelFile $D/share/m.bin, after the names of its pid were taken"
    as_user $OWNER bash -c 'echo $$ >"$1" && read -r _ <"$2" && exec "${@:3}"' _ "$D/pid" "$D/go" \
        "$PEXIL" "${FIT[@]}" --modelFile "$D/share/m.bin" >"$W/out" 2>"$W/err" &
    local fit=$!
    as_user $TEAMMATE bash -c 'read -r pid <"$1" &&
        for n in {0..99}; do : >"$2/.m.bin.tmp-$pid-$n" || exit 1; done &&
        echo go >"$3"' _ "$D/pid" "$D/share" "$D/go" || {
        kill $fit
        fail "cannot take the names"
    }
    wait $fit
    rc=$?
    expect_rc 0; expect_err
    [[ $(stat -c %u "$D/share/m.bin") == "$OWNER" ]] || fail "no model was saved"
    (($(ls -A "$D/share" | wc -l) == 101)) || fail "the directory holds"$'\n'"$(ls -A "$D/share")"
}

# A file size limit (`ulimit -f`) fails a save that exceeds it with its message instead of
# ending the run: a replaced model stays whole and no new file is left; one written in place
# (it has a second hard link) may be cut, and the failure is reported.
case_file_size_limit() {
    run -- "${FIT[@]}" --modelFile m.bin
    expect_rc 0
    cp m.bin m.0
    (($(stat -c %s m.bin) > 20 * 1024)) || fail "set-up: the model is smaller than the limit"
    local way
    for way in replaced "in place"; do
        [[ $way == "in place" ]] && ln m.bin m.link
        ulimit -S -f 20
        run -- "${FIT[@]}" --modelFile m.bin --timeLimit 100
        ulimit -S -f unlimited
        expect_rc 1
        expect_err "error: cannot write model file m.bin" "error: engine run failed"
        no_temp_file .
        [[ $way == "in place" ]] || expect_same m.0 m.bin
    done
    [[ m.bin -ef m.link ]] || fail "the model written in place was replaced"
}

# An append-only or immutable model fails a fit before its search, with the save's message,
# and leaves nothing in its directory; neither is an output table written.
case_append_only() {
    needs_root "to set append-only and immutable flags"
    mkdir files
    run -- "${FIT[@]}" --modelFile files/m.bin
    expect_rc 0
    program_file p.bin
    echo old >files/out.txt
    trap 'chattr -a -i "$W"/files/* 2>/dev/null' EXIT
    local flag listing model output
    listing=$(ls -A files)
    model=$(snapshot files/m.bin)
    output=$(snapshot files/out.txt)
    for flag in a i; do
        chattr +$flag files/m.bin files/out.txt 2>/dev/null ||
            skip "chattr +$flag is not supported on this file system"
        run -- "${FIT[@]}" --timeLimit 60000 --modelFile files/m.bin
        expect_save_refused model files/m.bin
        predict -- files/out.txt
        expect_output_refused files/out.txt
        chattr -$flag files/m.bin files/out.txt
        [[ $(ls -A files) == "$listing" ]] || fail "the directory holds"$'\n'"$(ls -A files)"
        expect_untouched files/m.bin "$model"
        expect_untouched files/out.txt "$output"
    done
}

# A replacement by an ordinary user clears the set-user-id bit, and the set-group-id bit of a
# group-executable file, as the system clears them when such a user writes the file; root's
# replacement keeps them.
case_set_id_bits() {
    needs_root
    shared_place
    mkdir "$D/own"
    chown $OWNER "$D/own"
    local model=$D/own/m.bin row
    run $OWNER -- "${FIT[@]}" --modelFile "$model" --timeLimit 100
    expect_rc 0
    for row in 6754:754 6744:2744; do
        chmod "${row%:*}" "$model"
        run $OWNER -- "${FIT[@]}" --modelFile "$model" --timeLimit 100
        expect_rc 0
        [[ $(stat -c %a "$model") == "${row#*:}" ]] ||
            fail "mode ${row%:*} saved by its owner became $(stat -c %a "$model")"
        chmod "${row%:*}" "$model"
        run -- "${FIT[@]}" --modelFile "$model" --timeLimit 100
        expect_rc 0
        [[ $(stat -c %u:%a "$model") == "$OWNER:${row%:*}" ]] ||
            fail "mode ${row%:*} saved by root became $(stat -c %u:%a "$model")"
    done
}

# A file the user may write, in a directory the user may not write, is written in place, as
# a shell's `>` writes it.
case_unwritable_directory() {
    needs_root
    shared_place
    program_file "$D/p.bin"
    mkdir "$D/ro"
    chown $OWNER "$D/ro"
    run $OWNER -- "${FIT[@]}" --modelFile "$D/ro/m.bin" --timeLimit 100
    expect_rc 0
    echo old >"$D/ro/out.txt"
    chown $OWNER "$D/ro/out.txt"
    chmod 666 "$D/ro/m.bin" "$D/ro/out.txt"
    chmod 555 "$D/ro"
    local model output
    model=$(snapshot "$D/ro/m.bin")
    output=$(snapshot "$D/ro/out.txt")
    run $OWNER -- "${FIT[@]}" --modelFile "$D/ro/m.bin" --timeLimit 100
    expect_rc 0; expect_err
    predict $OWNER -- "$D/ro/out.txt"
    expect_rc 0; expect_err
    (($(wc -l <"$D/ro/out.txt") == 200)) || fail "the output was not written"
    [[ $(snapshot "$D/ro/m.bin") != "$model" ]] || fail "the model was not written"
    [[ $(stat -c %i "$D/ro/m.bin") == "${model%% *}" &&
        $(stat -c %i "$D/ro/out.txt") == "${output%% *}" ]] || fail "a file was replaced"
}

# Root's replacement of another user's file is a new file with the old one's owner, group
# and mode.
case_owner_kept() {
    needs_root "to save another user's file as root"
    run -- "${FIT[@]}" --modelFile m.bin --timeLimit 100
    expect_rc 0
    chown $OWNER:$TEAM m.bin
    chmod 640 m.bin
    local inode
    inode=$(stat -c %i m.bin)
    run -- "${FIT[@]}" --modelFile m.bin --timeLimit 100
    expect_rc 0; expect_err
    [[ $(stat -c %u:%g:%a m.bin) == "$OWNER:$TEAM:640" ]] ||
        fail "the model became $(stat -c %u:%g:%a m.bin)"
    [[ $(stat -c %i m.bin) != "$inode" ]] || fail "the model was written in place"
}

# A file whose mode the new file cannot take is written in place instead: the system drops
# the set-group-id bit of a new file whose group (here the group of a set-group-id
# directory) the user is not in. The file keeps its owner and group, and the mode a shell's
# `>` by that user leaves it (the system may take the bit from such a writer too).
case_mode_not_taken() {
    needs_root
    shared_place
    mkdir "$D/team"
    chown $OWNER:$TEAM "$D/team"
    chmod 2775 "$D/team"
    local model=$D/team/m.bin before
    run $OWNER -- "${FIT[@]}" --modelFile "$model" --timeLimit 100
    expect_rc 0
    touch "$D/team/shell.txt"
    chown $OWNER:$TEAM "$D/team/shell.txt"
    chmod 2664 "$model" "$D/team/shell.txt"
    as_user $OWNER sh -c 'echo new >"$1"' _ "$D/team/shell.txt" || fail "the shell cannot write"
    before=$(snapshot "$model")
    run "$OWNER:" -- "${FIT[@]}" --modelFile "$model" --timeLimit 100
    expect_rc 0; expect_err
    local expected
    expected=${before%% *}:$OWNER:$TEAM:$(stat -c %a "$D/team/shell.txt")
    [[ $(stat -c %i:%u:%g:%a "$model") == "$expected" ]] ||
        fail "inode:owner:group:mode became $(stat -c %i:%u:%g:%a "$model"), expected $expected"
    [[ $(snapshot "$model") != "$before" ]] || fail "the model was not written"
}

# A file with more extended attributes than one listing returns (E2BIG: over 64 KiB of
# names, which tmpfs holds) keeps every one of them.
case_many_attributes() {
    [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]] || skip "/dev/shm is no tmpfs"
    D=$(mktemp -d /dev/shm/pexil-saves-XXXXXX) || skip "cannot write /dev/shm"
    trap 'rm -rf "$D"' EXIT
    run -- "${FIT[@]}" --modelFile "$D/m.bin" --timeLimit 100
    expect_rc 0
    local n before
    {
        echo "# file: $D/m.bin"
        for ((n = 0; n < 400; n++)); do printf 'user.%0200d="%d"\n' $n $n; done
    } >attributes
    setfattr --restore=attributes 2>/dev/null || skip "no setfattr, or no user attributes on tmpfs"
    getfattr -m - "$D/m.bin" 2>&1 | grep -q 'Argument list too long' ||
        skip "the attributes are listed at once here"
    before=$(snapshot "$D/m.bin")
    run -- "${FIT[@]}" --modelFile "$D/m.bin" --timeLimit 100
    expect_rc 0; expect_err
    [[ $(snapshot "$D/m.bin") != "$before" ]] || fail "the model was not written"
    for ((n = 0; n < 400; n++)); do
        [[ $(getfattr --only-values -n "user.$(printf %0200d $n)" "$D/m.bin") == "$n" ]] ||
            fail "attribute $n was lost"
    done
}

# A chain of as many links as the system follows in one path (40) is followed; one more is
# refused.
case_link_chain() {
    program_file p.bin
    echo old >out.txt
    ln -s out.txt link1
    local n
    for ((n = 2; n <= 41; n++)); do ln -s link$((n - 1)) link$n; done
    cat link40 >/dev/null 2>&1 && ! cat link41 >/dev/null 2>&1 ||
        skip "the system follows another number of links"
    predict -- link41
    expect_output_refused link41
    expect_lines out.txt old
    predict -- link40
    expect_rc 0; expect_err
    (($(wc -l <out.txt) == 200)) || fail "the output was not written through the links"
    [[ -L link1 && -L link40 ]] || fail "a link was replaced"
}

# A path through /proc/self/fd names a descriptor the run was given: the file it is open on
# is written (and cut to the new content), whether opened for writing or reading and writing.
case_proc_fd() {
    program_file p.bin
    predict -- expected.txt
    expect_rc 0
    local redirect
    for redirect in '>' '<>'; do
        yes stale | head -n 1000 >out.txt
        if [[ $redirect == '>' ]]; then
            predict -- /proc/self/fd/3 3>out.txt
        else
            predict -- /proc/self/fd/3 3<>out.txt
        fi
        expect_rc 0; expect_err
        expect_same expected.txt out.txt
    done
}

# A bind-mounted file saved by an ordinary user is written in place, so the file it is bound
# to holds the new content: in a directory the user may not write, and in one on a full file
# system, where a new file has no room.
case_mounted_file_as_user() {
    needs_root
    shared_place
    mkdir "$D/ro" "$D/full"
    mount -t tmpfs -o size=64k tmpfs "$D/full" 2>/dev/null || skip "mounts are not allowed here"
    chown $OWNER "$D/full"
    cat /dev/zero >"$D/full/filler" 2>/dev/null
    local place source
    for place in ro full; do
        source=$D/source-$place.bin
        touch "$source" "$D/$place/m.bin"
        chown $OWNER:$OWNER "$source" "$D/$place/m.bin"
        mount --bind "$source" "$D/$place/m.bin" || fail "cannot bind-mount a file"
        run $OWNER -- "${FIT[@]}" --modelFile "$D/$place/m.bin" --timeLimit 100
        expect_rc 0; expect_err
        [[ -s $source ]] || fail "the file bound in $place was not written"
        umount "$D/$place/m.bin" || fail "cannot unmount"
    done
}

# A link in /proc (/proc/self/cwd, /proc/PID/cwd, /dev/fd/N) leads to the directory it
# stands for, as the system follows it, not to a path spelt like its text: a directory that
# was removed takes no file, though a directory named like the link's text ("NAME (deleted)")
# exists. The user's own look-alikes, for the run's own working directory, another process's
# and a descriptor the run was given (a fit fails before its search); as root, a look-alike
# another user left open to all in a shared sticky directory, for an ordinary user and root.
case_removed_directory() {
    program_file "$W/p.bin"
    mkdir gone-self gone-pid gone-fd "gone-self (deleted)" "gone-pid (deleted)" \
        "gone-fd (deleted)"
    cd gone-pid || fail "cannot enter gone-pid"
    sleep 300 </dev/null >/dev/null 2>&1 &
    local sleeper=$!
    at_exit "kill $sleeper 2>/dev/null"
    exec 3<"$W/gone-fd"
    cd "$W/gone-self" || fail "cannot enter gone-self"
    rmdir "$W/gone-self" "$W/gone-pid" "$W/gone-fd" || fail "cannot remove the directories"
    predict -- /proc/self/cwd/out.txt
    cd "$W" || fail "cannot leave the removed directory"
    expect_output_refused /proc/self/cwd/out.txt
    predict -- "/proc/$sleeper/cwd/out.txt"
    expect_output_refused "/proc/$sleeper/cwd/out.txt"
    run -- "${FIT[@]}" --timeLimit 60000 --modelFile /dev/fd/3/model.bin
    expect_save_refused model /dev/fd/3/model.bin
    exec 3<&-
    kill $sleeper
    local look
    for look in *" (deleted)"; do
        [[ -z $(ls -A "$look") ]] || fail "the save went to $look: $(ls -A "$look")"
    done

    needs_root
    shared_place
    program_file "$D/p.bin"
    mkdir -m 1777 "$D/tmp"
    local victim work
    for victim in $OWNER 0; do
        work=$D/tmp/work-$victim
        as_user $victim mkdir "$work" && as_user $TEAMMATE mkdir -m 777 "$work (deleted)" ||
            fail "cannot make the directories"
        cd "$work" || fail "cannot enter $work"
        as_user $victim rmdir "$work" || fail "cannot remove $work"
        predict $victim -- /proc/self/cwd/out.txt
        cd "$W" || fail "cannot leave the removed directory"
        expect_output_refused /proc/self/cwd/out.txt
        [[ -z $(ls -A "$work (deleted)") ]] ||
            fail "user $victim's save went to the look-alike: $(ls -A "$work (deleted)")"
    done
}

# Root's save through /proc/PID/cwd or /proc/PID/root, of a process in a mount namespace of
# its own (as a container's is), goes to that process's directory on the file system mounted
# there, not to the host's directory of the same name.
case_other_mount_namespace() {
    needs_root "to mount in a namespace of its own"
    command -v unshare >/dev/null || skip "no unshare"
    shared_place
    program_file "$D/p.bin"
    predict -- "$D/expected.txt"
    expect_rc 0
    mkdir "$D/place"
    unshare -m sh -c 'mount -t tmpfs tmpfs "$1" && cd "$1" && : >"$2" && exec sleep 120' _ \
        "$D/place" "$W/ready" </dev/null >/dev/null 2>&1 &
    local holder=$! n
    at_exit "kill $holder 2>/dev/null"
    for ((n = 0; n < 100; n++)); do
        [[ -e $W/ready ]] && break
        kill -0 $holder 2>/dev/null || skip "mounts in a namespace of its own are not allowed here"
        sleep 0.05
    done
    [[ -e $W/ready ]] || fail "the process in its own namespace did not start"
    local path
    for path in "/proc/$holder/cwd/out.txt" "/proc/$holder/root$D/place/root.txt"; do
        predict -- "$path"
        expect_rc 0; expect_err
        [[ -z $(ls -A "$D/place") ]] || fail "$path was saved on the host: $(ls -A "$D/place")"
        expect_same "$D/expected.txt" "$path"
    done
    kill $holder
}

# A user whose working directory lies below a directory the user may not search saves
# through /proc/self/cwd into that working directory, as a shell's `>` does. As root, the
# directories are another user's, who runs the saves (root may search anything).
case_unsearchable_cwd() {
    local place=$W as=()
    if ((EUID == 0)); then
        shared_place
        place=$D as=($OWNER)
    fi
    program_file "$place/p.bin"
    predict -- "$place/expected.txt"
    expect_rc 0
    mkdir -p "$place/locked/work"
    ((EUID == 0)) && chown -R $OWNER "$place/locked"
    at_exit "chmod 755 '$place/locked'"
    cd "$place/locked/work" || fail "cannot enter the working directory"
    chmod 0 "$place/locked"
    predict "${as[@]}" -- /proc/self/cwd/out.txt
    expect_rc 0; expect_err
    run "${as[@]}" -- "${FIT[@]}" --timeLimit 100 --modelFile /proc/self/cwd/m.bin
    expect_rc 0; expect_err
    chmod 755 "$place/locked"
    cd "$W" || fail "cannot leave the working directory"
    expect_same "$place/expected.txt" "$place/locked/work/out.txt"
    [[ -s $place/locked/work/m.bin ]] || fail "the model was not saved"
}

# On a file system out of room, with no free block and inode space for one more file but not
# for its extended attribute, a save that cannot give the new file the old one's attribute
# fails with its message, removes the new file and leaves the old one whole, attribute and
# all: it is not written in place, where the full disk would cut it. The owner's save and
# root's.
case_full_file_system() {
    needs_root
    shared_place
    program_file "$D/p.bin"
    mkdir "$D/full"
    mount -t tmpfs -o size=64k,nr_inodes=8 tmpfs "$D/full" 2>/dev/null ||
        skip "mounts are not allowed here"
    chown $OWNER:$OWNER "$D/full"
    local out=$D/full/out.txt note n=0 i=0
    printf -v note '%0600d' 0
    seq -f 'old line %g' 100 >"$out"
    chown $OWNER:$OWNER "$out"
    setfattr -n user.note -v "$note" "$out" 2>/dev/null || skip "no user attributes on tmpfs"
    cat /dev/zero 2>/dev/null >"$D/full/zeros"
    # Takes every inode, then the inode space left with small attributes, then gives one back.
    while : 2>/dev/null >"$D/full/inode-$n"; do ((++n)); done
    while setfattr -n "user.pad$i" -v x "$D/full/inode-0" 2>/dev/null; do ((++i)); done
    ((n >= 2)) && rm "$D/full/inode-$((n - 1))" || skip "the file system took too few files"
    if ! : 2>/dev/null >"$D/full/probe" ||
        setfattr -n user.note -v "$note" "$D/full/probe" 2>/dev/null; then
        skip "cannot make a new file's attribute fail here"
    fi
    rm "$D/full/probe"
    local before saver
    before=$(snapshot "$out")
    for saver in $OWNER 0; do
        predict $saver -- "$out"
        expect_output_failed "$out"
        expect_untouched "$out" "$before"
        [[ $(getfattr --absolute-names --only-values -n user.note "$out") == "$note" ]] ||
            fail "the attribute was lost"
        no_temp_file "$D/full"
    done
}

# Running out of descriptors (`ulimit -n`) at any step of a save fails it or lets it
# complete; the old file is never written in place instead, where a file size limit cut it.
# For each limit a prediction into an existing 1000-line table either replaces it whole (a
# new file holding the predictions) or fails, leaving the table as it was and no new file.
case_descriptor_limit() {
    program_file "$W/p.bin"
    predict -- expected.txt
    expect_rc 0
    (($(stat -c %s expected.txt) > 2048)) || fail "set-up: the predictions fit the size limit"
    local size files fd before
    for size in 2 unlimited; do
        for files in {4..12}; do
            seq 1000 >out.txt
            before=$(snapshot out.txt)
            last_cmd="ulimit -n $files -f $size; pexil --task predict ... --y out.txt"
            (
                # Only the standard streams are passed on, so the limit counts pexil's own.
                for fd in $(ls /proc/$BASHPID/fd); do ((fd > 2)) && eval "exec $fd>&-"; done
                ulimit -S -n "$files" && ulimit -S -f "$size" && exec "$PEXIL" --task predict \
                    --x "$FEATURES" --y out.txt --programFile "$PROGRAM"
            ) >"$W/out" 2>"$W/err"
            rc=$?
            if ((rc == 0)); then
                [[ $(stat -c %i out.txt) != "${before%% *}" ]] ||
                    fail "written in place under ulimit -n $files -f $size"
                expect_same expected.txt out.txt
            else
                expect_rc 1
                expect_untouched out.txt "$before"
            fi
            no_temp_file .
        done
    done
}

# hold_lease FILE KIND: the swapper holds a KIND (read or write) lease on FILE, logging to
# lease.log, as process $holder; skips the case when the system grants none.
hold_lease() {
    "$SWAPPER" lease "$1" "$2" </dev/null >lease.log 2>&1 &
    holder=$!
    at_exit "kill $holder 2>/dev/null"
    local n
    for ((n = 0; n < 100; n++)); do
        [[ -s lease.log ]] && break
        sleep 0.05
    done
    if [[ $(head -n 1 lease.log) != leased ]]; then
        wait $holder
        skip "no $2 lease: $(cat lease.log)"
    fi
}

# A file written in place (it has a second hard link) on which another process holds a read
# lease is written once the holder, told of the write, releases the lease: the save waits as
# a shell's `>` waits, instead of failing.
case_leased_file() {
    [[ -x ${SWAPPER:-} ]] || skip "no swapper program (SWAPPER)"
    program_file "$W/p.bin"
    predict -- expected.txt
    expect_rc 0
    echo old >out.txt
    ln out.txt out.link
    local holder
    hold_lease out.txt read
    predict -- out.txt
    wait $holder
    [[ $(cat lease.log) == $'leased\nbroken' ]] || fail "the lease holder says: $(cat lease.log)"
    expect_rc 0; expect_err
    expect_same expected.txt out.txt
    [[ out.txt -ef out.link ]] || fail "the leased file was replaced"
}

# The output is the process's own standard output or error only when it is the same file,
# device and inode: on two fresh file systems whose first files have the same inode number,
# a table on one is saved to its own file, while a stream goes to a log on the other, which
# gets only what is logged.
case_same_inode_other_mount() {
    needs_root "to mount file systems"
    shared_place
    program_file "$D/p.bin"
    predict -- "$D/expected.txt"
    expect_rc 0
    mkdir "$D/a" "$D/b"
    local stream log=$D/a/log.txt out=$D/b/out.txt
    local -a logged
    for stream in 1 2; do
        mount -t tmpfs tmpfs "$D/a" 2>/dev/null && mount -t tmpfs tmpfs "$D/b" 2>/dev/null ||
            skip "mounts are not allowed here"
        echo old >"$out"
        : >"$log"
        [[ $(stat -c %i "$log") == $(stat -c %i "$out") ]] ||
            skip "the two file systems numbered their first files differently"
        last_cmd="pexil --task predict --x features.txt --y $out --programFile p.bin $stream>$log"
        if ((stream == 1)); then
            "$PEXIL" --task predict --x "$FEATURES" --y "$out" --programFile "$PROGRAM" \
                >"$log" 2>"$W/err"
            logged=("load program size=626" "model loaded" "run predict task"
                "save results to $out" "Done...")
        else
            "$PEXIL" --task predict --x "$FEATURES" --y "$out" --programFile "$PROGRAM" \
                2>"$log" >"$W/out"
            logged=()
        fi
        rc=$?
        expect_rc 0
        expect_same "$D/expected.txt" "$out"
        expect_lines "$log" "${logged[@]}"
        umount "$D/a" && umount "$D/b" || fail "cannot unmount"
    done
}

# A world-writable directory without the sticky bit is no shared directory as /tmp is: there
# another user's file that the saver may write is saved, and another user's link followed,
# by an ordinary user and by root.
case_shared_without_sticky() {
    needs_root
    shared_place
    program_file "$D/p.bin"
    predict -- "$D/expected.txt"
    expect_rc 0
    mkdir -m 777 "$D/open"
    chown $TEAMMATE:$TEAMMATE "$D/open"
    local saver file link own
    for saver in $OWNER 0; do
        file=$D/open/file-$saver link=$D/open/link-$saver own=$D/own-$saver/out.txt
        mkdir "$D/own-$saver"
        echo old >"$own"
        chown -R $saver:$saver "$D/own-$saver"
        as_user $STRANGER sh -c 'echo planted >"$1" && chmod 666 "$1" && ln -s "$2" "$3"' _ \
            "$file" "$own" "$link" || fail "cannot stage the other user's file and link"
        predict $saver -- "$file"
        expect_rc 0; expect_err
        expect_same "$D/expected.txt" "$file"
        [[ $(stat -c %u:%a "$file") == "$STRANGER:666" ]] ||
            fail "the file became $(stat -c %u:%a "$file")"
        predict $saver -- "$link"
        expect_rc 0; expect_err
        expect_same "$D/expected.txt" "$own"
        [[ -L $link ]] || fail "the link was replaced"
    done
}

# A file written in place (it has a second hard link) is opened only if it is the file the
# walk found: a FIFO that a third user planted in the shared sticky directory, or that user's
# link to a FIFO, exchanged with it in a loop, is never opened, and no save hangs on it. A
# reader blocked on the FIFO counts every open for writing; rounds without one show a save
# that would wait for a reader. An ordinary user and root save, 100 times a round; each save
# writes the file or is refused, and the names exchanged still hold what they held.
case_fifo_swapped_in() {
    needs_root
    [[ -x ${SWAPPER:-} ]] || skip "no swapper program (SWAPPER)"
    shared_place
    program_file "$D/p.bin"
    predict -- "$D/expected.txt"
    expect_rc 0
    mkdir "$D/drop" "$D/stranger"
    chown $TEAMMATE:$TEAMMATE "$D/drop"
    chmod 1777 "$D/drop"
    chown $STRANGER:$STRANGER "$D/stranger"
    local fifo=$D/stranger/fifo x=$D/drop/x
    as_user $STRANGER mkfifo -m 666 "$fifo" || fail "cannot make the FIFO"
    local saver round i reply swapper detector written refused saves=100
    for saver in $OWNER 0; do
        for round in link+reader link fifo fifo+reader; do
            local other=(ln -s "$fifo")
            [[ $round == fifo* ]] && other=(ln "$fifo")
            as_user $TEAMMATE sh -c 'cd "$1" && echo attacker >x && chmod 666 x && ln x x2' _ \
                "$D/drop" && as_user $STRANGER "${other[@]}" "$D/drop/other" ||
                fail "cannot stage the exchange"
            : >"$W/opens"
            detector=
            if [[ $round == *+reader ]]; then
                bash -c 'while :; do : <"$1"; echo >>"$2"; done' _ "$fifo" "$W/opens" \
                    </dev/null >/dev/null 2>&1 &
                detector=$!
                at_exit "kill $detector 2>/dev/null"
            fi
            coproc SWAP { as_user $TEAMMATE "$SWAPPER" exchange "$D/drop" x other; }
            swapper=$SWAP_PID
            written=0 refused=0
            for ((i = 0; i < saves; i++)); do
                last_cmd="timeout 20 pexil --task predict ... --y $x, as user $saver"
                as_user "$saver:$TEAM" timeout 20 "$PEXIL" --task predict --x "$FEATURES" \
                    --y "$x" --programFile "$PROGRAM" >"$W/out" 2>"$W/err"
                rc=$?
                ((rc != 124)) || fail "a save hung ($round, as user $saver)"
                if ((rc == 0)); then
                    expect_same "$D/expected.txt" "$D/drop/x2"
                    ((++written))
                else
                    expect_output_failed "$x"
                    ((++refused))
                fi
            done
            stop_swapper
            if [[ -n $detector ]]; then
                kill $detector
                wait $detector 2>/dev/null
            fi
            echo "$round, as user $saver: $saves saves, $written written, $refused refused," \
                "$(wc -l <"$W/opens") opens of the FIFO; $reply"
            (($(wc -l <"$W/opens") == 0)) || fail "saves opened the FIFO ($round, as user $saver)"
            [[ -p $fifo ]] || fail "the FIFO was replaced"
            local name own=0 partner=0
            for name in x other; do
                [[ $D/drop/$name -ef $D/drop/x2 ]] && ((++own))
                [[ ($round == link* && -L $D/drop/$name) ||
                    ($round == fifo* && $D/drop/$name -ef $fifo) ]] && ((++partner))
            done
            ((own == 1 && partner == 1)) || fail "a save replaced a name it had to write in place"
            rm -f "$x" "$D/drop/x2" "$D/drop/other"
        done
    done
}

# A name as long as the system allows leaves room for the new file's name beside it: a
# prediction and a fit replace existing files whose names have 246 and 255 characters.
case_long_name() {
    program_file "$W/p.bin"
    predict -- expected.txt
    expect_rc 0
    local length output model file
    local -A inode
    for length in 246 255; do
        printf -v output '%*s' $length ''
        output=${output// /o} model=${output//o/m}
        echo old >"$output"
        : >"$model"
        for file in "$output" "$model"; do inode[$file]=$(stat -c %i "$file"); done
        predict -- "$W/$output"
        expect_rc 0; expect_err
        expect_same expected.txt "$output"
        run -- "${FIT[@]}" --timeLimit 100 --modelFile "$W/$model"
        expect_rc 0; expect_err
        [[ -s $model ]] || fail "the model of $length characters was not saved"
        for file in "$output" "$model"; do
            [[ $(stat -c %i "$file") != "${inode[$file]}" ]] ||
                fail "the file ${file:0:8}… of $length characters was written in place"
        done
        no_temp_file .
    done
}

# closed_run FDS ARGS...: like run, but pexil starts with the descriptors FDS (such as "0 2")
# closed; its open streams go to $W/out and $W/err.
closed_run() {
    local fds=$1 fd
    shift
    last_cmd="pexil $*, descriptors $fds closed"
    (
        exec >"$W/out" 2>"$W/err"
        for fd in $fds; do exec {fd}>&-; done
        exec "$PEXIL" "$@"
    )
    rc=$?
}

# A run started with standard input, output or error closed, or all three, saves as with the
# streams open, though what it opens for the save (of a path with a directory part) takes the
# closed streams' numbers: a prediction replaces an existing table, a fit an existing model,
# and no new file is left. With standard output closed the run's prints fail, which fails a
# run that succeeded (`error: cannot write standard output`); /dev/stdout then names no file
# to save, while /dev/null is saved.
case_closed_streams() {
    cp "$FEATURES" features.txt
    FEATURES=$W/features.txt
    program_file p.bin
    mkdir a
    predict -- a/expected.txt
    expect_rc 0
    run -- "${FIT[@]}" --timeLimit 100 --modelFile a/m.bin
    expect_rc 0
    local closed inode sum task
    for closed in 0 1 2 "0 1 2"; do
        echo old >a/out.txt
        inode=$(stat -c %i a/m.bin) sum=$(cksum <a/m.bin)
        for task in predict fit; do
            if [[ $task == predict ]]; then
                closed_run "$closed" --task predict --x "$FEATURES" --y a/out.txt \
                    --programFile p.bin
            else
                closed_run "$closed" "${FIT[@]}" --timeLimit 100 --modelFile a/m.bin
            fi
            if [[ $closed == *1* ]]; then
                expect_rc 1
                [[ $closed == *2* ]] || expect_err "error: cannot write standard output"
            else
                expect_rc 0
                [[ $closed == *2* ]] || expect_err
                grep -qx "model loaded" out && [[ $(tail -n 1 out) == Done... ]] ||
                    fail "the $task printed otherwise"
            fi
        done
        expect_same a/expected.txt a/out.txt
        [[ -s a/m.bin && ($(stat -c %i a/m.bin) != "$inode" || $(cksum <a/m.bin) != "$sum") ]] ||
            fail "the model was not saved with descriptors $closed closed"
        no_temp_file a
        run -- --task predict --x "$FEATURES" --y /dev/null --modelFile a/m.bin
        expect_rc 0; expect_err
        grep -qx "model loaded" out ||
            fail "the model saved with descriptors $closed closed was not loaded"
    done

    local listing features program
    listing=$(find . | sort) features=$(snapshot features.txt) program=$(snapshot p.bin)
    closed_run 1 --task predict --x "$FEATURES" --y /dev/stdout --programFile p.bin
    expect_rc 1
    grep -qx "error: engine run failed" err || fail "/dev/stdout was saved"
    [[ $(find . | sort) == "$listing" ]] ||
        fail "a file was made: $(find . | sort | comm -13 <(echo "$listing") -)"
    expect_untouched features.txt "$features"
    expect_untouched p.bin "$program"
    closed_run 1 --task predict --x "$FEATURES" --y /dev/null --programFile p.bin
    expect_rc 1
    expect_err "error: cannot write standard output"
}

# A file on which another process holds a write lease, which any open breaks, is read or
# saved once the holder, told of the open, lets it go: a prediction into it (it has one link,
# so it is replaced) and a prediction or fit that reads it as program or model file wait for
# the holder as a shell's `>` or `cat` waits, instead of failing.
case_write_leased_file() {
    [[ -x ${SWAPPER:-} ]] || skip "no swapper program (SWAPPER)"
    program_file "$W/p.bin"
    predict -- expected.txt
    expect_rc 0
    run -- "${FIT[@]}" --timeLimit 100 --modelFile m.bin
    expect_rc 0
    echo old >out.txt
    local file holder
    for file in out.txt p.bin m.bin; do
        hold_lease "$file" write
        case $file in
            out.txt) predict -- out.txt ;;
            p.bin) predict -- from-program.txt ;;
            m.bin) run -- "${FIT[@]}" --timeLimit 100 --modelFile m.bin ;;
        esac
        wait $holder
        [[ $(cat lease.log) == $'leased\nbroken' ]] ||
            fail "the holder of the lease on $file says: $(cat lease.log)"
        expect_rc 0; expect_err
        [[ $file == out.txt ]] || grep -qx "model loaded" out || fail "$file was not loaded"
    done
    expect_same expected.txt out.txt
    expect_same expected.txt from-program.txt
    no_temp_file .
}

# The owner of a shared sticky directory exchanges (renameat2 RENAME_EXCHANGE) a user's file
# there with a file of their own, mode 000 or 644, when the user's save of it has begun (its
# new file appears). Neither file is written, whatever the other's mode: the save, which
# holds the user's file, fails, or, where the exchange came after its rename, has saved a new
# file. 10 saves for each mode, each of a freshly staged pair.
case_exchanged_by_directory_owner() {
    needs_root
    [[ -x ${SWAPPER:-} ]] || skip "no swapper program (SWAPPER)"
    shared_place
    program_file "$D/p.bin"
    predict -- "$D/expected.txt"
    expect_rc 0
    local share=$D/share
    mkdir -m 1777 "$share"
    chown $TEAMMATE:$TEAMMATE "$share"
    coproc SWAP { as_user $TEAMMATE "$SWAPPER" exchange-once "$share" out.txt theirs; }
    local swapper=$SWAP_PID mode i reply mine theirs name new written failed
    # held FD: what a write would change of the file the test holds open as FD.
    held() {
        stat -L -c '%i %a %u:%g %s %y' /proc/$$/fd/$1 && cksum </proc/$$/fd/$1
    }
    arm_swapper
    for mode in 000 644; do
        written=0 failed=0
        for ((i = 0; i < 10; i++)); do
            rm -f "$share/out.txt" "$share/theirs"
            echo old >"$share/out.txt"
            echo theirs >"$share/theirs"
            chown $OWNER:$OWNER "$share/out.txt"
            chown $TEAMMATE:$TEAMMATE "$share/theirs"
            chmod $mode "$share/theirs"
            # Both files, held open by the test alone, are checked whatever their names then.
            exec 7<"$share/out.txt" 8<"$share/theirs"
            mine=$(held 7) theirs=$(held 8)
            predict $OWNER -- "$share/out.txt" 7<&- 8<&-
            arm_swapper
            [[ $(held 7) == "$mine" ]] || fail "the user's file was written in place"
            [[ $(held 8) == "$theirs" ]] || fail "the other file (mode $mode) was written"
            if ((rc == 0)); then
                new=
                for name in out.txt theirs; do
                    [[ $share/$name -ef /proc/$$/fd/7 || $share/$name -ef /proc/$$/fd/8 ]] ||
                        new=$share/$name
                done
                [[ -n $new ]] || fail "the save succeeded without a new file (mode $mode)"
                expect_same "$D/expected.txt" "$new"
                ((++written))
            else
                expect_output_failed "$share/out.txt"
                ((++failed))
            fi
            exec 7<&- 8<&-
            no_temp_file "$share"
        done
        echo "the other file mode $mode: 10 saves, $written written, $failed failed"
    done
    stop_swapper
    [[ $reply == "exchanges 20" ]] || fail "the swapper says: $reply"
}

# A directory with the append-only flag takes new files but lets none be renamed or removed:
# there an existing file is written in place, a new one is created under its own name, and
# no new file of a save is left. Root's saves and those of the directory's owner. Staged on
# the work directory's file system, or else on a tmpfs.
case_append_only_directory() {
    needs_root "to set the append-only flag"
    shared_place
    program_file "$D/p.bin"
    predict -- "$D/expected.txt"
    expect_rc 0
    local dir=$D/append saver inode file
    mkdir "$dir"
    if ! chattr +a "$dir" 2>/dev/null; then
        mount -t tmpfs tmpfs "$dir" 2>/dev/null && chattr +a "$dir" 2>/dev/null ||
            skip "no append-only directories here"
    fi
    at_exit "chattr -a '$dir'"
    chattr -a "$dir"
    chown $OWNER "$dir"
    chmod 755 "$dir"
    for saver in 0 $OWNER; do
        echo old >"$dir/out-$saver.txt"
        chown $saver:$saver "$dir/out-$saver.txt"
    done
    chattr +a "$dir"
    for saver in 0 $OWNER; do
        inode=$(stat -c %i "$dir/out-$saver.txt")
        for file in out new; do
            predict $saver -- "$dir/$file-$saver.txt"
            expect_rc 0; expect_err
            no_temp_file "$dir"
            expect_same "$D/expected.txt" "$dir/$file-$saver.txt"
        done
        [[ $(stat -c %i "$dir/out-$saver.txt") == "$inode" ]] ||
            fail "user $saver's existing file was replaced"
        run $saver -- "${FIT[@]}" --timeLimit 100 --modelFile "$dir/m-$saver.bin"
        expect_rc 0; expect_err
        no_temp_file "$dir"
        run $saver -- --task predict --x "$FEATURES" --y /dev/null --modelFile "$dir/m-$saver.bin"
        expect_rc 0
        grep -qx "model loaded" out || fail "user $saver's new model was not loaded"
    done
}

# Files in /proc are written as a shell's `>` writes them: /proc/self/comm, which takes no
# sync, and /proc/self/fd/3 of a run given descriptor 3 open on a file that was removed,
# which the run's shell reads afterwards.
case_proc_files() {
    program_file p.bin
    predict -- expected.txt
    expect_rc 0
    predict -- /proc/self/comm
    expect_rc 0; expect_err
    last_cmd="exec 3<>removed.txt; rm removed.txt; pexil --task predict ... --y /proc/self/fd/3"
    (
        exec 3<>removed.txt && rm removed.txt || exit
        "$PEXIL" --task predict --x "$FEATURES" --y /proc/self/fd/3 --programFile p.bin \
            >"$W/out" 2>"$W/err"
        rc=$?
        cat /proc/self/fd/3 >removed.copy
        exit $rc
    )
    rc=$?
    expect_rc 0; expect_err
    expect_same expected.txt removed.copy
}

# A last part longer than the system allows (256 characters) fails the save before anything
# is written: a prediction before its output, a fit before its search. A fit reads the file
# it will save first: it is refused there, or, taken for a new file, by the check before the
# search.
case_long_last_part() {
    program_file p.bin
    local name kind
    printf -v name '%*s' 256 ''
    name=$W/${name// /n}
    predict -- "$name"
    expect_output_refused "$name"
    for kind in model program; do
        run -- "${FIT[@]}" --timeLimit 60000 --${kind}File "$name"
        expect_rc 1
        [[ $(head -n 1 err) == "error: cannot "@(read|write)" $kind file $name" ]] ||
            fail "the $kind file was not refused"
        [[ $(tail -n 1 err) == "error: engine run failed" ]] || fail "the fit did not fail"
        no_search
    done
    no_temp_file .
}

# A directory its owner may write and search but not read (mode 0300, a drop box) takes the
# owner's saves: an existing file is replaced by a new one, a new file is created.
case_drop_box_directory() {
    needs_root
    shared_place
    program_file "$D/p.bin"
    predict -- "$D/expected.txt"
    expect_rc 0
    local box=$D/box inode
    mkdir "$box"
    echo old >"$box/out.txt"
    chown -R $OWNER:$OWNER "$box"
    chmod 0300 "$box"
    inode=$(stat -c %i "$box/out.txt")
    predict $OWNER -- "$box/out.txt"
    expect_rc 0; expect_err
    predict $OWNER -- "$box/new.txt"
    expect_rc 0; expect_err
    expect_same "$D/expected.txt" "$box/out.txt"
    expect_same "$D/expected.txt" "$box/new.txt"
    [[ $(stat -c %i "$box/out.txt") != "$inode" ]] || fail "the existing file was written in place"
    no_temp_file "$box"
}

run_case
