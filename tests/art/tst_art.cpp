// The pictures as the build stores them and the console reads them back: the
// same pixels, and nothing read from a file of the wrong size or form.
#include "art/Art.h"

#include <QGuiApplication>
#include <QTest>
#include <QtEndian>

class ArtTest : public QObject {
    Q_OBJECT

private slots:
    void storedAndReadBack()
    {
        const QImage icon = trefoilPixmap(48).toImage();
        const QByteArray stored = storedPixels(icon);
        const QImage back = storedImage(reinterpret_cast<const uchar *>(stored.constData()), stored.size());
        QCOMPARE(back.size(), QSize(48, 48));
        QCOMPARE(back.convertToFormat(icon.format()), icon);
        const QImage picture = drawDecorativePicture().toImage();
        QCOMPARE(picture.size(), QSize(111, 88));
    }

    void damagedStoreIsNoPicture_data()
    {
        QTest::addColumn<int>("cut");         // bytes taken off the end (negative: added)
        QTest::addColumn<int>("width");       // written into the header, -1: as it is
        QTest::addColumn<int>("format");      // written into the header, -1: as it is
        QTest::newRow("one byte short") << 1 << -1 << -1;
        QTest::newRow("one byte more") << -1 << -1 << -1;
        QTest::newRow("header only") << 48 * 48 * 4 << -1 << -1;
        QTest::newRow("wider than its bytes") << 0 << 49 << -1;
        QTest::newRow("huge width") << 0 << 100000 << -1;
        QTest::newRow("another format") << 0 << -1 << int(QImage::Format_Indexed8);
    }
    void damagedStoreIsNoPicture()
    {
        QFETCH(int, cut);
        QFETCH(int, width);
        QFETCH(int, format);
        QByteArray stored = storedPixels(trefoilPixmap(48).toImage());
        if (width >= 0)
            qToLittleEndian<quint32>(quint32(width), stored.data());
        if (format >= 0)
            qToLittleEndian<quint32>(quint32(format), stored.data() + 8);
        if (cut > 0)
            stored.chop(cut);
        else
            stored.append(QByteArray(-cut, '\0'));
        QVERIFY(storedImage(reinterpret_cast<const uchar *>(stored.constData()), stored.size()).isNull());
        QVERIFY(storedImage(nullptr, 0).isNull());
    }
};

QTEST_MAIN(ArtTest)
#include "tst_art.moc"
