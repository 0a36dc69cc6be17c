// The window's stand-in widgets: progress bar, tray icon, animation, panel.
#include "platform/ui/animation.h"
#include "platform/ui/panel.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"

#include <QElapsedTimer>
#include <QTest>

// Drives the progress bar, tray icon, animation and panel directly and checks what they report:
// texts, repaint counts, frame numbers and geometry. The tray icon and the animation advance on
// their own timing, so their tests poll the frame number while events are processed and depend on
// real time. A timeout bounds each wait.
class tst_Widgets : public QObject
{
    Q_OBJECT

private slots:
    void progressPercent_data();
    void progressPercent();
    void progressRepaintsOnlyOnChange();
    void trayIconCyclesFrames();
    void trayIconStopsOnStillIcon();
    void animationRepeats();
    void panelCaption();
};

void tst_Widgets::progressPercent_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");

    QTest::newRow("start") << 0 << 100 << 0 << "0%";
    QTest::newRow("middle") << 0 << 100 << 42 << "42%";
    QTest::newRow("full") << 0 << 100 << 100 << "100%";
    // 199 of 200 is 99.5 percent, and the text rounds down, so 100% is kept for a finished range.
    QTest::newRow("other-range") << 0 << 200 << 199 << "99%";
    // The text stops at 100%, while the Position property still returns 150.
    QTest::newRow("above-range") << 0 << 100 << 150 << "100%";
    // Minimum and maximum are equal, which leaves no range to divide by; the text is 0%.
    QTest::newRow("empty-range") << 5 << 5 << 5 << "0%";
}

void tst_Widgets::progressPercent()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, position);
    QFETCH(QString, text);
    ProgressBar bar;
    bar.setMinValue(min);
    bar.setMaxValue(max);
    bar.setPosition(position);
    QCOMPARE(bar.text(), text);
    QCOMPARE(bar.property("Position").toInt(), position);
}

void tst_Widgets::progressRepaintsOnlyOnChange()
{
    ProgressBar bar;
    // With a maximum of 1000, ten positions make one percent. Positions 0 to 9 show 0% and 10 to
    // 19 show 1%, so a repaint is due at 10 but not at 19.
    bar.setMaxValue(1000);
    const int before = bar.repaintRequests();
    for (int i = 0; i <= 9; ++i)
        bar.setPosition(i); // all 0%
    QCOMPARE(bar.repaintRequests(), before);
    bar.setPosition(10);
    QCOMPARE(bar.repaintRequests(), before + 1);
    bar.setPosition(19);
    QCOMPARE(bar.repaintRequests(), before + 1);
    bar.setPosition(1000);
    QCOMPARE(bar.repaintRequests(), before + 2);
    bar.grab(); // paints without failing
}

void tst_Widgets::trayIconCyclesFrames()
{
    TrayIcon tray;
    tray.setIcon(TrayIcon::stillIcon());
    tray.setIcons(TrayIcon::animationFrames());
    tray.setActive(true); // no tray on this platform: no error
    QCOMPARE(tray.frameCount(), 8);
    QCOMPARE(tray.interval(), 150);
    // -1 means that the still icon is showing and no animation frame.
    QCOMPARE(tray.currentFrame(), -1);

    QElapsedTimer elapsed;
    elapsed.start();
    tray.setAnimated(true);
    QTRY_VERIFY_WITH_TIMEOUT(tray.currentFrame() == 7, 3000);
    // Reaching frame 7 takes at least seven intervals, 1050 ms; 50 ms are allowed for timers that
    // fire early.
    QVERIFY(elapsed.elapsed() >= 7 * 150 - 50);
    QTRY_VERIFY_WITH_TIMEOUT(tray.currentFrame() == 0, 1000); // wraps around
    QVERIFY(tray.animated());
}

void tst_Widgets::trayIconStopsOnStillIcon()
{
    TrayIcon tray;
    const QIcon still = TrayIcon::stillIcon();
    tray.setIcon(still);
    tray.setIcons(TrayIcon::animationFrames());
    tray.setAnimated(true);
    QTRY_VERIFY_WITH_TIMEOUT(tray.currentFrame() == 2, 2000);
    tray.setAnimated(false);
    QVERIFY(!tray.animated());
    QCOMPARE(tray.currentFrame(), -1);
    // QIcon has no equality operator, so the cache keys are compared; copies of one icon share the
    // key.
    QCOMPARE(tray.currentIcon().cacheKey(), still.cacheKey());
}

void tst_Widgets::animationRepeats()
{
    Animation animation;
    animation.resize(32, 32);
    QVERIFY(!animation.active());
    // Goes through the property name. An undeclared name would merely create a dynamic property,
    // and active() would stay false.
    animation.setProperty("Active", true);
    QVERIFY(animation.active());
    QTRY_VERIFY_WITH_TIMEOUT(animation.frame() == Animation::FrameCount - 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(animation.frame() == 0, 1000);
    animation.grab();
    animation.setActive(false);
    const int stopped = animation.frame();
    // Leaves time for a frame change that a timer still running would cause.
    QTest::qWait(200);
    QCOMPARE(animation.frame(), stopped);
}

void tst_Widgets::panelCaption()
{
    Panel panel;
    // setProperty returns true for declared properties only, so this also proves that Caption is
    // one.
    QVERIFY(panel.setProperty("Caption", QStringLiteral("x")));
    QCOMPARE(panel.caption(), QStringLiteral("x"));
    panel.setBevelWidth(3);
    // The bevel takes 3 pixels from the left and top, which moves the content to (3, 3).
    QCOMPARE(panel.contentsRect().topLeft(), QPoint(3, 3));
}

QTEST_MAIN(tst_Widgets)
#include "tst_widgets.moc"
