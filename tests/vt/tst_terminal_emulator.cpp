// The terminal emulator without the widget: bytes in, grid, caret and answers out.
// Every table row is fed twice, as one chunk and byte by byte, since the port hands
// over chunks cut anywhere.

#include "vt/VtParser.h"
#include "vt/VtScreen.h"

#include <QByteArrayList>
#include <QTest>

#include <cstdint>
#include <random>

// Literals, so that they join with the text next to them. The break between the pieces also ends
// the hex escape: written as one literal, ESC followed by c would read as the single escape \x1bc.
#define ESC "\x1b"
#define CSI "\x1b["

namespace vt {
// QCOMPARE finds this overload through the namespace of Cell and prints both cells when they
// differ. The returned array is allocated by QTest::toString and freed by the test framework.
char *toString(const Cell &c)
{
    auto name = [](Colour col) {
        return col == Colour::Font ? "Font" : col == Colour::Background ? "Background" : "Alt";
    };
    return QTest::toString(QByteArray("Cell{ch ") + QByteArray::number(c.ch) + ", fg " + name(c.fg)
                           + ", bg " + name(c.bg) + (c.underline ? ", underline}" : "}"));
}
} // namespace vt

// Lets a Cell be a column of a data table, as the attribute rows need.
Q_DECLARE_METATYPE(vt::Cell)

namespace {

// A string literal as bytes, NULs included.
template <std::size_t N>
QByteArray b(const char (&s)[N])
{
    // N counts the terminator, hence N - 1. Giving the length matters: a QByteArray made from a
    // bare pointer would end at the first NUL and cut the row that feeds "a\0\a..." down to one
    // character.
    return QByteArray(s, N - 1);
}

// Parser and screen as the pane wires them, with the answers collected.
struct Terminal {
    vt::Parser parser;
    // 24 columns, so a 30-character line is enough to run past the right edge.
    vt::Screen screen{24, 24};
    QByteArrayList answers;

    // Answers are fetched after the chunk as a whole, so the screen has to queue several of them
    // in the order of their queries.
    void feed(const QByteArray &bytes)
    {
        parser.feed(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                    static_cast<std::size_t>(bytes.size()), screen);
        for (const std::string &a : screen.takeAnswers())
            answers << QByteArray::fromStdString(a);
    }
    // Each byte is a parser call of its own, so a sequence survives only if the parser keeps its
    // state between calls. Answers are fetched once at the end, as in feed(), which makes the two
    // lists comparable.
    void feedBytewise(const QByteArray &bytes)
    {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            parser.feed(p + i, 1, screen);
        for (const std::string &a : screen.takeAnswers())
            answers << QByteArray::fromStdString(a);
    }
    // The tables compare these rows with texts that have no trailing blanks, and an untouched row
    // with an empty array, so they rely on rowText() leaving the blanks at the end out.
    QByteArrayList grid() const
    {
        QByteArrayList rows;
        for (int r = 1; r <= screen.rows(); ++r)
            rows << QByteArray::fromStdString(screen.rowText(r));
        return rows;
    }
};

// Appends empty rows up to count; a list that is already as long comes back unchanged. padded({},
// 4) serves as the four empty rows above an expected fifth.
QByteArrayList padded(QByteArrayList rows, int count = 24)
{
    while (rows.size() < count)
        rows << QByteArray();
    return rows;
}

// The line feed comes first and the carriage return last, as in a count reply. On a fresh screen
// L01 therefore lands in row 2, and the caret ends in column 1 of the last line.
QByteArray lines(int from, int to)
{
    QByteArray s;
    for (int i = from; i <= to; ++i)
        s += "\nL" + QByteArray::number(i).rightJustified(2, '0') + "\r";
    return s;
}

// The rows that lines() with the same arguments should leave, without the empty first row: callers
// add that row or leave it out, depending on whether it has scrolled away.
QByteArrayList lineRows(int from, int to)
{
    QByteArrayList rows;
    for (int i = from; i <= to; ++i)
        rows << "L" + QByteArray::number(i).rightJustified(2, '0');
    return rows;
}

// A row holding X in the given column.
QByteArray xAt(int column)
{
    return QByteArray(column - 1, ' ') + 'X';
}

// The 24th character is X, so six more follow at the right edge of the 24-column screen: without
// wrapping the final 3 remains there, with wrapping YZ0123 goes to the next row.
const QByteArray kAlphabet30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

} // namespace

