// Cutting the received stream into lines between a line feed and a carriage return.
#include "FakeClock.h"
#include "FakeDevice.h"
#include "RecordingSink.h"

#include "serial/ComDataPacket.h"

#include <QTest>

using Chunks = QList<QByteArray>;
using Lines = QList<QByteArray>;

namespace {

// The order of the members matters: packet is built with a reference to errors, so errors has to
// be declared before it. The handler captures this, so a copied Framer would still append to the
// lines of the one it was copied from.
struct Framer {
    RecordingSink errors;
    TComDataPacket packet{errors};
    Lines lines;
    Framer()
    {
        packet.setStartString("\n");
        packet.setStopString("\r");
        packet.OnPacket = [this](const QByteArray &line) { lines.append(line); };
    }
    // Returns the lines since construction, not just those from this call, because lines is never
    // cleared between calls.
    Lines feed(const Chunks &chunks)
    {
        for (const QByteArray &chunk : chunks)
            packet.dataReceived(chunk);
        return lines;
    }
};

} // namespace

class FramingTest : public QObject {
    Q_OBJECT

private slots:
    void framing_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Lines>("lines");
        const QByteArray fill1023(1023, 'a');
        QTest::newRow("one line") << Chunks{"\nReset\r"} << Lines{"Reset"};
        QTest::newRow("split over three chunks") << Chunks{"\nRe", "se", "t\r"} << Lines{"Reset"};
        QTest::newRow("two lines in one chunk") << Chunks{"\n12\r\n345\r"} << Lines{"12", "345"};
        QTest::newRow("bytes before the line feed") << Chunks{"noise\n42\r"} << Lines{"42"};
        QTest::newRow("no line feed in front") << Chunks{"Reset\r", "\nok\r"} << Lines{"ok"};
        // "Reset" has no line feed in front and is lost. The line feed after its carriage return
        // opens the next line, which "GZ 1.0" fills and the next carriage return ends.
        QTest::newRow("CR LF ended lines") << Chunks{"Reset\r\n", "GZ 1.0\r\n"} << Lines{"GZ 1.0"};
        QTest::newRow("empty line") << Chunks{"\n\r"} << Lines{""};
        QTest::newRow("line feed inside a line") << Chunks{"\nab\ncd\r"} << Lines{"ab\ncd"};
        QTest::newRow("CR before the line feed") << Chunks{"\r\nabc\r"} << Lines{"abc"};
        // The explicit lengths keep the bytes after the NUL; built from the bare literal, the
        // array would end there.
        QTest::newRow("NUL and high bytes") << Chunks{QByteArray("\nA\0\xff\x80\r", 6)}
                                            << Lines{QByteArray("A\0\xff\x80", 4)};
        // The line feed counts towards the pending bytes: 1 + 1022 = 1023, one below the limit.
        QTest::newRow("1023 bytes pending are kept") << Chunks{"\n" + fill1023.left(1022), "\r"}
                                                     << Lines{fill1023.left(1022)};
        // 1 + 500 + 523 = 1024 pending bytes reach the limit, so the carriage return finds no open
        // line to end.
        QTest::newRow("1024 bytes pending are dropped") << Chunks{"\n" + fill1023.left(500), fill1023.left(523), "\r"}
                                                        << Lines{};
        QTest::newRow("after the drop a new line feed is needed") << Chunks{"\n" + fill1023, "x\r", "\ny\r"}
                                                                  << Lines{"y"};
        // 1 + 1023 + 3 = 1027 bytes come at once, yet the line is delivered because its carriage
        // return is in the same chunk.
        QTest::newRow("limit applies after the chunk") << Chunks{"\n" + fill1023 + "bc\r"}
                                                       << Lines{fill1023 + "bc"};
        QTest::newRow("garbage alone never grows") << Chunks{QByteArray(5000, 'x'), "\nz\r"} << Lines{"z"};
    }
    void framing()
    {
        QFETCH(Chunks, chunks);
        QFETCH(Lines, lines);
        Framer framer;
        QCOMPARE(framer.feed(chunks), lines);
    }

    void changingTheDelimitersDropsThePendingText()
    {
        Framer framer;
        framer.feed({"\nhalf"});
        framer.packet.setStopString("\r"); // the same value changes nothing
        framer.feed({"-line\r"});
        QCOMPARE(framer.lines, Lines{"half-line"});
        framer.feed({"\nhalf"});
        // Had "half" survived the new stop string, the next line would come out as "half\n1".
        framer.packet.setStopString("#");
        framer.feed({"\n1#"});
        QCOMPARE(framer.lines, (Lines{"half-line", "1"}));
    }

    void failingHandlerDoesNotStopTheChunk()
    {
        Framer framer;
        framer.packet.OnPacket = [&](const QByteArray &line) {
            framer.lines.append(line);
            if (line == "bad")
                throw EFailure(QStringLiteral("boom"));
        };
        framer.feed({"\nbad\r\ngood\r"});
        QCOMPARE(framer.lines, (Lines{"bad", "good"}));
        QCOMPARE(framer.errors.shown, QStringList{QStringLiteral("boom.")});
    }

    void eachLineAfterThePreviousHandlerReturned()
    {
        Framer framer;
        int depth = 0, deepest = 0;
        // The depth could reach 2 only if a handler were entered before the previous one had
        // returned.
        framer.packet.OnPacket = [&](const QByteArray &) {
            deepest = std::max(deepest, ++depth);
            --depth;
        };
        framer.feed({"\n1\r\n2\r\n3\r"});
        QCOMPARE(deepest, 1);
    }
};

QTEST_GUILESS_MAIN(FramingTest)
#include "tst_framing.moc"
