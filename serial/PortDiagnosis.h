#pragma once
#include <QByteArray>
#include <QString>

// Why a serial port could not be opened or went away, and what to do about it,
// in plain words, from what the system shows: the device node or link, its
// owner and group, the programs holding it, its lock file, the serial devices
// that are present. Each text names the device's path and ends in one next
// step. Qt Core only, for the console's error boxes and command-line programs.

// Stands for the system error number when the opening found the device's lock
// file taken by another program.
inline constexpr int PortLockTaken = -1;

// Why opening the device at devicePath failed with the system error number
// systemError: errno of open(), or of tcgetattr() for a node that opened but is
// no terminal (ENOTTY); or PortLockTaken. Empty when nothing useful can be said.
QString diagnoseOpenFailure(const QByteArray &devicePath, int systemError);

// Why the open device at devicePath went away: unplugged (the node or the link's
// target is gone) or hung up from the far side (still there).
QString diagnoseLoss(const QByteArray &devicePath);

// The lock file taken for the device at devicePath while a program has it open:
// "LCK.." and the real device's path below /dev with "/" turned into "_", in the
// system's lock directory (/var/lock, on Debian /run/lock). A link is followed,
// so /dev/serial/by-id/usb-X and /dev/ttyUSB0 share "LCK..ttyUSB0", the file Qt
// Serial Port and the usual serial programs take for "ttyUSB0".
QByteArray portLockFile(const QByteArray &devicePath);

// The process a lock file names: the number on its first line (Qt writes
// "PID\napp\nhost\n", UUCP-style locks "%10d\n"). 0 when the file is not
// there, is no regular file (a link is not followed), or names no process.
int lockFilePid(const QByteArray &lockFile);
// Whether a process of that id runs (also one of another user).
bool processRuns(int pid);