class TerminalEmulatorTest : public QObject {
    Q_OBJECT

private:
    // Columns shared by the tables of grid, caret and answers.
    static void addColumns()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArrayList>("rows");  // from row 1; rows not listed stay empty
        QTest::addColumn<int>("caretRow");
        QTest::addColumn<int>("caretColumn");
    }
    // Feeds the row whole and checks it against the table, then feeds it bytewise to a fresh
    // terminal. A failing QCOMPARE returns from this helper only, so the calling slots must have
    // nothing after the call.
    static void checkRow()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArrayList, rows);
        QFETCH(int, caretRow);
        QFETCH(int, caretColumn);

        Terminal whole;
        whole.feed(input);
        QCOMPARE(whole.grid(), padded(rows));
        QCOMPARE(whole.screen.caretRow(), caretRow);
        QCOMPARE(whole.screen.caretColumn(), caretColumn);
        // Rows of these tables must not contain a query that gets an answer; those belong in
        // answers_data().
        QCOMPARE(whole.answers, QByteArrayList());

        Terminal bytewise;
        bytewise.feedBytewise(input);
        QCOMPARE(bytewise.grid(), whole.grid());
        QCOMPARE(bytewise.screen.caretRow(), caretRow);
        QCOMPARE(bytewise.screen.caretColumn(), caretColumn);
    }

