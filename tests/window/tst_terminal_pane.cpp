// The terminal pane as the main window holds it: its size and input settings, the
// answers handed to the port, repainting and colours.

#include "window/ComTerminal.h"

#include <QByteArrayList>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <random>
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


// A stream such as a counter, a noisy line or a terminal program might send:
// text, line ends, attributes, caret moves, erasing and plain noise.
QByteArray randomStream(std::mt19937 &rng, int pieces)
{
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const char *const kSequences[] = {
        CSI "1m", CSI "4m", CSI "7m", CSI "0m", CSI "m", CSI "22m", CSI "24m", CSI "27m", CSI "1;4;7m",
        CSI "H", CSI "5;3H", CSI "24;20H", CSI "3A", CSI "2B", CSI "5C", CSI "4D",
        CSI "J", CSI "2J", CSI "K", CSI "2K", CSI "?7h", CSI "?7l", ESC "7", ESC "8", "\t", "\b",
    };
    QByteArray s;
    for (int i = 0; i < pieces; ++i) {
        switch (pick(0, 5)) {
        case 0:
        case 1: // text
            for (int n = pick(1, 30); n > 0; --n)
                s += char(pick(0x20, 0x7e));
            break;
        case 2:
            s += pick(0, 1) ? "\r\n" : "\n";
            break;
        case 3:
        case 4:
            s += kSequences[pick(0, int(std::size(kSequences)) - 1)];
            break;
        default: // any byte at all
            s += char(pick(0, 255));
            break;
        }
    }
    return s;
}

// What the pane shows on the screen (its window's backing store), once the
// repaints due have been done.
QImage onScreen(Pane &p)
{
    QTest::qWait(120); // longer than the wait of a last change (two frames)
    QCoreApplication::processEvents();
    const QPoint at = p.terminal->mapTo(&p.window, QPoint());
    return p.window.screen()->grabWindow(p.window.winId(), at.x(), at.y(), p.terminal->width(), p.terminal->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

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

    // However the bytes were cut and whenever the frames fell, the screen ends up
    // showing what a pane drawn afresh from the same grid shows.
    void screenMatchesFreshDrawing_data()
    {
        // Each shown on the screen before the next; one that ends in a NUL (which
        // the grid ignores) is painted at once, before its frame.
        QTest::addColumn<QByteArrayList>("shown");
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<int>("pieces");            // of random stream after them
        for (unsigned seed : {1u, 2u, 3u, 4u})
            QTest::addRow("random %u", seed) << QByteArrayList() << seed << 400;
        QTest::addRow("random, long") << QByteArrayList() << 5u << 4000;
        QTest::addRow("same text, other attributes")
            << QByteArrayList{"abc\n  abc", "\r" CSI "7mabc", CSI "H" CSI "1;4mabc", "\r" CSI "0;4mabc"} << 0u << 0;
        QTest::addRow("scrolled rows, other attributes")
            << QByteArrayList{"x\ny\nx\ny", CSI "24H\n", CSI "20H" CSI "7mx\r\n" CSI "0my", CSI "24H\n\n"} << 0u << 0;
        QTest::addRow("painted between frames, then scrolled")
            << QByteArrayList{CSI "24HA", QByteArray("\rB\0", 3), "\rA\n"} << 0u << 0;
    }
    void screenMatchesFreshDrawing()
    {
        QFETCH(QByteArrayList, shown);
        QFETCH(unsigned, seed);
        QFETCH(int, pieces);
        std::mt19937 rng(seed);
        const QByteArray stream = randomStream(rng, pieces);

        Pane p;
        p.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.window));
        for (const QByteArray &part : shown) {
            p.terminal->dataReceived(part);
            if (part.endsWith('\0'))
                p.terminal->repaint();
            else
                QTest::qWait(120); // longer than two frames: shown before the next
        }
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = std::min<qsizetype>(stream.size() - at, std::uniform_int_distribution<int>(1, 64)(rng));
            p.terminal->dataReceived(stream.mid(at, n));
            at += n;
            if (rng() % 8 == 0)
                QTest::qWait(int(rng() % 20)); // now and then a frame falls in between
        }
        const QImage shownImage = onScreen(p);

        Pane fresh;
        fresh.terminal->dataReceived(shown.join() + stream);
        for (int r = 1; r <= 24; ++r)
            QCOMPARE(p.row(r), fresh.row(r));
        const QImage expected = fresh.terminal->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shownImage.size(), expected.size());
        QVERIFY(shownImage == expected);
        QVERIFY(p.terminal->grab().toImage().convertToFormat(QImage::Format_RGB32) == expected);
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
