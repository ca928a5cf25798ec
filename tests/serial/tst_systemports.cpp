// The system's serial ports as the port list reads them from sysfs: the same
// names Qt Serial Port finds on this machine.
#include "serial/SystemPorts.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QTest>

class SystemPortsTest : public QObject {
    Q_OBJECT

private slots:
    void sameNamesAsQtSerialPort()
    {
        QStringList ours = systemSerialPortNames();
        QStringList qts;
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
            qts.append(QString::fromLatin1(QFile::encodeName(info.portName())));
        ours.sort();
        qts.sort();
        QCOMPARE(ours, qts);
        QCOMPARE(ours.removeDuplicates(), 0);
    }
};

QTEST_GUILESS_MAIN(SystemPortsTest)
#include "tst_systemports.moc"
