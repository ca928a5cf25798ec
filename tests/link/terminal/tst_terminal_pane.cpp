// The terminal pane as the main window holds it: its size and input settings, the
// answers handed to the port, repainting and colours.

#include "link/terminal/ComTerminal.h"

#include <QByteArrayList>
#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include <stdexcept>

#define ESC "\x1b"
#define CSI "\x1b["

namespace {

// Records the rectangles of the paint events a widget gets.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget *w) { w->installEventFilter(this); }
    QList<QRect> rects;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent *>(e)->rect();
        return false;
    }
};

// The pane on a window, placed as the main window places it.
struct Pane {
    QWidget window;
    TComTerminal *terminal = new TComTerminal(&window);
    QByteArrayList sent;

    Pane()
    {
        window.resize(389, 446);
        terminal->move(192, 0);
        terminal->setAnswerSink([this](const QByteArray &a) { sent << a; });
    }
    QByteArray row(int r) const { return QByteArray::fromStdString(terminal->screen().rowText(r)); }
};

} // namespace

class TerminalPaneTest : public QObject {
    Q_OBJECT

private slots:
    void configuresItself()
    {
        Pane p;
        QCOMPARE(p.terminal->size(), QSize(24 * 8 + 4, 24 * 15 + 4));
        QCOMPARE(p.terminal->screen().columns(), 24);
        QCOMPARE(p.terminal->screen().rows(), 24);
        QVERIFY(!p.terminal->isEnabled());
        QCOMPARE(p.terminal->focusPolicy(), Qt::NoFocus);
        QVERIFY(QFontInfo(p.terminal->font()).fixedPitch());
    }

    void ignoresMouseAndKeys()
    {
        Pane p;
        p.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.window));
        p.terminal->setFocus();
        QVERIFY(!p.terminal->hasFocus());
        QTest::mouseClick(p.terminal, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::keyClicks(p.terminal, "abc");
        QTest::keyClick(p.terminal, Qt::Key_Return);
        QCOMPARE(p.row(1), QByteArray());
        QCOMPARE(p.terminal->screen().caretColumn(), 1);
        QCOMPARE(p.sent, QByteArrayList());
    }

    // Answers go out after the whole chunk has reached the grid, one per query, in order.
    void answersAfterTheWholeChunk()
    {
        Pane p;
        QByteArrayList rowWhenSent;
        p.terminal->setAnswerSink([&](const QByteArray &a) {
            p.sent << a;
            rowWhenSent << p.row(1);
        });
        p.terminal->dataReceived("AB" CSI "6nCD" CSI);
        p.terminal->dataReceived("5n" CSI "cEF");
        QCOMPARE(p.sent, (QByteArrayList{ESC "[1;3R", ESC "[0n", ESC "[?1;2c"}));
        QCOMPARE(rowWhenSent, (QByteArrayList{"ABCD", "ABCDEF", "ABCDEF"}));

        TComTerminal noSink;
        noSink.dataReceived(CSI "6nX");  // nowhere to send: the grid still takes the chunk
        QCOMPARE(noSink.screen().rowText(1), std::string("X"));
    }

    // A send that fails ends the delivery, but the grid already holds the whole
    // chunk and the failed answers are not sent again later.
    void throwingSinkLeavesGridWhole()
    {
        Pane p;
        int calls = 0;
        p.terminal->setAnswerSink([&](const QByteArray &) {
            ++calls;
            throw std::runtime_error("WriteFile function failed (win error code: 6)");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, p.terminal->dataReceived("X" CSI "6nY" CSI "5nZ"));
        QCOMPARE(calls, 1);
        QCOMPARE(p.row(1), QByteArray("XYZ"));
        QCOMPARE(p.terminal->screen().caretColumn(), 4);

        p.terminal->setAnswerSink([&](const QByteArray &a) { p.sent << a; });
        p.terminal->dataReceived("\r\nW" CSI "6n");
        QCOMPARE(p.row(2), QByteArray("W"));
        QCOMPARE(p.sent, QByteArrayList{ESC "[2;2R"});
    }

    void columnModesResize()
    {
        Pane p;
        p.terminal->dataReceived("abc" CSI "?3h");
        QCOMPARE(p.terminal->size(), QSize(132 * 8 + 4, 364));
        QCOMPARE(p.row(1), QByteArray());
        p.terminal->dataReceived(CSI "?3l");
        QCOMPARE(p.terminal->size(), QSize(80 * 8 + 4, 364));
    }

    // Nothing is painted while bytes are handled; the next repaint covers only the
    // changed cells, and a flood ends in one repaint.
    void repaintsOnlyChangedCells()
    {
        Pane p;
        p.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.window));
        QCoreApplication::processEvents();
        PaintSpy spy(p.terminal);

        p.terminal->dataReceived(CSI "5;3HX");
        QCOMPARE(spy.rects.size(), 0);
        QTRY_COMPARE(spy.rects.size(), 1);
        QCOMPARE(spy.rects.first(), QRect(2 + 2 * 8, 2 + 4 * 15, 8, 15));

        spy.rects.clear();
        const QByteArray chunk = QByteArray("\n12345\r").repeated(146);
        for (int i = 0; i < 1000; ++i)
            p.terminal->dataReceived(chunk);
        QCOMPARE(spy.rects.size(), 0);
        QTRY_VERIFY(!spy.rects.isEmpty());
        QCOMPARE(spy.rects.size(), 1);
        QCOMPARE(spy.rects.first(), QRect(2, 2, 24 * 8, 24 * 15));
    }

    void paintsCellColours()
    {
        Pane p;
        // inverse blank, bold underlined blank, plain W, then an empty cell
        p.terminal->dataReceived(CSI "7m " CSI "0;1;4m " CSI "0mW");
        const QImage img = p.terminal->grab().toImage();
        QCOMPARE(img.size(), QSize(196, 364));
        const auto at = [&](int row, int column, int x, int y) {
            return img.pixelColor(2 + (column - 1) * 8 + x, 2 + (row - 1) * 15 + y);
        };
        QCOMPARE(at(1, 1, 4, 7), QColor(Qt::white));            // inverse: font colour behind
        QCOMPARE(at(1, 2, 4, 13), QColor(166, 166, 166));        // bold: AltColor underline
        QCOMPARE(at(1, 2, 4, 7), QColor(Qt::black));
        int lit = 0;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 8; ++x)
                lit += at(1, 3, x, y) != QColor(Qt::black);
        QVERIFY(lit > 10);                                       // the W is drawn in its cell
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 8; ++x)
                QCOMPARE(at(1, 4, x, y), QColor(Qt::black));     // ... and not beyond it
        QVERIFY(img.pixelColor(0, 0) != QColor(Qt::black));      // sunken border
        QVERIFY(img.pixelColor(195, 363) != QColor(Qt::black));
    }
};

QTEST_MAIN(TerminalPaneTest)
#include "tst_terminal_pane.moc"
