#include "standard_streams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pexil {

bool TakeClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The descriptors below `fd` are open by now, so a new one takes `fd` itself.
        int const standIn = socket(AF_UNIX, SOCK_STREAM, 0);
        if (standIn != fd) {
            if (standIn >= 0) {
                close(standIn);
            }
            return false;
        }
    }
    return true;
}

}  // namespace pexil
