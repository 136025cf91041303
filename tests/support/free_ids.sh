# Ids for the cases that act as other users (tests/support/free_ids.h does the same for the
# unit tests). A case acts only as an id that no account and no running process has, so that
# the files and processes it makes as that id belong to no one on the machine.

# Where the search for free ids starts: high, yet below 2^31, so that no tool reads it as
# negative.
FREE_IDS_BASE=2000000000

# free_ids COUNT [START]: prints the first COUNT ids at or above START (FREE_IDS_BASE when
# not given), one a line, that are no account's uid, no group's gid, and none of the real,
# effective, saved or file system uids and gids of a running process. A case uses each both
# as a uid and as its own gid.
free_ids() {
    local count=$1 next=${2:-$FREE_IDS_BASE} window taken id
    while ((count > 0)); do
        window=()
        for ((id = next; id < next + count + 8; ++id)); do window+=("$id"); done
        next=$id
        # "Uid:\tREAL\tEFFECTIVE\tSAVED\tFS" of each process, then the uid or gid (third
        # field) of the accounts and groups in the window.
        taken=$({
            grep -hE '^[UG]id:' /proc/[0-9]*/status
            getent passwd "${window[@]}"
            getent group "${window[@]}"
        } 2>/dev/null | awk -F '[:\t]' '
            /^[UG]id:\t/ { printf " %s %s %s %s", $3, $4, $5, $6; next }
            { printf " %s", $3 }
            END { print " " }')
        for id in "${window[@]}"; do
            [[ $taken == *" $id "* ]] && continue
            echo "$id"
            ((--count > 0)) || return 0
        done
    done
}
