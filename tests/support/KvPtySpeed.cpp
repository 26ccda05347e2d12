// Apart from KvPty.cpp: the kernel's termios2 cannot share a file with <termios.h>.
#include "support/KvPty.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

unsigned KvPty::slaveSpeed() const {
    struct termios2 t {};
    if (::ioctl(FMaster, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}
