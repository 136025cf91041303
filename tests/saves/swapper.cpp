// What another user sharing a directory does to steer a save there: puts a link where the
// saved file was, or exchanges the saved file with one of its own, at the moment the save is
// under way; and what a process holding a lease on the saved file does. Used by
// tests/saves/saves.sh.
//
//   swapper rename DIR NAME TARGET
//     Between saves, reads a line from standard input; each one (re)makes DIR/NAME a regular
//     file, mode 0666, and answers "armed". Then, when a new file named .NAME.tmp-… appears
//     in DIR (a save has begun to replace NAME), it renames a link to TARGET over DIR/NAME,
//     once per line. At the end of input it prints "swaps N" and ends.
//   swapper exchange DIR NAME OTHER
//     Exchanges DIR/NAME and DIR/OTHER (renameat2 with RENAME_EXCHANGE) without a pause
//     until its standard input ends, then prints "exchanges N".
//   swapper exchange-once DIR NAME OTHER
//     Like rename, but each line only arms it (the test stages the files): when .NAME.tmp-…
//     appears, it exchanges DIR/NAME and DIR/OTHER, once per line. At the end of input it
//     prints "exchanges N" and ends.
//   swapper lease FILE [read|write]
//     Takes a lease on FILE, a read lease unless told (a write lease needs FILE to be the
//     caller's and open nowhere else), and prints "leased". When someone opens FILE for
//     writing, or for anything under a write lease (the system signals the break with
//     SIGIO), it holds the lease 0.3 s more, so that the opener is seen to wait, then
//     releases it and prints "broken". Prints "no break" and ends with 1 when nothing breaks
//     the lease within 30 s, and "refused: REASON" and ends with 3 when the system grants no
//     lease.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr char linkName[] = "swapper-link";

[[noreturn]] void Die(char const* what) {
    std::fprintf(stderr, "swapper: %s: %s\n", what, std::strerror(errno));
    std::_Exit(2);
}

void Say(std::string const& line) {
    std::string const text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        Die("write");
    }
}

// Reads what standard input holds now; false at its end. Lines are not split: the test
// sends the next one only after the answer to the last.
bool ReadInput() {
    char buffer[256];
    ssize_t got;
    do {
        got = read(STDIN_FILENO, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        Die("read");
    }
    return got > 0;
}

// Makes NAME the attacker's regular file again and readies the link that will replace it.
void Arm(int dir, char const* name, char const* target) {
    if ((unlinkat(dir, name, 0) != 0 && errno != ENOENT) ||
        (unlinkat(dir, linkName, 0) != 0 && errno != ENOENT)) {
        Die("unlink");
    }
    int const fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0 || write(fd, "attacker\n", 9) != 9 || close(fd) != 0) {
        Die("create");
    }
    if (symlinkat(target, dir, linkName) != 0) {
        Die("symlink");
    }
}

// Per line of standard input calls arm() and answers "armed"; then, when a new file named
// .NAME.tmp-… appears in the working directory, calls act() once. At the end of input prints
// "COUNTED N", N the number of acts, and ends.
template <typename ArmStep, typename ActStep>
int OnEachSave(char const* name, char const* counted, ArmStep arm, ActStep act) {
    int const watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, ".", IN_CREATE) < 0) {
        Die("inotify");
    }
    std::string const prefix = std::string(".") + name + ".tmp-";
    bool armed = false;
    long acts = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (;;) {
        pollfd ready[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Die("poll");
        }
        // Events first: all of those of the last save are queued before its next line.
        ssize_t got;
        while ((got = read(watch, events, sizeof events)) > 0) {
            for (char* at = events; at < events + got;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                at += sizeof(inotify_event) + event->len;
                if (armed && event->len > 0 &&
                    std::strncmp(event->name, prefix.c_str(), prefix.size()) == 0) {
                    armed = false;
                    act();
                    ++acts;
                }
            }
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            Die("inotify read");
        }
        if ((ready[1].revents & (POLLIN | POLLHUP)) != 0) {
            if (!ReadInput()) {
                Say(std::string(counted) + " " + std::to_string(acts));
                return 0;
            }
            arm();
            while (read(watch, events, sizeof events) > 0) {
                // the events of arm() itself, and of the test's staging
            }
            armed = true;
            Say("armed");
        }
    }
}

int Rename(int dir, char const* name, char const* target) {
    return OnEachSave(
        name, "swaps", [&] { Arm(dir, name, target); },
        [&] {
            if (renameat(dir, linkName, dir, name) != 0) {
                Die("rename");
            }
        });
}

int ExchangeOnce(int dir, char const* name, char const* other) {
    return OnEachSave(
        name, "exchanges", [] {},
        [&] {
            if (syscall(SYS_renameat2, dir, name, dir, other, RENAME_EXCHANGE) != 0) {
                Die("renameat2");
            }
        });
}

int Exchange(int dir, char const* name, char const* other) {
    long exchanges = 0;
    for (;;) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (exchanges % 64 == 0 && poll(&input, 1, 0) > 0 && !ReadInput()) {
            Say("exchanges " + std::to_string(exchanges));
            return 0;
        }
        if (syscall(SYS_renameat2, dir, name, dir, other, RENAME_EXCHANGE) != 0) {
            Die("renameat2");
        }
        ++exchanges;
    }
}

int Lease(char const* path, bool write) {
    // SIGIO stays blocked, so that it is only taken by sigtimedwait below.
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    if (sigprocmask(SIG_BLOCK, &io, nullptr) != 0) {
        Die("sigprocmask");
    }
    int const fd = open(path, (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        Die("open");
    }
    if (fcntl(fd, F_SETLEASE, write ? F_WRLCK : F_RDLCK) != 0) {
        Say(std::string("refused: ") + std::strerror(errno));
        return 3;
    }
    Say("leased");
    timespec const patience = {30, 0};
    int got;
    do {
        got = sigtimedwait(&io, nullptr, &patience);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        Say("no break");
        return 1;
    }
    timespec const hold = {0, 300'000'000};
    nanosleep(&hold, nullptr);
    if (fcntl(fd, F_SETLEASE, F_UNLCK) != 0) {
        Die("release");
    }
    Say("broken");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "lease") {
        std::string const kind = argc == 4 ? argv[3] : "read";
        if (kind == "read" || kind == "write") {
            return Lease(argv[2], kind == "write");
        }
    }
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: swapper rename DIR NAME TARGET | exchange DIR NAME OTHER | "
                     "exchange-once DIR NAME OTHER | lease FILE [read|write]\n");
        return 2;
    }
    std::string const mode = argv[1];
    if (chdir(argv[2]) != 0) {
        Die("chdir");
    }
    int const dir = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        Die("open");
    }
    if (mode == "rename") {
        return Rename(dir, argv[3], argv[4]);
    }
    if (mode == "exchange") {
        return Exchange(dir, argv[3], argv[4]);
    }
    if (mode == "exchange-once") {
        return ExchangeOnce(dir, argv[3], argv[4]);
    }
    std::fprintf(stderr, "swapper: unknown mode %s\n", argv[1]);
    return 2;
}
