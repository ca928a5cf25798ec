// What the command-line programs share: words and numbers from the command
// line, and what they write to standard error.
#include "cli/CommandLine.h"
#include "cli/Stderr.h"
#include "CapturedStderr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Adds nothing to the base, so the test runs StderrSink's own report() and around.
class Sink : public cli::StderrSink {};

} // namespace

class CliTest : public QObject {
    Q_OBJECT

private slots:
    // Each row runs wholeNumber() once. -1 can stand for "no value" because it lies outside the
    // range 1 to 3600 that the test passes.
    void wholeNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("in range") << "30" << 30;
        QTest::newRow("low end") << "1" << 1;
        QTest::newRow("high end") << "3600" << 3600;
        QTest::newRow("below") << "0" << -1;
        QTest::newRow("above") << "3601" << -1;
        QTest::newRow("sign") << "+5" << -1;
        QTest::newRow("space") << " 5" << -1;
        // The value would be 5, which is in range, so only the length of the text can be the
        // reason to refuse it.
        QTest::newRow("too many digits") << "0000000005" << -1;
        QTest::newRow("beyond an int") << "99999999999" << -1;
        // A digit to Unicode, and so to QChar::isDigit(), but not one of ASCII's 0 to 9.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٥") << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void wholeNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto value = cli::wholeNumber(text, 1, 3600);
        QCOMPARE(value.value_or(-1), expected);
    }

    // Each text as a line, as lines (their line feeds kept) and in JSON:
    // JSON's own \u00NN for C0, DEL and C1, the same string read back.
    void terminalText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << "Orvelt GZ-1" << "Orvelt GZ-1" << "Orvelt GZ-1" << QByteArray("[\"Orvelt GZ-1\"]");
        QTest::newRow("escape") << "a\x1b]0;x\x07" << "a\\x1b]0;x\\x07" << "a\\x1b]0;x\\x07"
                                << QByteArray("[\"a\\u001b]0;x\\u0007\"]");
        // The line feed is where the three forms part: escaped in a single line, kept in lines,
        // and \n in JSON.
        QTest::newRow("line feed, DEL") << "a\nb\x7f" << "a\\x0ab\\x7f" << "a\nb\\x7f"
                                        << QByteArray("[\"a\\nb\\u007f\"]");
        // Built from QChar because a lone byte 0x9b in a literal is not valid UTF-8, and "\x9b2"
        // would be read as one longer hex escape.
        QTest::newRow("C1") << QString(QChar(0x9b)) + "2J" + QChar(0x80) << "\\x9b2J\\x80" << "\\x9b2J\\x80"
                            << QByteArray("[\"\\u009b2J\\u0080\"]");
        // σ is CF 83 in UTF-8, and 83 as a character would be C1: escaping byte by byte instead of
        // by character would fail here.
        QTest::newRow("umlauts stay") << QString::fromUtf8("Zählrate σ ¡") << QString::fromUtf8("Zählrate σ ¡")
                                      << QString::fromUtf8("Zählrate σ ¡") << QString::fromUtf8("[\"Zählrate σ ¡\"]").toUtf8();
    }
    void terminalText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(cli::terminalText(text), shown);
        QTEST(cli::terminalLines(text), "lines");
        const QByteArray json = cli::terminalJson(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
        QTEST(json, "json");
        // Reading the JSON back shows that the added escapes changed its spelling, not its value.
        QCOMPARE(QJsonDocument::fromJson(json).array().at(0).toString(), text);
    }

    void failuresOnStandardError()
    {
        cli::setProgramName("geiger-test");
        Sink sink;
        int wrapped = 0;
        const QByteArray text = capturedStderr([&] {
            // around is still unset here, so this report is written directly and wrapped stays 0.
            sink.report(QStringLiteral("port \x1b[2J gone"), QStringLiteral("first\nsecond"));
            // around receives the write as a function and has to call it, or "again" would be
            // absent from the captured text.
            sink.around = [&](const std::function<void()> &write) {
                ++wrapped;
                write();
            };
            sink.report(QStringLiteral("again"));
            cli::note(QStringLiteral("a note"));
        });
        QCOMPARE(text, QByteArray("geiger-test: port \\x1b[2J gone.\n  first\n  second\ngeiger-test: again.\n"
                                  "geiger-test: a note\n"));
        // Only the second report passed through around: the first came before it was set, and
        // note() does not go through the sink.
        QCOMPARE(wrapped, 1);
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
