/*
 * Opens a pseudo-terminal pair that programs can use as a serial port and gives the slave a fixed
 * path through a symbolic link. Both constructors throw at the first step that fails, so an object
 * that exists is ready for use. Speed and raw mode are set through the slave's descriptor, and
 * lineSpeed() later reads that same descriptor to see what another program has set.
 */
#include "Pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

// Takes its reason from errno, so it has to follow the failed call with nothing between that could
// overwrite it.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The standard line speeds of termios.
constexpr std::pair<speed_t, unsigned> speeds[] = {
    {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

} // namespace

unsigned PseudoTerminal::lineSpeed() const
{
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0)
        return 0;
    const speed_t code = cfgetospeed(&tio);
    for (const auto &[c, baud] : speeds)
        if (c == code)
            return baud;
    return 0;
}

PseudoTerminal::PseudoTerminal(unsigned baud)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        fail("posix_openpt");
    // A constructor that throws gets no destructor call, so the catch block has to close whatever
    // is open by then.
    try {
        if (grantpt(master_) != 0)
            fail("grantpt");
        if (unlockpt(master_) != 0)
            fail("unlockpt");
        const char *name = ptsname(master_);
        if (!name)
            fail("ptsname");
        slaveName_ = name;

        slave_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            fail("open " + slaveName_);

        termios tio{};
        if (tcgetattr(slave_, &tio) != 0)
            fail("tcgetattr");
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        speed_t speed = B4800;
        for (const auto &[code, b] : speeds)
            if (b == baud)
                speed = code;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        if (tcsetattr(slave_, TCSANOW, &tio) != 0)
            fail("tcsetattr");
        // Read back from the terminal, not copied from baud: 5000 matches no entry in the table
        // and gives 4800 here.
        madeAt_ = lineSpeed();

        int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
            fail("fcntl O_NONBLOCK");
        if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0)
            fail("fcntl FD_CLOEXEC");
    } catch (...) {
        close();
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

void PseudoTerminal::close()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    // With -1 in both, the destructor after an explicit close() can't close a descriptor number
    // that has since been reused.
    master_ = slave_ = -1;
}

SlaveLink::SlaveLink(std::string path, std::string target)
    : path_(std::move(path)), target_(std::move(target))
{
    struct stat st{};
    // lstat looks at the link itself, so a link whose target is gone still counts as replaceable.
    if (lstat(path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        throw std::runtime_error(path_ + " exists and is not a symbolic link; not replacing it");
    }
    // Made beside the path and renamed over it, so a stale link is replaced
    // in one step.
    std::string temporary = path_ + ".tmp" + std::to_string(getpid());
    ::unlink(temporary.c_str());
    if (symlink(target_.c_str(), temporary.c_str()) != 0)
        fail("symlink " + temporary);
    if (rename(temporary.c_str(), path_.c_str()) != 0) {
        // unlink may change errno, which fail() still needs for the rename.
        int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        fail("rename to " + path_);
    }
    made_ = true;
}

SlaveLink::~SlaveLink()
{
    remove();
}

void SlaveLink::remove()
{
    if (!made_)
        return;
    made_ = false;
    char buffer[4096];
    // readlink adds no terminating zero, so the text's length comes from n.
    ssize_t n = readlink(path_.c_str(), buffer, sizeof buffer);
    if (n >= 0 && std::string(buffer, std::size_t(n)) == target_)
        ::unlink(path_.c_str());
}
