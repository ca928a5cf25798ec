// The built lab window and simulator given hostile words on their command
// line: their messages on standard error show every control character as
// \xNN, so that none can retitle or clear the terminal.
#include "CommandRun.h"

#include <QTest>

namespace {

// Bytes a terminal obeys: C0 but the line feed, DEL, C1 in UTF-8.
bool rawControls(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]), next = i + 1 < bytes.size() ? quint8(bytes[i + 1]) : 0;
        if ((b < 0x20 && b != '\n') || b == 0x7f || (b == 0xc2 && next >= 0x80 && next < 0xa0))
            return true;
    }
    return false;
}

} // namespace

class MessagesTest : public QObject {
    Q_OBJECT

private slots:
    void hostileWords_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString lab = qEnvironmentVariable("GEIGER_LAB"), sim = qEnvironmentVariable("GEIGER_SIM");
        // The simulator shows bytes: C1 as its two bytes of UTF-8.
        struct Text {
            const char *name;
            QString text, shown, shownAsBytes;
        };
        const Text texts[] = {
            {"retitle", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\x1b]0;owned\\x07"},
            {"clear", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
            {"C1 CSI, DEL, CR", QString(QChar(0x9b)) + "2J\x7f\r", "\\x9b2J\\x7f\\x0d", "\\xc2\\x9b2J\\x7f\\r"},
        };
        for (const Text &t : texts) {
            QTest::addRow("lab, unknown option: %s", t.name)
                << lab << QStringList{"--x" + t.text} << 1 << "geiger-lab: Unknown option 'x" + t.shown + "'.";
            QTest::addRow("lab, no model: %s", t.name)
                << lab << QStringList{"--fit", t.text} << 2 << "geiger-lab: --fit: \"" + t.shown + "\" is no model";
            QTest::addRow("sim, unknown argument: %s", t.name)
                << sim << QStringList{"--x" + t.text} << 2 << ": unknown argument --x" + t.shownAsBytes;
            QTest::addRow("sim, log: %s", t.name) << sim << QStringList{"--log", "/no/such/" + t.text} << 1
                                                  << ": cannot open log /no/such/" + t.shownAsBytes;
        }
    }
    void hostileWords()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QVERIFY(QFile::exists(program));
        CommandRun run(program);
        run.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QTEST(run.run(arguments, 20000), "code");
        QVERIFY2(!rawControls(run.err), run.err.toHex(' ').constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    }
};

QTEST_GUILESS_MAIN(MessagesTest)
#include "tst_messages.moc"
