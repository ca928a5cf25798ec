#pragma once
// A pseudo-terminal pair of a test's own: the program under test has the
// slave, opened by its name as a serial port or as its standard input and
// error, and the test plays the far side on the master, which never blocks.
// A program the test starts inherits the slave (it may hold the port), never
// the master.
#include <QByteArray>
#include <QString>

class QProcess;

class Pty {
public:
    enum Kind {
        Line,     // raw, as a serial line: every byte passes unchanged both ways
        Terminal, // an operator's terminal of 24 rows and 100 columns, as the system sets one up
    };
    explicit Pty(Kind kind = Line);
    ~Pty() { hangUp(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isOpen() const { return master >= 0; }
    QString path() const { return QString::fromLocal8Bit(name); }
    // The test's copy of the slave closed; the program's own stays open.
    void closeSlave();
    // Both sides closed: the device is gone, as a pulled adapter.
    void hangUp();

    // Writes the bytes to the master; false when not all of them went.
    bool send(const QByteArray &bytes) const;
    // What has arrived on the master, without waiting.
    QByteArray read() const;
    // Waits, delivering events, until at least that many bytes have arrived or
    // the time is up; what arrived.
    QByteArray receive(int atLeast, int timeoutMs = 5000) const;
    // The slave as standard input and error of the process when it starts.
    void becomeTerminalOf(QProcess &process) const;

    int master = -1;
    int slave = -1;
    QByteArray name; // the slave's device, "/dev/pts/3"
};