private slots:
    void characters_data()
    {
        addColumns();
        QTest::newRow("count reply opens the next row") << b("\n123\r") << QByteArrayList{"", "123"} << 2 << 1;
        QTest::newRow("two count replies") << b("\n123\r\n4567\r") << QByteArrayList{"", "123", "4567"} << 3 << 1;
        // A to W fill columns 1 to 23. X, Y, Z, 0, 1, 2 and 3 are then all written to column 24,
        // each over the one before, since the caret cannot go further.
        QTest::newRow("30 chars: 23 and the last one") << kAlphabet30 << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVW3"} << 1 << 24;
        QTest::newRow("24 chars: caret stays in column 24")
            << b("ABCDEFGHIJKLMNOPQRSTUVWX") << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVWX"} << 1 << 24;
        QTest::newRow("CR LF leaves the last column")
            << b("ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\nnext") << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVWZ", "next"} << 2 << 5;
        QTest::newRow("CR without LF overwrites") << b("hello\rab") << QByteArrayList{"abllo"} << 1 << 3;
        // After ab the caret is in column 3. The line feed changes the row alone, so cd takes
        // columns 3 and 4 of row 2.
        QTest::newRow("LF keeps the column") << b("ab\ncd") << QByteArrayList{"ab", "  cd"} << 2 << 5;
        QTest::newRow("FF acts as LF") << b("ab\fcd") << QByteArrayList{"ab", "  cd"} << 2 << 5;
        // Two steps back from column 3 reach column 1, where c replaces a. From column 2 the next
        // three steps stop at column 1 again, and d replaces c, leaving db.
        QTest::newRow("BS stops at column 1") << b("ab\b\bc\b\b\bd") << QByteArrayList{"db"} << 1 << 2;
        // Stops lie at 9 and 17, the next would be 25. After c the caret is in column 18 and the
        // third tab finds no stop, so d follows directly.
        QTest::newRow("HT to 9 and 17, then none") << b("a\tb\tc\td") << QByteArrayList{"a       b       cd"} << 1 << 19;
        // The final b is a literal of its own because it is a hex digit: attached to \x1f it would
        // become part of the escape.
        QTest::newRow("other control bytes invisible")
            << b("a\0\a\x01\x0b\x0e\x11\x1a\x1c\x1f" "b") << QByteArrayList{"ab"} << 1 << 3;
        // 0x9b is the one-byte form of CSI in 8-bit terminals. Here it takes a cell like the other
        // bytes of this range and starts no sequence.
        QTest::newRow("127 to 255 are characters")
            << b("\x7f\x80\x9b\xa0\xff") << QByteArrayList{b("\x7f\x80\x9b\xa0\xff")} << 1 << 6;
    }
    void characters() { checkRow(); }

    void scrolling_data()
    {
        addColumns();
        // The first line feed leaves row 1 empty, so 23 lines end exactly on row 24 without
        // scrolling. The 24th line pushes out that empty row, the 25th pushes out L01.
        QTest::newRow("23 lines fill rows 2 to 24") << lines(1, 23) << (QByteArrayList{""} + lineRows(1, 23)) << 24 << 1;
        QTest::newRow("24th line scrolls") << lines(1, 24) << lineRows(1, 24) << 24 << 1;
        QTest::newRow("25th line: first one gone") << lines(1, 25) << lineRows(2, 25) << 24 << 1;
        // ab starts in column 5 and leaves the caret in column 7. The scroll lifts ab to row 23,
        // and cd goes to columns 7 and 8 of row 24.
        QTest::newRow("LF on the last row keeps the column")
            << b(CSI "24;5Hab\ncd") << padded({}, 22) + QByteArrayList{"    ab", "      cd"} << 24 << 9;
    }
    void scrolling() { checkRow(); }

    // Sequences are dropped with all their bytes; unknown ones have no effect.
    void sequenceBounds_data()
    {
        addColumns();
        QTest::newRow("stray ESC takes one byte") << b("a" ESC "xb") << QByteArrayList{"ab"} << 1 << 3;
        QTest::newRow("ESC # takes two") << b("a" ESC "#8b") << QByteArrayList{"ab"} << 1 << 3;
        QTest::newRow("ESC O takes two") << b("a" ESC "OAb") << QByteArrayList{"ab"} << 1 << 3;
        // The carriage return is eaten as the second byte of the sequence. Had it acted, c would
        // have replaced a.
        QTest::newRow("ESC takes a control byte") << b("ab" ESC "\rc") << QByteArrayList{"abc"} << 1 << 4;
        // The second ESC completes the first one and does not open a CSI, so [2J is printed as
        // text and nothing is erased.
        QTest::newRow("ESC ESC is one short sequence") << b("a" ESC ESC "[2Jb") << QByteArrayList{"a[2Jb"} << 1 << 6;
        // Only a letter ends the sequence. Digits, punctuation, CR, LF, a further ESC and a high
        // byte are all swallowed, z closes it, and b is the next visible character.
        QTest::newRow("CSI swallows control bytes up to the letter")
            << b("a" CSI "12;\"$%5\r\n" ESC "~\x80zb") << QByteArrayList{"ab"} << 1 << 3;
        // The prefixes count: >1J and ?2J are not the plain J and must not erase. ESC D, E and M
        // must not move the caret either, so cd still follows ab.
        QTest::newRow("unknown sequences do nothing")
            << b("ab" CSI "5;5r" CSI "?25l" CSI "3q" ESC "c" ESC "D" ESC "E" ESC "M" ESC "#8" CSI ">1J" CSI "?2Jcd")
            << QByteArrayList{"abcd"} << 1 << 5;
    }
    void sequenceBounds() { checkRow(); }

    void caretMoves_data()
    {
        addColumns();
        QTest::newRow("CUP") << b(CSI "5;10HX") << padded({}, 4) + QByteArrayList{xAt(10)} << 5 << 11;
        QTest::newRow("HVP") << b(CSI "5;10fX") << padded({}, 4) + QByteArrayList{xAt(10)} << 5 << 11;
        QTest::newRow("CUP without parameters: home") << b("abc" CSI "HX") << QByteArrayList{"Xbc"} << 1 << 2;
        // For positions a missing number and a non-numeric one both count as 1, while the column
        // after the semicolon is still read.
        QTest::newRow("CUP missing row") << b(CSI ";5HX") << QByteArrayList{xAt(5)} << 1 << 6;
        QTest::newRow("CUP non-numeric row counts as 1") << b(CSI "-3;5HX") << QByteArrayList{xAt(5)} << 1 << 6;
        QTest::newRow("CUP 0;0 clamps to home") << b("abc" CSI "0;0HX") << QByteArrayList{"Xbc"} << 1 << 2;
        QTest::newRow("CUP clamps to the corner") << b(CSI "99;99HX") << padded({}, 23) + QByteArrayList{xAt(24)} << 24 << 24;
        // Up 3 from row 10 gives row 7, right 2 from column 10 gives column 12. Writing X then
        // moves the caret to 13.
        QTest::newRow("CUU CUF") << b(CSI "10;10H" CSI "3A" CSI "2CX") << padded({}, 6) + QByteArrayList{xAt(12)} << 7 << 13;
        QTest::newRow("CUD CUB") << b(CSI "10;10H" CSI "3B" CSI "4DX") << padded({}, 12) + QByteArrayList{xAt(6)} << 13 << 7;
        // Each of the two moves goes up one row, from 10 to 8. A count of 0 taken literally would
        // end on row 9.
        QTest::newRow("count 0 or missing moves one") << b(CSI "10;10H" CSI "0A" CSI "AX") << padded({}, 7) + QByteArrayList{xAt(10)} << 8 << 11;
        QTest::newRow("CUU CUB stop at the edge") << b("abc\r\n" CSI "99A" CSI "99DX") << QByteArrayList{"Xbc"} << 1 << 2;
        QTest::newRow("CUD CUF stop at the edge") << b(CSI "99B" CSI "99C") << QByteArrayList{} << 24 << 24;
        // The X at home moves the caret after the save, so Y in row 5, column 5 proves that the
        // saved position came back.
        QTest::newRow("ESC 7 / ESC 8") << b(CSI "5;5H" ESC "7" CSI "HX" ESC "8Y") << QByteArrayList{"X", "", "", "", "    Y"} << 5 << 6;
        QTest::newRow("CSI s / CSI u") << b(CSI "5;5H" CSI "s" CSI "HX" CSI "uY") << QByteArrayList{"X", "", "", "", "    Y"} << 5 << 6;
        QTest::newRow("restore without save: home") << b("abc" ESC "8X") << QByteArrayList{"Xbc"} << 1 << 2;
    }
    void caretMoves() { checkRow(); }

    void erasing_data()
    {
        addColumns();
        // Clearing does not send the caret home: it stays behind DEF, in row 2, column 4.
        QTest::newRow("ED 2 clears, caret stays") << b("ABC\r\nDEF" CSI "2J") << QByteArrayList{} << 2 << 4;
        // Row 2 loses its text from column 2 on, and row 3 goes entirely. A missing parameter acts
        // as 0 for J and K, unlike in the m sequences, where it is 1.
        QTest::newRow("ED from the caret") << b("ABC\r\nDEF\r\nGHI" CSI "2;2H" CSI "J") << QByteArrayList{"ABC", "D"} << 2 << 2;
        QTest::newRow("ED 0 from the caret") << b("ABC\r\nDEF\r\nGHI" CSI "2;2H" CSI "0J") << QByteArrayList{"ABC", "D"} << 2 << 2;
        // Six characters leave the caret in column 7, three steps left put it on D. The caret's
        // own cell is erased too, so ABC remains.
        QTest::newRow("EL from the caret") << b("ABCDEF" CSI "3D" CSI "K") << QByteArrayList{"ABC"} << 1 << 4;
        QTest::newRow("EL 0 from the caret") << b("ABCDEF" CSI "3D" CSI "0K") << QByteArrayList{"ABC"} << 1 << 4;
        QTest::newRow("EL 2 the whole row") << b("ABC\r\nDEF" CSI "2K") << QByteArrayList{"ABC"} << 2 << 4;
    }
    void erasing() { checkRow(); }

    void tabsAndWrap_data()
    {
        addColumns();
        // The stop set in column 5 comes before the one in column 9, so the tab from column 1 ends
        // there.
        QTest::newRow("ESC H sets a stop") << b(CSI "1;5H" ESC "H\r\tX") << QByteArrayList{"    X"} << 1 << 6;
        // With the stop in column 9 gone, the tab from column 1 runs on to 17.
        QTest::newRow("CSI g clears the caret's stop") << b(CSI "1;9H" CSI "g\r\tX") << QByteArrayList{xAt(17)} << 1 << 18;
        QTest::newRow("CSI 0g clears the caret's stop") << b(CSI "1;9H" CSI "0g\r\tX") << QByteArrayList{xAt(17)} << 1 << 18;
        QTest::newRow("CSI 3g clears all stops") << b(CSI "3g\tX") << QByteArrayList{"X"} << 1 << 2;
        QTest::newRow("wrap on: 30 chars over two rows")
            << b(CSI "?7h") + kAlphabet30 << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVWX", "YZ0123"} << 2 << 7;
        // Column 24 is left as soon as it is written, not when a 25th character arrives. Count
        // replies rely on this position, since the next line feed starts from row 2.
        QTest::newRow("wrap on: caret leaves the last column at once")
            << b(CSI "?7hABCDEFGHIJKLMNOPQRSTUVWX") << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVWX"} << 2 << 1;
        // b fills column 24 of the last row, and the wrap scrolls at once: top leaves the screen,
        // ab moves to row 23 and c opens the new row 24.
        QTest::newRow("wrap on the last row scrolls")
            << b("top" CSI "?7h" CSI "24;23Habc") << padded({}, 22) + QByteArrayList{QByteArray(22, ' ') + "ab", "c"} << 24 << 2;
        QTest::newRow("wrap off again") << b(CSI "?7h" CSI "?7l") + kAlphabet30 << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVW3"} << 1 << 24;
        QTest::newRow("cursor key mode shows nothing") << b("ab" CSI "?1h" CSI "?1lc") << QByteArrayList{"abc"} << 1 << 4;
    }
    void tabsAndWrap() { checkRow(); }

    // Numbers that overflow, too many parameters, sequences without end, floods.
    void hostile_data()
    {
        addColumns();
        const QByteArrayList bottomX = padded({}, 23) + QByteArrayList{"X"};
        QTest::newRow("20-digit row saturates") << b(CSI "99999999999999999999;5HX") << padded({}, 23) + QByteArrayList{xAt(5)} << 24 << 6;
        // Cut to 32 bits the two numbers would be 0 and 5 and X would land in row 1, column 5.
        // Saturated, they clamp to the corner.
        QTest::newRow("2^32 does not wrap to 0") << b(CSI "4294967296;4294967301HX") << padded({}, 23) + QByteArrayList{xAt(24)} << 24 << 24;
        // Cut to 32 bits the count would be 1 and the caret would stop on row 9 instead of row 1.
        QTest::newRow("2^32+1 up does not wrap to 1") << b(CSI "10;10H" CSI "4294967297AX") << QByteArrayList{xAt(10)} << 1 << 11;
        // This one would become 1 even in 64 bits, leaving the caret on c in column 3 instead of
        // column 1.
        QTest::newRow("2^64+1 left does not wrap to 1") << b("abc" CSI "18446744073709551617DX") << QByteArrayList{"Xbc"} << 1 << 2;
        QTest::newRow("1000 parameters: the first ones count")
            << b(CSI "3;4;") + QByteArray("7;").repeated(998) + "HX" << QByteArrayList{"", "", xAt(4)} << 3 << 5;
        // A million bytes without a letter stay one sequence. The CR LF is swallowed as well, z
        // ends it, and X is the first byte to show.
        QTest::newRow("endless parameter list")
            << b(CSI) + QByteArray("123;").repeated(250000) + "\r\nzX" << QByteArrayList{"X"} << 1 << 2;
        QTest::newRow("endless junk") << b(CSI) + QByteArray(1 << 20, '\x80') + "mX" << QByteArrayList{"X"} << 1 << 2;
        // The digits saturate to one huge count, so B goes down to the last row and keeps column
        // 1.
        QTest::newRow("endless digits") << b(CSI) + QByteArray(1 << 20, '9') + "BX" << bottomX << 24 << 2;
        // After 23 line feeds the caret is on row 24, and each further one scrolls, so top is long
        // gone when X is written.
        QTest::newRow("line feed flood") << b("top") + QByteArray(1 << 20, '\n') + "\rX" << bottomX << 24 << 2;
    }
    void hostile() { checkRow(); }

    void attributes_data()
    {
        using vt::Colour;
        QTest::addColumn<QByteArray>("input");  // writes the cell at row 1, column 1
        QTest::addColumn<vt::Cell>("cell");
        // Expected cells hold X, the character the rows write to row 1, column 1; only colours and
        // underline vary.
        const auto cell = [](Colour fg, Colour bg, bool underline = false) { return vt::Cell{'X', fg, bg, underline}; };
        const vt::Cell plain = cell(Colour::Font, Colour::Background);
        const vt::Cell inverse = cell(Colour::Background, Colour::Font);
        QTest::newRow("plain") << b("X") << plain;
        QTest::newRow("bold: AltColor") << b(CSI "1mX") << cell(Colour::Alt, Colour::Background);
        QTest::newRow("underline") << b(CSI "4mX") << cell(Colour::Font, Colour::Background, true);
        QTest::newRow("inverse") << b(CSI "7mX") << inverse;
        // Inverse alone gives background colour on font colour. With bold the character keeps the
        // alternate colour and only the background changes.
        QTest::newRow("bold inverse: AltColor on font colour") << b(CSI "1;7mX") << cell(Colour::Alt, Colour::Font);
        QTest::newRow("0 resets") << b(CSI "1;4;7m" CSI "0mX") << plain;
        QTest::newRow("missing parameter is 1: bold") << b(CSI "mX") << cell(Colour::Alt, Colour::Background);
        QTest::newRow("two missing parameters: bold") << b(CSI ";mX") << cell(Colour::Alt, Colour::Background);
        // The missing parameter counts as 1 and so adds bold; it does not reset, and underline and
        // inverse stay on.
        QTest::newRow("missing parameter keeps the others") << b(CSI "4;7m" CSI "mX") << cell(Colour::Alt, Colour::Font, true);
        QTest::newRow("non-numeric parameter is 1: bold") << b(CSI "-mX") << cell(Colour::Alt, Colour::Background);
        QTest::newRow("22 24 27 switch off") << b(CSI "1;4;7m" CSI "22;24;27mX") << plain;
        QTest::newRow("22 keeps inverse") << b(CSI "1;7m" CSI "22mX") << inverse;
        QTest::newRow("unknown renditions ignored") << b(CSI "31;5;44mX") << plain;
        // Fifteen zeros and then 7: the 7 is the 16th parameter and still takes effect. With one
        // more zero in front it is the 17th and the cell stays plain.
        QTest::newRow("16th parameter kept") << b(CSI) + QByteArray("0;").repeated(15) + "7mX" << inverse;
        QTest::newRow("17th parameter dropped") << b(CSI) + QByteArray("0;").repeated(16) + "7mX" << plain;
        // Y goes to column 2; the check of column 1 shows that a later change of attributes leaves
        // written cells alone.
        QTest::newRow("written cell keeps its colours") << b(CSI "7mX" CSI "0mY") << inverse;
        QTest::newRow("ESC 8 restores attributes") << b(CSI "1m" ESC "7" CSI "0m" ESC "8X") << cell(Colour::Alt, Colour::Background);
        // CSI s and CSI u carry the position alone, so the reset in between holds. ESC 7 and ESC 8
        // in the row above bring bold back.
        QTest::newRow("CSI u keeps attributes") << b(CSI "1m" CSI "s" CSI "0m" CSI "uX") << plain;
        // Inverse and underline are still switched on when the screen is cleared, yet the cell
        // must equal a default one: erasing does not paint with the current attributes.
        QTest::newRow("erased cell is empty") << b(CSI "7;4mX" CSI "2J") << vt::Cell{};
    }
    void attributes()
    {
        QFETCH(QByteArray, input);
        QFETCH(vt::Cell, cell);
        Terminal t;
        t.feed(input);
        QCOMPARE(t.screen.cell(1, 1), cell);
    }

    // Each query is checked against the exact bytes sent back; an empty list means that the
    // terminal must keep silent.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArrayList>("answers");
        const QByteArray da = ESC "[?1;2c";
        QTest::newRow("DA") << b(CSI "c") << QByteArrayList{da};
        QTest::newRow("DA 0") << b(CSI "0c") << QByteArrayList{da};
        QTest::newRow("DSR 5") << b(CSI "5n") << QByteArrayList{b(ESC "[0n")};
        QTest::newRow("DSR 6 at home") << b(CSI "6n") << QByteArrayList{b(ESC "[1;1R")};
        QTest::newRow("DSR 6 after a count reply") << b("\n123\r" CSI "6n") << QByteArrayList{b(ESC "[2;1R")};
        QTest::newRow("DSR 6 two digits") << b(CSI "12;17H" CSI "6n") << QByteArrayList{b(ESC "[12;17R")};
        // The caret is reported in column 24 after 30 characters, not in 25 or 31.
        QTest::newRow("DSR 6 after a long line") << kAlphabet30 + CSI "6n" << QByteArrayList{b(ESC "[1;24R")};
        QTest::newRow("several, in order") << b(CSI "5n" "ab" CSI "c" CSI "6n") << QByteArrayList{b(ESC "[0n"), da, b(ESC "[1;3R")};
        // A device that echoes must not start an endless exchange: the ? keeps the first answer
        // from counting as a DA query, and 0n and R ask for nothing.
        QTest::newRow("our own answers echoed back") << da + ESC "[0n" ESC "[1;1R" << QByteArrayList{};
        QTest::newRow("other queries") << b(CSI "7n" CSI "?6n" CSI ">c" CSI "2c" CSI "?5n" ESC "Z") << QByteArrayList{};
        // The two ESC form one short sequence, so [6n is plain text and no query.
        QTest::newRow("stray ESC before a query") << b(ESC ESC "[6n") << QByteArrayList{};
    }
    void answers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArrayList, answers);
        Terminal whole;
        whole.feed(input);
        QCOMPARE(whole.answers, answers);
        Terminal bytewise;
        bytewise.feedBytewise(input);
        QCOMPARE(bytewise.answers, answers);
    }

    // ESC[?h and ESC[?l carry one missing parameter, read as 1: cursor-key mode.
    void decModeWithoutParameter()
    {
        Terminal t;
        t.feed(CSI "?h");
        QVERIFY(t.screen.cursorKeyMode());
        QVERIFY(!t.screen.wrapMode());
        t.feed(CSI "?l");
        QVERIFY(!t.screen.cursorKeyMode());
    }

    void columnModes()
    {
        Terminal t;
        // Changing the width clears the grid, abc included, and sends the caret home.
        t.feed("abc" CSI "?3h");
        QCOMPARE(t.screen.columns(), 132);
        QCOMPARE(t.screen.rows(), 24);
        QCOMPARE(t.grid(), padded({}));
        QCOMPARE(t.screen.caretRow(), 1);
        QCOMPARE(t.screen.caretColumn(), 1);
        // Stops lie every 8 columns from 9 on; 129 is 1 + 16 * 8 and the last one within 132
        // columns.
        QVERIFY(t.screen.tabStop(129));
        QVERIFY(!t.screen.tabStop(130));

        // 200 characters on 132 columns: the first 131 keep their places, and the rest pass
        // through column 132, where the last one remains.
        const QByteArray line = QByteArray("0123456789").repeated(20);
        t.feed(line + CSI "6n");
        QCOMPARE(QByteArray::fromStdString(t.screen.rowText(1)), line.left(131) + line.right(1));
        QCOMPARE(t.answers, QByteArrayList{b(ESC "[1;132R")});

        // The caret is saved in column 120 before the grid shrinks to 80 columns. The restore
        // below must clamp it to 80, or X would be written outside the row.
        t.feed(CSI "1;120H" ESC "7" CSI "?3l");
        QCOMPARE(t.screen.columns(), 80);
        QCOMPARE(t.grid(), padded({}));
        t.feed(ESC "8X");  // the saved caret lies beyond the narrower grid
        QCOMPARE(t.screen.cell(1, 80).ch, std::uint8_t('X'));
        QCOMPARE(t.screen.caretColumn(), 80);
    }

    // A random stream of sequences, fed whole and in random pieces, leaves the same
    // state; the caret stays inside the grid after every piece.
    void chunkBoundaries()
    {
        // The seed is fixed so that a failing stream can be produced again.
        std::mt19937 rng(2012);
        // Mostly fragments: bare introducers, digits, separators and final letters, which random
        // order joins into valid, broken and unfinished sequences. The NUL is built by count,
        // because a literal holding just a NUL would convert to an empty array.
        const QByteArrayList tokens = {
            "\n", "\r", "\b", "\t", "\f", "\a", QByteArray(1, '\0'), ESC, CSI, ESC "7", ESC "8", ESC "H",
            ESC "#", ESC "O", ";", "?", "0", "1", "2", "3", "5", "6", "7", "99", "A", "B", "C", "D",
            "H", "J", "K", "m", "c", "n", "g", "h", "l", "s", "u", "text", "\xe4\xf6\xfc", "\x7f",
        };
        QByteArray stream;
        while (stream.size() < 256 * 1024)
            stream += tokens[std::uniform_int_distribution<qsizetype>(0, tokens.size() - 1)(rng)];

        Terminal whole;
        whole.feed(stream);
        Terminal pieces;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = std::uniform_int_distribution<qsizetype>(1, 64)(rng);
            // Pieces of 1 to 64 bytes cut sequences anywhere. mid() shortens the last piece to
            // what is left.
            pieces.feed(stream.mid(at, n));
            at += n;
            const vt::Screen &s = pieces.screen;
            // The limits are read afresh after each piece, since the stream can contain the switch
            // between 80 and 132 columns.
            QVERIFY(s.caretRow() >= 1 && s.caretRow() <= s.rows());
            QVERIFY(s.caretColumn() >= 1 && s.caretColumn() <= s.columns());
        }
        // Widths are compared first, because the loop below reads both screens by the column count
        // of one of them.
        QCOMPARE(pieces.screen.columns(), whole.screen.columns());
        for (int r = 1; r <= whole.screen.rows(); ++r)
            for (int c = 1; c <= whole.screen.columns(); ++c)
                QCOMPARE(pieces.screen.cell(r, c), whole.screen.cell(r, c));
        QCOMPARE(pieces.screen.caretRow(), whole.screen.caretRow());
        QCOMPARE(pieces.screen.caretColumn(), whole.screen.caretColumn());
        // Attributes do not show in the grid until something is written, so a difference here
        // could slip past the cell comparison.
        QCOMPARE(pieces.screen.attributes(), whole.screen.attributes());
        QCOMPARE(pieces.answers, whole.answers);
        QVERIFY(!whole.answers.isEmpty());  // the stream did reach the queries
    }
};

// No application object is created: parser and screen are used without an event loop.
QTEST_APPLESS_MAIN(TerminalEmulatorTest)
#include "tst_terminal_emulator.moc"
