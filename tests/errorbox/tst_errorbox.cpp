// The standard error box as a window shows it: nothing while the handler that
// failed still runs, then one box at a time from the event loop, titled with
// the program's name, the failure's text with its full stop and its details
// under "Show Details...".
#include "errorbox/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void heldUntilTheHandlerReturns()
    {
        MessageBoxSink sink(applicationTitle());
        struct Seen {
            QString title, text, details;
        };
        QList<Seen> seen;
        // Every box that opens is read and closed again from the event loop it runs.
        QTimer closer;
        closer.setInterval(10);
        connect(&closer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.append({box->windowTitle(), box->text(), box->detailedText()});
            box->done(QMessageBox::Ok);
        });
        closer.start();

        bool shownInside = false;
        guarded(sink, [&] {
            sink.report(QStringLiteral("Unable to open com port (win error code: 5)"),
                        QStringLiteral("Another program holds the port."));
            guarded(sink, [] { throw EFailure(QStringLiteral("'12abc' ist kein gültiger Integerwert")); });
            QCoreApplication::processEvents();
            shownInside = QApplication::activeModalWidget() != nullptr || !seen.isEmpty();
        });
        QVERIFY(!shownInside);
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).title, QStringLiteral("tst_errorbox"));
        QCOMPARE(seen.at(0).text, QStringLiteral("Unable to open com port (win error code: 5)"));
        QCOMPARE(seen.at(0).details, QStringLiteral("Another program holds the port."));
        QCOMPARE(seen.at(1).text, QStringLiteral("'12abc' ist kein gültiger Integerwert."));
        QCOMPARE(seen.at(1).details, QString());
    }
};

QTEST_MAIN(ErrorBoxTest)
#include "tst_errorbox.moc"
