#include "serial/SystemPorts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

namespace {

// The driver of the device behind a tty, empty when it has none bound.
std::string driverOf(const std::string &device)
{
    char target[4096];
    const ssize_t n = ::readlink((device + "/driver").c_str(), target, sizeof target);
    if (n <= 0 || std::size_t(n) >= sizeof target)
        return {};
    const std::string_view path(target, std::size_t(n));
    return std::string(path.substr(path.find_last_of('/') + 1));
}

// An 8250 driver registers a number of UART slots whether or not a UART sits
// in them; an empty one answers with the unknown port type.
bool uartPresent(const std::string &name)
{
    const int fd = ::open(("/dev/" + name).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    const bool present = ::ioctl(fd, TIOCGSERIAL, &info) != -1 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

// Ports that have no device behind them in sysfs.
bool deviceless(std::string_view name)
{
    if (name.starts_with("rfcomm")) {  // rfcomm0 to rfcomm255
        const std::string_view digits = name.substr(6);
        int number = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && number >= 0
            && number <= 255;
    }
    return name.starts_with("tnt") || name.starts_with("ttyGS");  // tty0tty, USB gadget
}

} // namespace

QStringList systemSerialPortNames()
{
    QStringList names;
    DIR *dir = ::opendir("/sys/class/tty");
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string device = "/sys/class/tty/" + name + "/device";
        struct stat st {};
        if (::stat(device.c_str(), &st) != 0) {
            if (deviceless(name))
                names.append(QString::fromLatin1(name));
            continue;
        }
        if (driverOf(device) == "serial8250" && !uartPresent(name))
            continue;
        names.append(QString::fromLatin1(name));
    }
    ::closedir(dir);
    return names;
}
